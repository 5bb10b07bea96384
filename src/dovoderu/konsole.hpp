#pragma once

namespace tolven::dovoderu {

// Makes standard output and error reach the console the program was started from. A window
// program on Windows gets none of its own, so --selftest would print into nothing; elsewhere,
// and where the output already goes somewhere (a pipe, a file), this does nothing.
void konsole_anhaengen();

}  // namespace tolven::dovoderu
