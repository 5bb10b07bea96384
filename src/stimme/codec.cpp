/*
 * Builds codec objects from a numeric id or from a name typed by a person. Two constinit tables
 * pair each key with a factory that default-constructs the codec type. Each lookup searches its
 * table linearly and builds a fresh object on every call.
 */
#include "stimme/codec.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "gemein/text.hpp"
#include "stimme/codec2.hpp"
#include "stimme/opus.hpp"
#include "stimme/pcm16.hpp"

namespace tolven::stimme {
namespace {

template <class T>
std::unique_ptr<Codec> mit_vorgaben() {
    return std::make_unique<T>();
}

// The cast to unsigned char keeps negative char values away from std::tolower, where they would be
// undefined.
std::string klein(std::string_view text) {
    std::string ergebnis(text);
    std::transform(ergebnis.begin(), ergebnis.end(), ergebnis.begin(),
                   [](unsigned char z) { return static_cast<char>(std::tolower(z)); });
    return ergebnis;
}

}  // namespace

constinit const std::array<CodecNachKennung, 3> CODECS{{
    {Pcm16::KENNUNG, &mit_vorgaben<Pcm16>},
    {Codec2::KENNUNG, &mit_vorgaben<Codec2>},
    {Opus::KENNUNG, &mit_vorgaben<Opus>},
}};

constinit const std::array<CodecNachName, 3> NAMEN{{
    {"codec2", &mit_vorgaben<Codec2>},
    {"opus", &mit_vorgaben<Opus>},
    {"pcm", &mit_vorgaben<Pcm16>},
}};

std::unique_ptr<Codec> codec_bauen(std::uint8_t kennung) {
    const auto eintrag = std::ranges::find(CODECS, kennung, &CodecNachKennung::kennung);
    if (eintrag == CODECS.end()) {
        throw std::invalid_argument("unbekannter Codec " + std::to_string(kennung));
    }
    return eintrag->bauen();
}

std::unique_ptr<Codec> codec_nach_namen(std::string_view name) {
    // Surrounding whitespace and case are ignored, so "  Opus " finds the "opus" entry.
    const auto schluessel = klein(getrimmt(name));
    const auto eintrag =
        std::ranges::find(NAMEN, std::string_view(schluessel), &CodecNachName::name);
    if (eintrag == NAMEN.end()) {
        std::string bekannt;
        // The message names the input as typed and the known keys in table order, e.g. "codec2,
        // opus, pcm".
        for (const auto& n : NAMEN) bekannt += (bekannt.empty() ? "" : ", ") + std::string(n.name);
        throw std::invalid_argument("unbekannter Codec '" + std::string(name) +
                                    "' (bekannt: " + bekannt + ")");
    }
    return eintrag->bauen();
}

}  // namespace tolven::stimme
