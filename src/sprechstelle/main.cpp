// The headless station: signs on to a reflector and listens, printing once a second
// who is talking and who is on the channel.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <chrono>
#include <exception>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "netz/paket.hpp"
#include "netz/text.hpp"
#include "gemein/befehlszeile.hpp"
#include "sprechstelle/anmeldeoptionen.hpp"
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

// A lost sound card is a failure a service manager should see and may answer with a restart;
// 1 stays the failed connect, 2 is a mistake in the options.
constexpr int STATUS_TONFEHLER = 3;

const std::string TEXT_KEINE_ANTWORT = "keine Antwort vom Reflektor";
const std::string TEXT_WARTET = "wartet auf Reflektor";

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

// Callsigns come from the network, from any station on the channel; the engine hands them out
// cleaned, so none of their bytes may steer the terminal, break the line or forge a line.
std::string statuszeile(const sprechstelle::Zustand& z) {
    std::string feld = z.sprecher               ? "spricht: " + *z.sprecher
                       : z.wartet_auf_reflektor ? TEXT_WARTET
                                                : "still";
    std::string zeile = "  " + aufgefuellt(feld, FELD_BREITE) + " Teilnehmer: ";
    for (std::size_t i = 0; i < z.teilnehmer.size(); ++i) {
        if (i > 0) zeile += ", ";
        zeile += z.teilnehmer[i].first;
    }
    return zeile;
}

std::string sauber(const std::string& text) { return netz::ohne_steuerzeichen(text); }

// What the quiet output tells: the reflector's state, transmissions as they start and end,
// stations as they come and go, and the engine's notices, each once, when it changes.
class Ruhig {
public:
    void zeigen(sprechstelle::Sprechstelle& stelle, const sprechstelle::Zustand& z,
                const std::vector<sprechstelle::Empfangsende>& enden) {
        for (const auto& ende : enden) {
            std::ostringstream zeile;
            zeile << ende.ruf << " Ende nach " << std::fixed << std::setprecision(1) << ende.dauer_s
                  << " s (" << ende.codec << "), "
                  << (ende.art == "sauber" ? "sauber" : "abgerissen");
            std::cout << zeile.str() << '\n';
            if (angesagt_ == ende.ruf) angesagt_.reset();
        }
        // Said when seen; its end only when it was said.
        if (z.wartet_auf_reflektor && !wartet_gesagt_) {
            wartet_gesagt_ = true;
            std::cout << TEXT_WARTET << '\n';
        } else if (wartet_gesagt_ && !z.wartet_auf_reflektor) {
            // Or its time ran out, which the next lines tell.
            wartet_gesagt_ = false;
            if (!z.keine_antwort) std::cout << "Reflektor antwortet" << '\n';
        }
        if (z.keine_antwort != keine_antwort_) {
            keine_antwort_ = z.keine_antwort;
            std::cout << (keine_antwort_ ? TEXT_KEINE_ANTWORT : "Reflektor antwortet wieder")
                      << '\n';
        }
        std::map<std::string, std::string> jetzt(z.teilnehmer.begin(), z.teilnehmer.end());
        for (const auto& [ruf, art] : teilnehmer_)
            if (!jetzt.contains(ruf)) std::cout << "weg: " << ruf << '\n';
        for (const auto& [ruf, art] : z.teilnehmer)
            if (!teilnehmer_.contains(ruf)) std::cout << "dazu: " << ruf << " (" << art << ")\n";
        teilnehmer_ = std::move(jetzt);
        if (z.sprecher && z.sprecher != angesagt_) {
            angesagt_ = z.sprecher;
            std::cout << *z.sprecher << " spricht (" << z.empfang_codec << ")\n";
        }
        // A notice that repeats every frame (a codec that cannot decode) is told once.
        if (std::string hinweis = stelle.hinweis_abholen(); !hinweis.empty()) {
            if (hinweis != letzter_hinweis_) std::cout << sauber(hinweis) << '\n';
            letzter_hinweis_ = std::move(hinweis);
        }
        std::cout << std::flush;
    }

private:
    std::optional<std::string> angesagt_;
    std::map<std::string, std::string> teilnehmer_;
    bool keine_antwort_ = false;
    bool wartet_gesagt_ = false;
    std::string letzter_hinweis_;
};

// What the operator gave on the command line.
struct Angaben {
    std::string server{sprechstelle::REFLEKTOR_VORGABE};
    int port = netz::REFLEKTOR_PORT;
    std::string ruf;
    int kanal = 0;
    std::string codec = "codec2";
    std::string mikrofon = "default";
    std::string lautsprecher = "default";
    bool nur_geraete = false;
    bool attrappe = false;
    bool ruhig = false;
};

void optionen_anlegen(CLI::App& app, Angaben& a) {
    hilfe_deutsch(app, "sprechstelle " + std::string(tolven::VERSION));

    sprechstelle::anmeldeoptionen(app, {a.server, a.port, a.ruf, a.kanal, a.codec}, "Rufzeichen");
    app.add_option("--mikrofon", a.mikrofon, "Aufnahmegerät")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--lautsprecher", a.lautsprecher, "Wiedergabegerät")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_flag("--geraete", a.nur_geraete, "nur die Tongeräte auflisten und aufhören");
    app.add_flag("--attrappe", a.attrappe,
                 "ohne Tongeräte: Attrappen statt Aufnahme und Wiedergabe");
    app.add_flag("--ruhig", a.ruhig,
                 "nach der Anmeldung nur Änderungen ausgeben (Durchgänge, Teilnehmer, Hinweise) "
                 "statt einer Zeile je Sekunde");
}

// Tells what happens once a second until the operator stops or the sound fails; the status.
int zuhoeren(sprechstelle::Sprechstelle& stelle, sprechstelle::Halt& halt, bool ruhig) {
    // Told once each: a name the resolver does not know, and a reflector gone quiet.
    std::string reflektor_fehler;
    bool keine_antwort = false;
    Ruhig ruhige_ausgabe;
    for (;;) {
        if (halt.nach_einer_sekunde()) {
            std::cout << '\n' << "Ende" << std::endl;
            return 0;
        }
        // The ended transmissions first: a snapshot taken after them shows no speaker
        // whose end is still to come in this round.
        auto enden = stelle.enden_abholen();
        auto z = stelle.zustand();
        if (!z.tonfehler.empty()) {
            std::cout << z.tonfehler << std::endl;
            return STATUS_TONFEHLER;
        }
        if (z.reflektor_fehler != reflektor_fehler) {
            reflektor_fehler = z.reflektor_fehler;
            if (!reflektor_fehler.empty()) std::cout << reflektor_fehler << '\n';
        }
        if (ruhig) {
            ruhige_ausgabe.zeigen(stelle, z, enden);
            continue;
        }
        if (z.keine_antwort && !keine_antwort) std::cout << TEXT_KEINE_ANTWORT << '\n';
        keine_antwort = z.keine_antwort;
        std::cout << statuszeile(z) << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Sprechstelle ohne Oberfläche: anmelden und zuhören. Die Sendetaste gibt es nur in dovoderu."};
    Angaben a;
    optionen_anlegen(app, a);
    if (const auto ende = optionen_lesen(app, "sprechstelle", argc, argv)) return *ende;

    if (a.nur_geraete) {
        geraete_zeigen();
        return 0;
    }

    // Before the engine starts its threads.
    sprechstelle::Halt halt;

    sprechstelle::Sprechstelle stelle;
    try {
        stelle.verbinden(a.server, a.port, a.ruf, a.kanal, a.codec, a.mikrofon, a.lautsprecher,
                         a.attrappe);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    std::cout << "angemeldet als " << a.ruf << " auf Kanal " << a.kanal << " bei " << a.server
              << ':' << a.port << " -- Strg-C beendet" << std::endl;

    int status = 0;
    try {
        status = zuhoeren(stelle, halt, a.ruhig);
    } catch (const std::exception& e) {
        stelle.trennen();
        std::cerr << e.what() << std::endl;
        return 1;
    }
    stelle.trennen();
    return status;
}
