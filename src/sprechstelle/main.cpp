// The headless station: signs on to a reflector and listens, printing once a second
// who is talking and who is on the channel.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <chrono>
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "netz/paket.hpp"
#include "netz/text.hpp"
#include "sprechstelle/einstellungen.hpp"
#include "sprechstelle/geraete.hpp"
#include "sprechstelle/halt.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "stimme/codec.hpp"
#include "tolven/version.hpp"

namespace {

using namespace tolven;

constexpr std::size_t NAME_BREITE = 40;
constexpr std::size_t FELD_BREITE = 24;

// Widths count characters, not bytes: device names may hold umlauts.
std::string aufgefuellt(const std::string& text, std::size_t breite) {
    std::size_t zeichen = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++zeichen;
    }
    return zeichen >= breite ? text : text + std::string(breite - zeichen, ' ');
}

void geraete_zeigen() {
    for (bool aufnehmen : {true, false}) {
        std::cout << '\n' << (aufnehmen ? "Aufnahme" : "Wiedergabe") << ":\n";
        for (const auto& [name, beschreibung] : sprechstelle::geraete(aufnehmen)) {
            std::cout << "  " << aufgefuellt(name, NAME_BREITE) << ' ' << beschreibung << '\n';
        }
    }
    std::cout << std::flush;
}

// Callsigns come from the network, from any station on the channel: none of their bytes may
// steer the terminal, break the line or forge one of the program's own.
std::string statuszeile(const sprechstelle::Zustand& z) {
    std::string feld = z.sprecher ? "spricht: " + netz::ohne_steuerzeichen(*z.sprecher) : "still";
    std::string zeile = "  " + aufgefuellt(feld, FELD_BREITE) + " Teilnehmer: ";
    for (std::size_t i = 0; i < z.teilnehmer.size(); ++i) {
        if (i > 0) zeile += ", ";
        zeile += netz::ohne_steuerzeichen(z.teilnehmer[i].first);
    }
    return zeile;
}

// Whole numbers as an operator types them, in decimal: the parser by itself reads a leading
// 0 as octal ("010" would be channel 8) and a leading 0x as hex. A number too large for an int
// is capped, as the window does, so that verbinden judges its range with its own text.
CLI::Validator dezimal() {
    return CLI::Validator(
        [](std::string& text) {
            std::string_view zahl(text);
            while (!zahl.empty() && std::isspace(static_cast<unsigned char>(zahl.front())))
                zahl.remove_prefix(1);
            while (!zahl.empty() && std::isspace(static_cast<unsigned char>(zahl.back())))
                zahl.remove_suffix(1);
            const bool minus = !zahl.empty() && zahl.front() == '-';
            if (!zahl.empty() && (minus || zahl.front() == '+')) zahl.remove_prefix(1);
            long long wert = 0;
            const auto [ende, fehler] =
                std::from_chars(zahl.data(), zahl.data() + zahl.size(), wert);
            const bool zu_gross = fehler == std::errc::result_out_of_range;
            if (zahl.empty() || !std::isdigit(static_cast<unsigned char>(zahl.front())) ||
                (fehler != std::errc{} && !zu_gross) || ende != zahl.data() + zahl.size()) {
                return "keine ganze Zahl: " + text;
            }
            const long long gross = zu_gross ? std::numeric_limits<long long>::max() : wert;
            text = std::to_string(std::clamp<long long>(minus ? -gross : gross, INT_MIN, INT_MAX));
            return std::string{};
        },
        "");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Sprechstelle ohne Oberfläche: anmelden und zuhören. Die Sendetaste gibt es nur in dovoderu."};
    app.failure_message(CLI::FailureMessage::help);
    app.set_version_flag("--version", "sprechstelle " + std::string(tolven::VERSION));

    std::string server{sprechstelle::REFLEKTOR_VORGABE};
    int port = netz::REFLEKTOR_PORT;
    std::string ruf;
    int kanal = 0;
    std::string codec = "codec2";
    std::string mikrofon = "default";
    std::string lautsprecher = "default";
    bool nur_geraete = false;
    bool attrappe = false;

    std::vector<std::string> codecs;
    for (const auto& eintrag : stimme::NAMEN) codecs.emplace_back(eintrag.name);
    std::sort(codecs.begin(), codecs.end());

    app.add_option("--server", server, "Adresse des Reflektors")->capture_default_str();
    app.add_option("--port", port, "UDP-Port des Reflektors")
        ->transform(dezimal())
        ->capture_default_str();
    app.add_option("--ruf", ruf, "Rufzeichen")->required();
    app.add_option("--kanal", kanal, "Kanal")->transform(dezimal())->capture_default_str();
    app.add_option("--codec", codec, "Sende-Codec")
        ->check(CLI::IsMember(codecs))
        ->capture_default_str();
    app.add_option("--mikrofon", mikrofon, "Aufnahmegerät")->capture_default_str();
    app.add_option("--lautsprecher", lautsprecher, "Wiedergabegerät")->capture_default_str();
    app.add_flag("--geraete", nur_geraete, "nur die Tongeräte auflisten und aufhören");
    app.add_flag("--attrappe", attrappe, "ohne Tongeräte: Attrappen statt Aufnahme und Wiedergabe");

    CLI11_PARSE(app, argc, argv);

    if (nur_geraete) {
        geraete_zeigen();
        return 0;
    }

    // Before the engine starts its threads.
    sprechstelle::Halt halt;

    sprechstelle::Sprechstelle stelle;
    try {
        stelle.verbinden(server, port, ruf, kanal, codec, mikrofon, lautsprecher, attrappe);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    std::cout << "angemeldet als " << ruf << " auf Kanal " << kanal << " bei " << server << ':'
              << port << " -- Strg-C beendet" << std::endl;

    try {
        for (;;) {
            if (halt.nach_einer_sekunde()) {
                std::cout << '\n' << "Ende" << std::endl;
                break;
            }
            auto z = stelle.zustand();
            if (!z.tonfehler.empty()) {
                std::cout << z.tonfehler << std::endl;
                break;
            }
            std::cout << statuszeile(z) << std::endl;
        }
    } catch (const std::exception& e) {
        stelle.trennen();
        std::cerr << e.what() << std::endl;
        return 1;
    }
    stelle.trennen();
    return 0;
}
