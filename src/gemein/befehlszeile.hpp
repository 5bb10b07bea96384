#pragma once

// The command line of the programs that take their options through CLI11: the help in German
// throughout, and a mistake in the options told as optionsfehler.hpp says.

#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "gemein/optionsfehler.hpp"

namespace tolven {

// Gives the help its German words: headings, markers, the help and version flags. Called before
// any option or subcommand is added, which take the group and the flags from here.
inline void hilfe_deutsch(CLI::App& app, const std::string& version_zeile) {
    const auto formatierer = app.get_formatter();
    formatierer->label("Usage", "Aufruf");
    formatierer->label("OPTIONS", "OPTIONEN");
    formatierer->label("SUBCOMMAND", "BEFEHL");
    formatierer->label("SUBCOMMANDS", "BEFEHLE");
    formatierer->label("REQUIRED", "(Pflicht)");
    formatierer->label("TEXT", "TEXT");
    formatierer->label("INT", "ZAHL");
    formatierer->label("UINT", "ZAHL");
    formatierer->label("FLOAT", "ZAHL");
    formatierer->label("Needs", "braucht");
    formatierer->label("Excludes", "nicht mit");
    app.option_defaults()->group("Optionen");
    app.set_help_flag("-h,--help", "diese Hilfe zeigen und aufhören");
    app.set_version_flag("--version", version_zeile, "Version zeigen und aufhören");
}

// The parser's own complaints in German; its English texts by their fixed wording. A message
// that none of these fits (our own checks say theirs in German already) stays as it is.
inline std::string optionsfehler_text(const std::string& englisch) {
    struct Uebersetzung {
        std::regex muster;
        const char* deutsch;
    };
    static const Uebersetzung TAFEL[] = {
        {std::regex("A subcommand is required"), "ein Befehl fehlt"},
        {std::regex("(.+) is required"), "$1 fehlt"},
        {std::regex("The following arguments? (?:was|were) not expected: (.*)"), "unerwartet: $1"},
        {std::regex("(.+): [0-9]+ required .* missing"), "$1 braucht einen Wert"},
        {std::regex("Expected (?:exactly|at least) [0-9]+ arguments to (.+), got [0-9]+"),
         "$1: falsche Zahl von Werten"},
        {std::regex("(.+): At (?:least|Most) [0-9]+ required but received [0-9]+"),
         "$1: falsche Zahl von Werten"},
        {std::regex("(.+): too many inputs for a flag"), "$1 nimmt keinen Wert"},
        {std::regex("(.+): Should be true/false or a number"), "$1: true, false oder eine Zahl"},
        {std::regex("The value (.+) is not an allowed value for (.+)"), "$2: '$1' gilt nicht"},
        {std::regex("Could not convert: (.+) = (.*)"), "$1: '$2' lässt sich nicht lesen"},
    };
    for (const auto& [muster, deutsch] : TAFEL) {
        if (std::regex_match(englisch, muster))
            return std::regex_replace(englisch, muster, deutsch);
    }
    return englisch;
}

// Reads the command line. Help and version are printed and end the program with status 0; a
// mistake is told by optionsfehler. Nothing when the program goes on.
inline std::optional<int> optionen_lesen(CLI::App& app, std::string_view programm, int argc,
                                         char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return optionsfehler(programm, optionsfehler_text(e.what()));
    }
    return std::nullopt;
}

}  // namespace tolven
