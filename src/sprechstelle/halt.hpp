#pragma once

// What ends the headless program as Ctrl-C does. One file per platform: halt_posix.cpp
// (SIGINT, SIGTERM, SIGHUP) and halt_windows.cpp (the console's Ctrl-C, Ctrl-Break and close).
namespace tolven::sprechstelle {

class Halt {
public:
    // Takes the stop requests over from the system's default, which would end the program on
    // the spot. Made before any thread starts (on POSIX the threads inherit the signal mask).
    Halt();
    Halt(const Halt&) = delete;
    Halt& operator=(const Halt&) = delete;

    // Sleeps one second unless a stop request comes first; true when it came.
    bool nach_einer_sekunde();
};

}  // namespace tolven::sprechstelle
