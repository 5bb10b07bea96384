#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sprechstelle/dezimal.hpp"
#include "stimme/codec.hpp"

// The options with which the command-line programs sign on to a reflector (sprechstelle, relais).
namespace tolven::sprechstelle {

// Where the parser puts what the operator gave.
struct Anmeldeangaben {
    std::string& server;
    int& port;
    std::string& ruf;
    int& kanal;
    std::string& codec;
};

// One of the codec names exactly as written: unlike the window, the command line neither trims
// nor folds case.
inline CLI::Validator codec_name() {
    std::vector<std::string> codecs;
    for (const auto& eintrag : stimme::NAMEN) codecs.emplace_back(eintrag.name);
    std::sort(codecs.begin(), codecs.end());
    std::string liste;
    for (const auto& name : codecs) liste += (liste.empty() ? "" : ",") + name;
    return CLI::Validator(
        [codecs, liste](std::string& text) {
            if (std::find(codecs.begin(), codecs.end(), text) != codecs.end()) return std::string{};
            return "einer von " + liste + " erwartet: " + text;
        },
        "{" + liste + "}");
}

// --server, --port, --ruf (required, described by `ruf_text`), --kanal and --codec.
inline void anmeldeoptionen(CLI::App& app, Anmeldeangaben a, const std::string& ruf_text) {
    app.add_option("--server", a.server, "Adresse des Reflektors")
        ->type_name("ADRESSE")
        ->capture_default_str();
    app.add_option("--port", a.port, "UDP-Port des Reflektors")
        ->type_name("PORT")
        ->transform(dezimal())
        ->capture_default_str();
    app.add_option("--ruf", a.ruf, ruf_text)->type_name("RUF")->required();
    app.add_option("--kanal", a.kanal, "Kanal")
        ->type_name("KANAL")
        ->transform(dezimal())
        ->capture_default_str();
    app.add_option("--codec", a.codec, "Sende-Codec")
        ->type_name("CODEC")
        ->check(codec_name())
        ->capture_default_str();
}

}  // namespace tolven::sprechstelle
