#include "reflektor/halt.hpp"

#include <windows.h>

namespace tolven::reflektor {

namespace {

void (*beim_halt)() noexcept = nullptr;

// Runs on a thread of the system's. After a close, logoff or shutdown the system ends the
// process once this returns: a moment for the loop to end and say so first.
BOOL WINAPI konsole(DWORD ereignis) {
    switch (ereignis) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (beim_halt != nullptr) beim_halt();
            if (ereignis != CTRL_C_EVENT && ereignis != CTRL_BREAK_EVENT) Sleep(1000);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

void halt_einrichten(void (*anhalten)() noexcept) {
    beim_halt = anhalten;
    SetConsoleCtrlHandler(konsole, TRUE);
}

}  // namespace tolven::reflektor
