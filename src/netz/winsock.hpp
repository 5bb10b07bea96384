#pragma once

// Windows only: Winsock's start-up and its error texts, shared by every file that opens a
// socket there (the node's socket, the reflector's). Defined in sockel_windows.cpp.

#include <string>

namespace tolven::netz {

// Starts Winsock at the first call and leaves it up for the program's run; 0, or the error
// number of the start-up (the same at every call).
int winsock_bereit();

// The system's text for a Winsock error number, in UTF-8 on one line, followed by the number.
std::string winsock_fehlertext(int code);

}  // namespace tolven::netz
