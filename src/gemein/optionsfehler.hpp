#pragma once

// A mistake on the command line is told in two lines, what is wrong and where the help is, and
// ends the program with the status command-line tools give a wrong call. The whole help after
// one typo would push the mistake itself off the screen.

#include <iostream>
#include <string_view>

namespace tolven {

inline constexpr int STATUS_OPTIONSFEHLER = 2;

// Prints both lines on the error output; the status to end with.
inline int optionsfehler(std::string_view programm, std::string_view text) {
    std::cerr << programm << ": " << text << '\n'
              << "Aufruf und Optionen: " << programm << " --help" << std::endl;
    return STATUS_OPTIONSFEHLER;
}

}  // namespace tolven
