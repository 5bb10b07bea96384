#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolven/version.hpp"

namespace tolven::dovoderu {

inline constexpr std::string_view VERSION = tolven::VERSION;

// Operating-system tag sent in the client information: "windows", "linux", "mac", or the
// platform's own name elsewhere. Fixed once at start.
extern const std::string OS;

// Codec names the registry knows but the window never offers.
inline constexpr std::array<std::string_view, 1> NICHT_ANBIETEN = {"codec2"};

// "ver=1.4.0;os=linux": the keepalive payload, one byte per ASCII character, no terminator.
std::vector<std::uint8_t> klient_info();

// The codec names the registry knows, in its order.
std::vector<std::string> bekannte_codecs();

// The values of the window's codec list, built once at start from the registry.
extern const std::vector<std::string> CODEC_AUSWAHL;

// The window's codec list from the names a registry knows: opus, pcm, then every other
// offered name in ascending order.
std::vector<std::string> codec_auswahl_bilden(const std::vector<std::string>& bekannte);

// The codec the window shows at start: the saved name if it is offered, else opus if the
// registry knows it, else the first offered codec (empty when nothing is offered).
std::string start_codec(const std::optional<std::string>& gespeichert,
                        const std::vector<std::string>& auswahl,
                        const std::vector<std::string>& bekannte);

// The same rule against this program's registry and CODEC_AUSWAHL.
std::string start_codec(const std::optional<std::string>& gespeichert);

// Builds and drops each codec by name, prints one "codec <name> FEHLT: <message>" line per
// failure and then "selftest ok: " with the names that could be built. Always returns 0.
int selbsttest(std::ostream& aus);

}  // namespace tolven::dovoderu
