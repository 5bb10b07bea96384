/*
 * Holds the process-wide stop flag and installs one handler for SIGINT, SIGTERM and SIGHUP that
 * only sets it.
 */
#include "relais/stopp.hpp"

#include <csignal>

namespace tolven::relais {

std::atomic<bool> stopp{false};

namespace {

extern "C" void stopp_setzen(int) { stopp.store(true); }

}  // namespace

void stopp_einrichten() {
    struct sigaction aktion {};
    aktion.sa_handler = stopp_setzen;
    sigemptyset(&aktion.sa_mask);
    aktion.sa_flags = 0;
    for (int nummer : {SIGINT, SIGTERM, SIGHUP}) sigaction(nummer, &aktion, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolven::relais
