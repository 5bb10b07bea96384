#include <iostream>
#include <string_view>

#include <QApplication>

#include "dovoderu/fenster.hpp"
#include "dovoderu/konsole.hpp"
#include "dovoderu/programm.hpp"

namespace {

constexpr std::string_view HILFE =
    "Sprechstelle mit Fenster für ein Netz verbundener Relais: anmelden, zuhören und mit der "
    "Sendetaste sprechen.\n"
    "Usage: dovoderu [--selftest | --version | --help]\n"
    "\n"
    "Options:\n"
    "  --selftest   prüfen, welche Codecs sich laden lassen, und aufhören\n"
    "  --version    Version zeigen und aufhören\n"
    "  --help       diese Hilfe zeigen und aufhören\n"
    "\n"
    "Ohne Option öffnet sich das Fenster; weitere Argumente werden übergangen.\n";

}  // namespace

// Only the first argument chooses; none of these opens a window, so they run without a display.
int main(int argc, char** argv) {
    const std::string_view erstes = argc > 1 ? argv[1] : "";
    if (erstes == "--selftest" || erstes == "--version" || erstes == "--help")
        tolven::dovoderu::konsole_anhaengen();
    if (erstes == "--selftest") return tolven::dovoderu::selbsttest(std::cout);
    if (erstes == "--version") {
        std::cout << "dovoderu " << tolven::dovoderu::VERSION << '\n';
        return 0;
    }
    if (erstes == "--help") {
        std::cout << HILFE;
        return 0;
    }
    QApplication app(argc, argv);
    tolven::dovoderu::Fenster fenster;
    fenster.show();
    app.exec();
    return 0;
}
