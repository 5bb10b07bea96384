#include "sprechstelle/halt.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <pthread.h>

// macOS has no sigtimedwait: a thread of its own takes the stop signals with sigwait.
namespace tolven::sprechstelle {

namespace {

// A service manager stops the program with SIGTERM, a closed terminal sends SIGHUP. Each of
// them disconnects as Ctrl-C does.
constexpr int HALT_SIGNALE[] = {SIGINT, SIGTERM, SIGHUP};

std::mutex schloss;
std::condition_variable wecker;
bool angehalten = false;

}  // namespace

// Blocked in every thread, the stop signals reach only the waiting thread below. It lives as
// long as the program.
Halt::Halt() {
    sigset_t signale;
    sigemptyset(&signale);
    for (int nummer : HALT_SIGNALE) sigaddset(&signale, nummer);
    pthread_sigmask(SIG_BLOCK, &signale, nullptr);
    std::thread([signale] {
        int nummer = 0;
        while (sigwait(&signale, &nummer) != 0) {}
        {
            std::lock_guard<std::mutex> lk(schloss);
            angehalten = true;
        }
        wecker.notify_all();
    }).detach();
}

bool Halt::nach_einer_sekunde() {
    std::unique_lock<std::mutex> lk(schloss);
    return wecker.wait_for(lk, std::chrono::seconds(1), [] { return angehalten; });
}

}  // namespace tolven::sprechstelle
