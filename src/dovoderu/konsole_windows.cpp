#include "dovoderu/konsole.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tolven::dovoderu {

namespace {

bool gueltig(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

UINT alte_seite = 0;

void seite_zurueck() { ::SetConsoleOutputCP(alte_seite); }

}  // namespace

void konsole_anhaengen() {
    // Redirected output (a pipe, a file) came with the start and is kept.
    if (gueltig(::GetStdHandle(STD_OUTPUT_HANDLE))) return;
    // Started by a double click there is no console to go to, and none is made.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* strom = nullptr;
    ::freopen_s(&strom, "CONOUT$", "w", stdout);
    ::freopen_s(&strom, "CONOUT$", "w", stderr);
    // The texts are UTF-8 (Prüfung, Sprechstelle für ...); the console shows them as such while
    // the program runs and gets its own code page back at the end.
    alte_seite = ::GetConsoleOutputCP();
    if (::SetConsoleOutputCP(CP_UTF8)) std::atexit(seite_zurueck);
}

}  // namespace tolven::dovoderu
