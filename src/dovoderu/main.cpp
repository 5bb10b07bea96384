#include <iostream>
#include <string_view>

#include <QApplication>

#include "dovoderu/fenster.hpp"
#include "dovoderu/programm.hpp"

// The self-test opens no window, so it runs on machines without a display.
int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--selftest") return tolven::dovoderu::selbsttest(std::cout);
    QApplication app(argc, argv);
    tolven::dovoderu::Fenster fenster;
    fenster.show();
    app.exec();
    return 0;
}
