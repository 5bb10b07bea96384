#include "reflektor/zeilenweg.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tolven::reflektor::zeilenweg {

// A write of no more than PIPE_BUF bytes to a pipe that poll calls writable goes through
// without waiting, so the thread keeps looking at the end while the reader is away.
std::size_t schub_byte() { return PIPE_BUF; }

Bereit bereit(int fd, int warten_ms) {
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, warten_ms);
    if (n == 0 || (n < 0 && errno == EINTR)) return Bereit::noch_nicht;
    if (n < 0 || (p.revents & (POLLERR | POLLNVAL))) return Bereit::nie;
    return Bereit::ja;
}

long schreiben(int fd, const char* daten, std::size_t laenge) {
    const ssize_t n = ::write(fd, daten, laenge);
    if (n >= 0) return static_cast<long>(n);
    return errno == EINTR || errno == EAGAIN ? 0 : -1;
}

}  // namespace tolven::reflektor::zeilenweg
