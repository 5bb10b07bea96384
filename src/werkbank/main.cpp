// fm-werkbank: offline work on a repeater's recordings with the station's own signal
// processing: demodulate IQ, modulate audio, convert between the audio and codec rates,
// and send audio through a codec and back.

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "befehle.hpp"
#include "gemein/befehlszeile.hpp"
#include "dsp/konstanten.hpp"
#include "stimme/codec.hpp"
#include "stimme/wandler.hpp"
#include "tolven/version.hpp"

namespace {

namespace stimme = tolven::stimme;
using tolven::werkbank::Auftrag;

// Large enough for minutes of audio per block, small enough to be allocated.
constexpr std::size_t BLOCK_MAX = std::size_t{1} << 26;

// Checks in the tool's own words; the parser's stock ones call "abc" a value out of range and
// print the largest double as the upper end of the deviation.
CLI::Validator block_groesse() {
    return CLI::Validator(
        [](std::string& wert) -> std::string {
            std::size_t n = 0;
            const auto [ende, fehler] = std::from_chars(wert.data(), wert.data() + wert.size(), n);
            if (wert.empty() || ende != wert.data() + wert.size() ||
                (fehler != std::errc{} && fehler != std::errc::result_out_of_range)) {
                return "'" + wert + "' ist keine ganze Zahl";
            }
            if (fehler != std::errc{} || n < 1 || n > BLOCK_MAX) {
                return "muss zwischen 1 und " + std::to_string(BLOCK_MAX) + " liegen, nicht " +
                       wert;
            }
            return "";
        },
        "1.." + std::to_string(BLOCK_MAX));
}

CLI::Validator hub_grenze() {
    return CLI::Validator(
        [](std::string& wert) -> std::string {
            double hz = 0.0;
            const auto [ende, fehler] = std::from_chars(wert.data(), wert.data() + wert.size(), hz);
            if (wert.empty() || fehler != std::errc{} || ende != wert.data() + wert.size()) {
                return "'" + wert + "' ist keine Zahl";
            }
            if (!std::isfinite(hz) || hz < 0)
                return "muss eine endliche Zahl ab 0 sein, nicht " + wert;
            return "";
        },
        "HZ >= 0");
}

CLI::App* befehl(CLI::App& app, const std::string& name, const std::string& text, Auftrag& a,
                 std::size_t block, const std::string& einheit) {
    a.block = block;
    auto* b = app.add_subcommand(name, text)->group("Befehle");
    b->get_help_ptr()->group("Optionen");
    b->add_option("-e,--ein", a.ein, "Eingabedatei, - für die Standardeingabe")
        ->type_name("DATEI")
        ->capture_default_str();
    b->add_option("-b,--block", a.block, "Werte je Block (" + einheit + ")")
        ->type_name("ZAHL")
        ->capture_default_str()
        ->check(block_groesse());
    return b;
}

void ausgabe(CLI::App* b, Auftrag& a) {
    a.aus = "-";
    b->add_option("-a,--aus", a.aus, "Ausgabedatei, - für die Standardausgabe")
        ->type_name("DATEI")
        ->default_str("-");
}

// The tool's subcommands and what each was told.
struct Werkbank {
    CLI::App app{
        "Werkbank für Aufnahmen eines FM-Umsetzers. IQ: float32-Paare (I, Q) mit 521000 Werten je "
        "Sekunde; Audio: float32 in Hz Hub mit 130250 Werten je Sekunde; Codec-Rahmen: int16 mit "
        "8000 Werten je Sekunde. Alle Dateien roh und little-endian.",
        "fm-werkbank"};
    Auftrag demod, mod, ab, auf, weg;
    CLI::App* b_demod = nullptr;
    CLI::App* b_mod = nullptr;
    CLI::App* b_ab = nullptr;
    CLI::App* b_auf = nullptr;
    CLI::App* b_weg = nullptr;
};

void demod_anlegen(Werkbank& w) {
    namespace dsp = tolven::dsp;
    Auftrag& demod = w.demod;
    w.b_demod = befehl(w.app, "demod",
                       "IQ empfangen: Audio in Hz Hub nach --aus, je Block eine CSV-Zeile "
                       "(block,start_s,rausch_hz,hub_hz) nach --csv",
                       demod, 4 * stimme::RAHMEN_NF, "IQ-Paare, ein Vielfaches von 4");
    w.b_demod->get_option("--block")->check(CLI::Validator(
        [](std::string& wert) -> std::string {
            std::size_t n = 0;
            const auto [ende, fehler] = std::from_chars(wert.data(), wert.data() + wert.size(), n);
            // Whatever is not a number the first check has already rejected.
            if (fehler != std::errc{} || n % dsp::DEZ_IQ == 0) return "";
            return "muss ein Vielfaches von 4 sein, sonst beginnt die Dezimierung in jedem Block neu";
        },
        "VIELFACHES VON 4"));
    w.b_demod
        ->add_option("-a,--aus", demod.aus,
                     "Datei für das Audio, - für die Standardausgabe; ohne: kein Audio")
        ->type_name("DATEI");
    w.b_demod->add_option("--csv", demod.csv, "Datei für die CSV-Zeilen, - für die Standardausgabe")
        ->type_name("DATEI")
        ->capture_default_str();
}

void stimme_anlegen(Werkbank& w) {
    Auftrag& weg = w.weg;
    w.b_weg = befehl(
        w.app, "stimme",
        "Audio in Hz Hub durch den Stimmweg: zu 8 kHz, durch den Codec und zurück; das Ende wird "
        "mit Stille aufgefüllt, bis der letzte begonnene Rahmen heraus ist",
        weg, stimme::RAHMEN_NF, "Audiowerte");
    ausgabe(w.b_weg, weg);
    // The name is read as codec_nach_namen reads it (blanks around it and case do not matter);
    // an unknown one is reported from there, before any file is touched.
    std::string codecs;
    for (const auto& eintrag : stimme::NAMEN)
        codecs += (codecs.empty() ? "" : ", ") + std::string(eintrag.name);
    weg.codec = "opus";
    w.b_weg->add_option("--codec", weg.codec, "Codec des Stimmwegs: " + codecs)
        ->type_name("CODEC")
        ->capture_default_str();
}

// Every subcommand with its options, in the order the help lists them.
void anlegen(Werkbank& w) {
    tolven::hilfe_deutsch(w.app, "fm-werkbank " + std::string(tolven::VERSION));
    w.app.require_subcommand(1);

    demod_anlegen(w);

    w.b_mod = befehl(w.app, "mod", "Audio in Hz Hub zu IQ modulieren (je Audiowert 4 IQ-Paare)",
                     w.mod, stimme::RAHMEN_NF, "Audiowerte");
    ausgabe(w.b_mod, w.mod);
    w.mod.hub_hz = tolven::dsp::HUB_HZ;
    w.b_mod->add_option("--hub", w.mod.hub_hz, "Grenze des Hubs in Hz")
        ->type_name("ZAHL")
        ->capture_default_str()
        ->check(hub_grenze());

    w.b_ab =
        befehl(w.app, "ab",
               "Audio in Hz Hub zu 8-kHz-Rahmen (int16, 24000 = 5000 Hz); das Ende wird mit Stille "
               "aufgefüllt, bis der letzte begonnene Rahmen heraus ist",
               w.ab, stimme::RAHMEN_NF, "Audiowerte");
    ausgabe(w.b_ab, w.ab);

    w.b_auf =
        befehl(w.app, "auf",
               "8-kHz-Rahmen (int16) zu Audio in Hz Hub; das Ende wird mit Stille aufgefüllt, bis "
               "der letzte begonnene Rahmen heraus ist",
               w.auf, stimme::RAHMEN_8K, "int16-Werte");
    ausgabe(w.b_auf, w.auf);

    stimme_anlegen(w);
}

// Reads the command line; on help, version or an error the exit code the tool ends with.
std::optional<int> lesen(Werkbank& w, int argc, char** argv) {
    CLI::App& app = w.app;
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string text = tolven::optionsfehler_text(e.what());
        // Without a subcommand the known ones are named, and a word in its place as well.
        if (app.get_subcommands().empty()) {
            std::string befehle;
            for (const auto* b : app.get_subcommands({}))
                befehle += (befehle.empty() ? "" : ", ") + b->get_name();
            const auto& rest = app.remaining();
            if (!rest.empty() && rest.front().rfind('-', 0) != 0)
                text = "unbekannter Befehl '" + rest.front() + "' (bekannt: " + befehle + ")";
            else if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr)
                text += " (bekannt: " + befehle + ")";
        }
        return tolven::optionsfehler("fm-werkbank", text);
    }
    return std::nullopt;
}

// What the parser cannot see alone: options that contradict each other, and a codec name the
// registry does not know (std::invalid_argument, a mistake in the options like the others; a
// codec library that does not load is another error).
void pruefen(const Werkbank& w) {
    if (*w.b_demod && w.demod.aus == "-" && w.demod.csv == "-") {
        throw std::invalid_argument("--aus und --csv können nicht beide die Standardausgabe sein");
    }
    if (*w.b_weg) stimme::codec_nach_namen(w.weg.codec);
}

void ausfuehren(const Werkbank& w) {
    namespace werkbank = tolven::werkbank;
    if (*w.b_demod) {
        werkbank::demod(w.demod);
    } else if (*w.b_mod) {
        werkbank::mod(w.mod);
    } else if (*w.b_ab) {
        werkbank::ab(w.ab);
    } else if (*w.b_auf) {
        werkbank::auf(w.auf);
    } else {
        werkbank::stimme(w.weg);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Werkbank w;
    anlegen(w);
    if (const auto ende = lesen(w, argc, argv)) {
        return *ende;
    }
    try {
        pruefen(w);
    } catch (const std::invalid_argument& e) {
        return tolven::optionsfehler("fm-werkbank", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fm-werkbank: %s\n", e.what());
        return 1;
    }
    try {
        ausfuehren(w);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fm-werkbank: %s\n", e.what());
        return 1;
    }
    return 0;
}
