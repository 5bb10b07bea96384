#pragma once

// Where the operator's lines are written, one file per platform: zeilenweg_posix.cpp asks poll
// whether a write would wait, zeilenweg_windows.cpp has no such question and writes.

#include <cstddef>

namespace tolven::reflektor::zeilenweg {

enum class Bereit { ja, noch_nicht, nie };

// The most bytes one write may carry and still not wait once `bereit` said ja.
std::size_t schub_byte();
// Whether `fd` takes a write now; waits up to `warten_ms` for it. nie: nobody to write to.
Bereit bereit(int fd, int warten_ms);
// Bytes written; 0: try again; below 0: the line is lost (a closed reader, a full disk).
long schreiben(int fd, const char* daten, std::size_t laenge);

}  // namespace tolven::reflektor::zeilenweg
