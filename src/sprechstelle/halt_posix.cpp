#include "sprechstelle/halt.hpp"

#include <chrono>
#include <csignal>
#include <ctime>

#include <pthread.h>

namespace tolven::sprechstelle {

namespace {

// A service manager stops the program with SIGTERM, a closed terminal sends SIGHUP. Each of
// them disconnects as Ctrl-C does, so that no audio tool is left behind.
constexpr int HALT_SIGNALE[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t halt_signale() {
    sigset_t signale;
    sigemptyset(&signale);
    for (int nummer : HALT_SIGNALE) sigaddset(&signale, nummer);
    return signale;
}

}  // namespace

// Blocked in every thread, the stop signals arrive in the wait below and nowhere else.
Halt::Halt() {
    const sigset_t signale = halt_signale();
    pthread_sigmask(SIG_BLOCK, &signale, nullptr);
}

// Another signal that cuts the wait short only shortens the rest of the second.
bool Halt::nach_einer_sekunde() {
    using namespace std::chrono;
    const sigset_t signale = halt_signale();
    const auto ende = steady_clock::now() + seconds(1);
    for (;;) {
        const auto rest = duration_cast<nanoseconds>(ende - steady_clock::now()).count();
        if (rest <= 0) return false;
        const timespec warten{static_cast<time_t>(rest / 1'000'000'000),
                              static_cast<long>(rest % 1'000'000'000)};
        if (sigtimedwait(&signale, nullptr, &warten) > 0) return true;
    }
}

}  // namespace tolven::sprechstelle
