#include <iostream>
#include <string_view>

#include "dovoderu/programm.hpp"

// The self-test opens no window, so it runs on machines without a display.
int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--selftest") return tolven::dovoderu::selbsttest(std::cout);
    std::cerr << "dovoderu: the main window is not part of this build yet; --selftest works\n";
    return 1;
}
