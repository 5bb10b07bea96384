#include "reflektor/halt.hpp"

#include <csignal>

namespace tolven::reflektor {

namespace {

void (*beim_halt)() noexcept = nullptr;

extern "C" void signal_empfangen(int) {
    if (beim_halt != nullptr) beim_halt();
}

}  // namespace

void halt_einrichten(void (*anhalten)() noexcept) {
    beim_halt = anhalten;
    struct sigaction aktion {};
    aktion.sa_handler = signal_empfangen;
    sigemptyset(&aktion.sa_mask);
    sigaction(SIGINT, &aktion, nullptr);
    sigaction(SIGTERM, &aktion, nullptr);
    // A reader of its lines that goes away (a pipe into head, a closed terminal) must not end
    // the relay: the lines are then lost, the stations are served on.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolven::reflektor
