// The repeater: a radio (SoapySDR, or raw IQ files and pipes) joined to a reflector. What its
// squelch lets through goes to the net and back out on its own transmitter; what the net brings
// goes out on the transmitter with a roger beep.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "gemein/befehlszeile.hpp"
#include "gemein/text.hpp"
#include "netz/knoten.hpp"
#include "netz/paket.hpp"
#include "netz/text.hpp"
#include "relais/ctcss.hpp"
#include "relais/iq_datei.hpp"
#include "relais/knotenseite.hpp"
#include "relais/relais.hpp"
#include "relais/sdr.hpp"
#include "relais/stopp.hpp"
#include "sprechstelle/anmeldeoptionen.hpp"
#include "sprechstelle/einstellungen.hpp"
#include "stimme/codec.hpp"
#include "tolven/version.hpp"

namespace {

using namespace tolven;

// Width the status field is padded to, so the participant list starts in the same column each
// second.
constexpr std::size_t FELD_BREITE = 24;
// Read in pieces of 5 ms: a pipe hands out what it has, a device what its driver has.
constexpr std::size_t LESE_IQ = 2605;

// Command-line values, with the reflector, port and codec defaults filled in before parsing.
struct Angaben {
    std::string server{sprechstelle::REFLEKTOR_VORGABE};
    int port = netz::REFLEKTOR_PORT;
    std::string ruf;
    int kanal = 0;
    std::string codec = "opus";
    bool ruhig = false;
    std::string iq_ein, iq_aus;
    std::string sdr;
    std::optional<double> rx_mhz, tx_mhz, rx_verstaerkung, tx_verstaerkung;
    relais::RelaisEinst relais;
};

// A number in [min, max] (max absent: no upper bound), with its complaint in German.
CLI::Validator zahl_zwischen(double min, std::optional<double> max = std::nullopt) {
    return CLI::Validator(
        [min, max](std::string& text) {
            try {
                std::size_t ende = 0;
                const double wert = std::stod(text, &ende);
                // The whole text must parse as a number; "5x" leaves ende short of the size and is
                // rejected.
                if (ende == text.size() && wert >= min && (!max || wert <= *max))
                    return std::string{};
            } catch (const std::exception&) {}
            // Returns the complaint for a bad number, a trailing character or a failed parse
            // alike.
            return (max ? "Zahl von " + CLI::detail::to_string(min) + " bis " +
                              CLI::detail::to_string(*max)
                        : "Zahl ab " + CLI::detail::to_string(min)) +
                   " erwartet: " + text;
        },
        "");
}

void optionen_anlegen(CLI::App& app, Angaben& a) {
    hilfe_deutsch(app, "relais " + std::string(tolven::VERSION));
    sprechstelle::anmeldeoptionen(app, {a.server, a.port, a.ruf, a.kanal, a.codec},
                                  "Rufzeichen des Relais (auch die Morse-Kennung)");
    app.add_flag("--ruhig", a.ruhig,
                 "nach der Anmeldung nur Änderungen ausgeben (Durchgänge, Teilnehmer, Kennung) "
                 "statt einer Zeile je Sekunde");

    auto* ein = app.add_option("--iq-ein", a.iq_ein,
                               "IQ-Eingabe: Datei, FIFO oder - (float32 I,Q little-endian); "
                               "nur mit --iq-aus")
                    ->type_name("PFAD");
    auto* aus =
        app.add_option("--iq-aus", a.iq_aus, "IQ-Ausgabe: Datei, FIFO oder -; nur mit --iq-ein")
            ->type_name("PFAD");
    auto* sdr = app.add_option("--sdr", a.sdr,
                               "SoapySDR-Gerät, z. B. \"driver=hackrf\"; statt der IQ-Dateien")
                    ->type_name("GERAET");
    // The two IQ paths come only as a pair, and --sdr excludes both of them.
    ein->needs(aus);
    aus->needs(ein);
    sdr->excludes(ein)->excludes(aus);
    app.add_option("--rx-mhz", a.rx_mhz, "Empfangsfrequenz in MHz (mit --sdr)")
        ->type_name("MHZ")
        ->needs(sdr);
    app.add_option("--tx-mhz", a.tx_mhz, "Sendefrequenz in MHz (mit --sdr)")
        ->type_name("MHZ")
        ->needs(sdr);
    app.add_option("--rx-verstaerkung", a.rx_verstaerkung, "Empfangsverstärkung in dB (mit --sdr)")
        ->type_name("DB")
        ->needs(sdr);
    app.add_option("--tx-verstaerkung", a.tx_verstaerkung, "Sendeverstärkung in dB (mit --sdr)")
        ->type_name("DB")
        ->needs(sdr);

    auto& r = a.relais;
    // The lower bound is the smallest positive double, so zero and negatives are rejected while
    // any positive value passes.
    app.add_option("--rauschsperre-hz", r.rauschsperre_hz, "Schwelle der Rauschsperre in Hz")
        ->type_name("HZ")
        ->check(zahl_zwischen(std::numeric_limits<double>::min()))
        ->capture_default_str();
    app.add_option("--nachlauf-ms", r.nachlauf_ms, "Nachlauf der Rauschsperre in ms (0 bis 10000)")
        ->type_name("MS")
        ->check(zahl_zwischen(0.0, 10000.0))
        ->capture_default_str();
    // Accepts only a standard tone within 0.05 Hz; the option stays unset when not given, which
    // leaves the tone squelch off.
    app.add_option("--ctcss-hz", r.ctcss_hz,
                   "Tonsperre: CTCSS-Ton in Hz (67.0 bis 254.1), aus ohne Angabe")
        ->check(CLI::Validator(
            [](std::string& text) {
                try {
                    if (relais::ctcss_ton(std::stod(text))) return std::string{};
                } catch (const std::exception&) {}
                return "kein CTCSS-Normton: " + text;
            },
            ""))
        ->type_name("HZ");
    app.add_option("--zeitlimit-s", r.zeitlimit_s, "längster Durchgang in s")
        ->type_name("S")
        ->check(zahl_zwischen(std::numeric_limits<double>::min()))
        ->capture_default_str();
    // Zero passes the check and switches the identification off.
    app.add_option("--kennung-min", r.kennung_min,
                   "Morse-Kennung mindestens alle so viele Minuten; 0 aus")
        ->type_name("MIN")
        ->check(zahl_zwischen(0.0))
        ->capture_default_str();
}

// The callsign, channel and port as the node needs them; a std::invalid_argument otherwise.
std::string angaben_pruefen(const Angaben& a) {
    // The callsign is trimmed and uppercased before every check, so " dl1abc " becomes "DL1ABC".
    const std::string ruf = netz::gross(getrimmt(a.ruf));
    if (ruf.empty()) throw std::invalid_argument("Rufzeichen fehlt");
    if (ruf.size() > netz::RUF_MAX)
        throw std::invalid_argument("Rufzeichen höchstens " + std::to_string(netz::RUF_MAX) +
                                    " Zeichen ('" + netz::ohne_steuerzeichen(ruf) + "')");
    for (char z : ruf) {
        const auto c = static_cast<unsigned char>(z);
        // Space, control characters, bytes from 0x7F up, comma and colon are rejected.
        if (c <= 0x20 || c >= 0x7F || z == ',' || z == ':')
            throw std::invalid_argument(
                "Rufzeichen nur aus druckbaren ASCII-Zeichen ohne Leerzeichen, Komma und Doppelpunkt ('" +
                netz::ohne_steuerzeichen(ruf) + "')");
    }
    if (a.kanal < 0 || a.kanal > 255) throw std::invalid_argument("Kanal 0 bis 255");
    if (a.port < 1 || a.port > 65535) throw std::invalid_argument("Port 1 bis 65535");
    // An SDR or IQ input must be given; CLI already ties --iq-ein to --iq-aus.
    if (a.sdr.empty() && a.iq_ein.empty())
        throw std::invalid_argument("--sdr oder --iq-ein und --iq-aus angeben");
    return ruf;
}

// The SDR takes precedence; the IQ files are used only when no --sdr is given.
std::unique_ptr<relais::Funkgeraet> geraet_oeffnen(const Angaben& a) {
    if (!a.sdr.empty()) {
        relais::SdrEinst e;
        e.argumente = a.sdr;
        // Frequencies come in MHz and are passed in Hz: 145.6 becomes 145,600,000.
        if (a.rx_mhz) e.rx_hz = *a.rx_mhz * 1e6;
        if (a.tx_mhz) e.tx_hz = *a.tx_mhz * 1e6;
        e.rx_verstaerkung_db = a.rx_verstaerkung;
        e.tx_verstaerkung_db = a.tx_verstaerkung;
        return std::make_unique<relais::SdrGeraet>(e);
    }
    return std::make_unique<relais::IqDatei>(a.iq_ein, a.iq_aus);
}

// Text at or beyond the width is returned whole, not cut.
std::string aufgefuellt(const std::string& text, std::size_t breite) {
    return text.size() >= breite ? text : text + std::string(breite - text.size(), ' ');
}

// What the operator sees: once a second a status line, or with --ruhig only the changes.
class Anzeige {
public:
    Anzeige(std::ostream& aus, bool ruhig, const netz::Knoten& knoten, const relais::Relais& r,
            const relais::Funkgeraet& g)
        : aus_(aus), ruhig_(ruhig), knoten_(knoten), relais_(r), geraet_(g) {}

    void zeigen(std::vector<std::string> meldungen) {
        const auto& lage = relais_.lage();
        // Said once in either mode; the quiet output has it among the changes, in their order.
        if (lage.abgeschnitten && !abgeschnitten_ && !ruhig_)
            aus_ << relais::TEXT_ZEITLIMIT << std::endl;
        abgeschnitten_ = lage.abgeschnitten;
        // keine_antwort_ holds the last reported state, so equality with antwortet() means it has
        // changed. Starting from false, the first call where the node does not answer flips it and
        // prints the loss. Recovery is printed only in quiet mode.
        if (knoten_.antwortet() == keine_antwort_) {
            keine_antwort_ = !keine_antwort_;
            if (keine_antwort_ || ruhig_)
                aus_ << (keine_antwort_ ? "keine Antwort vom Reflektor"
                                        : "Reflektor antwortet wieder")
                     << '\n';
        }
        // Fetched once per call, so the quiet diff and the status line both see the same list.
        const auto liste = knoten_.teilnehmer();
        if (ruhig_) {
            for (const auto& m : meldungen) aus_ << m << '\n';
            std::map<std::string, netz::Art> jetzt;
            if (liste) jetzt = liste->arten;
            // Compares against the last list by callsign: names that are gone are printed first,
            // then new ones with their kind. An absent list counts as empty.
            for (const auto& [ruf, art] : teilnehmer_)
                if (!jetzt.contains(ruf)) aus_ << "weg: " << netz::ohne_steuerzeichen(ruf) << '\n';
            for (const auto& [ruf, art] : jetzt)
                if (!teilnehmer_.contains(ruf))
                    aus_ << "dazu: " << netz::ohne_steuerzeichen(ruf) << " (" << netz::art_name(art)
                         << ")\n";
            teilnehmer_ = std::move(jetzt);
            aus_ << std::flush;
            return;
        }
        // An open squelch on the radio outranks a speaker on the net in the status field.
        std::string feld = "still";
        if (lage.funk_offen)
            feld = "Funk offen";
        else if (const auto wer = knoten_.spricht_jemand())
            feld = "spricht: " + netz::ohne_steuerzeichen(*wer);
        std::string zeile = "  " + aufgefuellt(feld, FELD_BREITE) + " Teilnehmer: ";
        if (liste) {
            for (std::size_t i = 0; i < liste->namen.size(); ++i) {
                if (i > 0) zeile += ", ";
                zeile += netz::ohne_steuerzeichen(liste->namen[i]);
            }
        }
        // Counters appear only once they are above zero, so a healthy run prints a short line.
        if (lage.zurueckgehalten > 0)
            zeile += "  nicht gesendet: " + std::to_string(lage.zurueckgehalten);
        if (geraet_.ueberlaeufe() > 0)
            zeile += "  Überläufe: " + std::to_string(geraet_.ueberlaeufe());
        if (geraet_.unterlaeufe() > 0)
            zeile += "  Unterläufe: " + std::to_string(geraet_.unterlaeufe());
        if (lage.ungueltig > 0) zeile += "  ungültige IQ-Werte: " + std::to_string(lage.ungueltig);
        aus_ << zeile << std::endl;
    }

private:
    std::ostream& aus_;
    bool ruhig_;
    const netz::Knoten& knoten_;
    const relais::Relais& relais_;
    const relais::Funkgeraet& geraet_;
    bool abgeschnitten_ = false;
    bool keine_antwort_ = false;
    std::map<std::string, netz::Art> teilnehmer_;
};

// Reads the radio, runs the repeater frame by frame and writes as many samples as it read,
// until the input ends or a stop request comes.
void betreiben(relais::Funkgeraet& geraet, relais::Relais& r, Anzeige& anzeige) {
    // Samples are gathered into whole frames; gefuellt counts how much of the current input frame
    // is already there.
    std::vector<relais::Iq> ein(relais::RAHMEN_IQ), aus(relais::RAHMEN_IQ);
    std::size_t gefuellt = 0;
    auto naechste_zeile = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!relais::stopp.load()) {
        // Reads at most 5 ms, and never past the frame's end, so the loop returns often enough to
        // see stops and the display time.
        const std::size_t n = geraet.lesen(
            std::span(ein).subspan(gefuellt, std::min(LESE_IQ, ein.size() - gefuellt)));
        gefuellt += n;
        // Only a full frame is processed, and exactly one frame of output is written for it.
        if (gefuellt == ein.size()) {
            r.rahmen(ein, aus);
            geraet.schreiben(aus);
            gefuellt = 0;
        }
        // Only a zero read together with ended input stops the loop; a zero read from a pipe that
        // is merely quiet goes on.
        if (n == 0 && geraet.zu_ende()) break;
        const auto jetzt = std::chrono::steady_clock::now();
        // Once a second the display runs and collects the repeater's messages.
        if (jetzt >= naechste_zeile) {
            anzeige.zeigen(r.meldungen_abholen());
            naechste_zeile += std::chrono::seconds(1);
            // If the loop fell more than a second behind, the schedule restarts from now rather
            // than firing repeatedly to catch up.
            if (naechste_zeile < jetzt) naechste_zeile = jetzt + std::chrono::seconds(1);
        }
    }
    // The samples of an unfinished frame get their zeros, so that every sample read has one
    // written: the transmitter is off from here on.
    std::fill(aus.begin(), aus.end(), relais::Iq{});
    // For example, 1,000 samples read into an unfinished frame get 1,000 zero samples written.
    geraet.schreiben(std::span(aus).first(gefuellt));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Relais: ein FM-Relais mit SDR (SoapySDR) oder IQ-Dateien am Reflektor."};
    Angaben a;
    optionen_anlegen(app, a);
    // A set value means parsing ended the run (help, version or error) with that exit code.
    if (const auto ende = optionen_lesen(app, "relais", argc, argv)) return *ende;

    // Set up before opening the device, so Ctrl-C can end a FIFO open that is waiting.
    relais::stopp_einrichten();
    // With the IQ output on standard output, the operator's lines go to standard error.
    std::ostream& aus = a.iq_aus == "-" ? std::cerr : std::cout;
    std::unique_ptr<relais::Funkgeraet> geraet;
    std::unique_ptr<stimme::Codec> codec;
    std::unique_ptr<netz::Knoten> knoten;
    std::string ruf;
    try {
        ruf = angaben_pruefen(a);
        codec = stimme::codec_nach_namen(a.codec);
        geraet = geraet_oeffnen(a);
        // The port cast cannot truncate, because angaben_pruefen has checked 1 to 65535.
        knoten = std::make_unique<netz::Knoten>(a.server, static_cast<std::uint16_t>(a.port), ruf,
                                                a.kanal, codec->kennung(), codec->nutzlast(),
                                                netz::ART_REPEATER);
    } catch (const std::exception& e) {
        // A stop request while a FIFO waits for its other end is no failure.
        if (relais::stopp.load()) return 0;
        std::cerr << e.what() << std::endl;
        return 1;
    }

    // netzseite refers to the node and the repeater refers to netzseite, so they are built in this
    // order and destroyed in reverse.
    relais::Knotenseite netzseite(*knoten);
    a.relais.ruf = ruf;
    relais::Relais r(a.relais, netzseite, std::move(codec));
    Anzeige anzeige(aus, a.ruhig, *knoten, r, *geraet);

    aus << "angemeldet als " << a.ruf << " auf Kanal " << a.kanal << " bei " << a.server << ':'
        << a.port << " -- Strg-C beendet" << std::endl;
    int status = 0;
    try {
        betreiben(*geraet, r, anzeige);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        status = 1;
    }
    // Shutdown order: the repeater finishes and leaves its last messages, the display prints them,
    // then the transmitter is switched off and the node is closed.
    r.beenden();
    anzeige.zeigen(r.meldungen_abholen());
    geraet->abschalten();
    knoten->schliessen();
    // Ende is printed only after a stop request, not when the input simply ran out.
    if (relais::stopp.load()) aus << '\n' << "Ende" << std::endl;
    return status;
}
