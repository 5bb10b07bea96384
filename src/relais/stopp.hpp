#pragma once

#include <atomic>

namespace tolven::relais {

// Set by SIGINT, SIGTERM and SIGHUP. The handlers are installed without SA_RESTART, so that a
// blocking read, write or open returns at once with EINTR and the loop sees the flag.
extern std::atomic<bool> stopp;

// Installs the handlers and ignores SIGPIPE (a reader that goes away is a write error).
void stopp_einrichten();

}  // namespace tolven::relais
