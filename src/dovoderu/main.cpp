#include <iostream>
#include <string>
#include <string_view>

#include <QApplication>

#include "dovoderu/fenster.hpp"
#include "dovoderu/konsole.hpp"
#include "dovoderu/programm.hpp"
#include "dovoderu/schrift.hpp"
#include "gemein/optionsfehler.hpp"

namespace {

constexpr std::string_view HILFE =
    "Sprechstelle mit Fenster für ein Netz verbundener Relais: anmelden, zuhören und mit der "
    "Sendetaste sprechen.\n"
    "Aufruf: dovoderu [--selftest | --version | --help]\n"
    "\n"
    "Optionen:\n"
    "  --selftest   prüfen, welche Codecs sich laden lassen, und aufhören\n"
    "  --version    Version zeigen und aufhören\n"
    "  --help       diese Hilfe zeigen und aufhören\n"
    "\n"
    "Ohne Option öffnet sich das Fenster; weitere Argumente werden übergangen, Optionen von Qt "
    "mit einem Strich (-style, -platform) nimmt Qt.\n";

}  // namespace

// Only the first argument chooses; none of these opens a window, so they run without a display.
// Another first argument with two strokes is a mistyped option, not a reason to open the window.
int main(int argc, char** argv) {
    const std::string_view erstes = argc > 1 ? argv[1] : "";
    const bool fehler = erstes.starts_with("--") && erstes != "--selftest" &&
                        erstes != "--version" && erstes != "--help";
    if (fehler || erstes == "--selftest" || erstes == "--version" || erstes == "--help")
        tolven::dovoderu::konsole_anhaengen();
    if (fehler) {
        // The argument may hold anything; only its printable ASCII reaches the terminal.
        std::string option;
        for (char c : erstes) option += c >= 0x20 && c < 0x7f ? c : '?';
        return tolven::optionsfehler("dovoderu", "unbekannte Option '" + option + "'");
    }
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
    tolven::dovoderu::schrift_einrichten();
    tolven::dovoderu::Fenster fenster;
    fenster.show();
    app.exec();
    return 0;
}
