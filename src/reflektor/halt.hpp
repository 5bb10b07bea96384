#pragma once

// What ends the reflector: SIGINT and SIGTERM on POSIX systems (halt_posix.cpp), Ctrl-C,
// Ctrl-Break and a closed console on Windows (halt_windows.cpp).
namespace tolven::reflektor {

// From now on such a request calls `anhalten`, which must be safe in a signal handler. Also
// keeps a reader of the output that goes away from ending the program.
void halt_einrichten(void (*anhalten)() noexcept);

}  // namespace tolven::reflektor
