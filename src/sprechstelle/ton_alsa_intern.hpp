#pragma once

// The steps of the ALSA tools backend that its tests check one by one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprechstelle/ton.hpp"

namespace tolven::sprechstelle::alsa::detail {

// `geraete` with its own time limit.
Geraeteliste geraete_mit_frist(bool aufnehmen, double grenze_s);
// The offered entries of a `-L` listing.
Geraeteliste geraeteliste_aus(std::string_view ausgabe);
// The argument list of a recording or playback tool; the device name stays one element.
std::vector<std::string> argumente(std::string_view werkzeug, const std::string& geraet);
// A tool's error output as one line for the operator.
std::string grund_text(const std::optional<std::string>& fehlerausgabe);

}  // namespace tolven::sprechstelle::alsa::detail
