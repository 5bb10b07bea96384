#include "sprechstelle/halt.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolven::sprechstelle {

namespace {

std::mutex schloss;
std::condition_variable wecker;
bool angehalten = false;

// Runs on a thread of the system's. Ctrl-C and Ctrl-Break, a closed console window, logoff
// and shutdown all end the program as Ctrl-C does.
BOOL WINAPI konsole(DWORD ereignis) {
    switch (ereignis) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            {
                std::lock_guard<std::mutex> lk(schloss);
                angehalten = true;
            }
            wecker.notify_all();
            // After a close the system ends the process once this returns: a moment for the
            // main thread to disconnect first.
            if (ereignis != CTRL_C_EVENT && ereignis != CTRL_BREAK_EVENT) Sleep(2000);
            return TRUE;
        }
        default: return FALSE;
    }
}

}  // namespace

Halt::Halt() { SetConsoleCtrlHandler(konsole, TRUE); }

bool Halt::nach_einer_sekunde() {
    std::unique_lock<std::mutex> lk(schloss);
    return wecker.wait_for(lk, std::chrono::seconds(1), [] { return angehalten; });
}

}  // namespace tolven::sprechstelle
