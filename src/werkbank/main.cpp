// fm-werkbank: offline work on a repeater's recordings with the station's own signal
// processing: demodulate IQ, modulate audio, convert between the audio and codec rates,
// and send audio through a codec and back.

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "befehle.hpp"
#include "dsp/konstanten.hpp"
#include "stimme/codec.hpp"
#include "stimme/wandler.hpp"
#include "tolven/version.hpp"

namespace {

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
    auto* b = app.add_subcommand(name, text);
    b->add_option("-e,--ein", a.ein, "Eingabedatei, - für die Standardeingabe")
        ->capture_default_str();
    b->add_option("-b,--block", a.block, "Werte je Block (" + einheit + ")")
        ->capture_default_str()
        ->check(block_groesse());
    return b;
}

void ausgabe(CLI::App* b, Auftrag& a) {
    a.aus = "-";
    b->add_option("-a,--aus", a.aus, "Ausgabedatei, - für die Standardausgabe")->default_str("-");
}

}  // namespace

int main(int argc, char** argv) {
    namespace dsp = tolven::dsp;
    namespace stimme = tolven::stimme;
    namespace werkbank = tolven::werkbank;

    CLI::App app{
        "Werkbank für Aufnahmen eines FM-Umsetzers. IQ: float32-Paare (I, Q) mit 521000 Werten je "
        "Sekunde; Audio: float32 in Hz Hub mit 130250 Werten je Sekunde; Codec-Rahmen: int16 mit "
        "8000 Werten je Sekunde. Alle Dateien roh und little-endian.",
        "fm-werkbank"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "fm-werkbank " + std::string(tolven::VERSION));

    Auftrag demod, mod, ab, auf, weg;

    auto* b_demod = befehl(app, "demod",
                           "IQ empfangen: Audio in Hz Hub nach --aus, je Block eine CSV-Zeile "
                           "(block,start_s,rausch_hz,hub_hz) nach --csv",
                           demod, 4 * stimme::RAHMEN_NF, "IQ-Paare, ein Vielfaches von 4");
    b_demod->get_option("--block")->check(CLI::Validator(
        [](std::string& wert) -> std::string {
            std::size_t n = 0;
            const auto [ende, fehler] = std::from_chars(wert.data(), wert.data() + wert.size(), n);
            // Whatever is not a number the first check has already rejected.
            if (fehler != std::errc{} || n % dsp::DEZ_IQ == 0) return "";
            return "muss ein Vielfaches von 4 sein, sonst beginnt die Dezimierung in jedem Block neu";
        },
        "VIELFACHES VON 4"));
    b_demod->add_option("-a,--aus", demod.aus,
                        "Datei für das Audio, - für die Standardausgabe; ohne: kein Audio");
    b_demod->add_option("--csv", demod.csv, "Datei für die CSV-Zeilen, - für die Standardausgabe")
        ->capture_default_str();

    auto* b_mod = befehl(app, "mod", "Audio in Hz Hub zu IQ modulieren (je Audiowert 4 IQ-Paare)",
                         mod, stimme::RAHMEN_NF, "Audiowerte");
    ausgabe(b_mod, mod);
    mod.hub_hz = dsp::HUB_HZ;
    b_mod->add_option("--hub", mod.hub_hz, "Grenze des Hubs in Hz")
        ->capture_default_str()
        ->check(hub_grenze());

    auto* b_ab =
        befehl(app, "ab",
               "Audio in Hz Hub zu 8-kHz-Rahmen (int16, 24000 = 5000 Hz); das Ende wird mit Stille "
               "aufgefüllt, bis der letzte begonnene Rahmen heraus ist",
               ab, stimme::RAHMEN_NF, "Audiowerte");
    ausgabe(b_ab, ab);

    auto* b_auf =
        befehl(app, "auf",
               "8-kHz-Rahmen (int16) zu Audio in Hz Hub; das Ende wird mit Stille aufgefüllt, bis "
               "der letzte begonnene Rahmen heraus ist",
               auf, stimme::RAHMEN_8K, "int16-Werte");
    ausgabe(b_auf, auf);

    auto* b_weg = befehl(
        app, "stimme",
        "Audio in Hz Hub durch den Stimmweg: zu 8 kHz, durch den Codec und zurück; das Ende wird "
        "mit Stille aufgefüllt, bis der letzte begonnene Rahmen heraus ist",
        weg, stimme::RAHMEN_NF, "Audiowerte");
    ausgabe(b_weg, weg);
    // The name is read as codec_nach_namen reads it (blanks around it and case do not matter);
    // an unknown one is reported from there, before any file is touched.
    std::string codecs;
    for (const auto& eintrag : stimme::NAMEN)
        codecs += (codecs.empty() ? "" : ", ") + std::string(eintrag.name);
    weg.codec = "opus";
    b_weg->add_option("--codec", weg.codec, "Codec des Stimmwegs: " + codecs)
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word where the subcommand belongs is named, rather than reported as no subcommand.
        if (app.get_subcommands().empty() && !app.remaining().empty() &&
            app.remaining().front().front() != '-') {
            std::string befehle;
            for (const auto* b : app.get_subcommands({}))
                befehle += (befehle.empty() ? "" : ", ") + b->get_name();
            std::fprintf(
                stderr,
                "fm-werkbank: unbekannter Befehl '%s' (bekannt: %s)\nRun with --help for more information.\n",
                app.remaining().front().c_str(), befehle.c_str());
            return static_cast<int>(CLI::ExitCodes::ExtrasError);
        }
        return app.exit(e);
    }

    try {
        if (*b_demod) {
            if (demod.aus == "-" && demod.csv == "-") {
                throw std::invalid_argument(
                    "--aus und --csv können nicht beide die Standardausgabe sein");
            }
            werkbank::demod(demod);
        } else if (*b_mod) {
            werkbank::mod(mod);
        } else if (*b_ab) {
            werkbank::ab(ab);
        } else if (*b_auf) {
            werkbank::auf(auf);
        } else {
            werkbank::stimme(weg);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fm-werkbank: %s\n", e.what());
        return 1;
    }
    return 0;
}
