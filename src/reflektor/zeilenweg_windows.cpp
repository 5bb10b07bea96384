#include "reflektor/zeilenweg.hpp"

#include <io.h>

#include <cerrno>

namespace tolven::reflektor::zeilenweg {

// Windows cannot tell whether a write to a console or pipe would wait: the line writer's own
// thread writes and waits there if it must; the relay loop never does.
std::size_t schub_byte() { return 4096; }

Bereit bereit(int, int) { return Bereit::ja; }

long schreiben(int fd, const char* daten, std::size_t laenge) {
    const int n = ::_write(fd, daten, static_cast<unsigned>(laenge));
    if (n >= 0) return n;
    return errno == EINTR || errno == EAGAIN ? 0 : -1;
}

}  // namespace tolven::reflektor::zeilenweg
