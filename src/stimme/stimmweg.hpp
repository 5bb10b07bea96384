#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stimme/codec.hpp"
#include "stimme/wandler.hpp"

namespace tolven::stimme {

// A repeater's voice path: 130.25 kHz audio in hertz of deviation to payload pieces
// of the sending codec, and pieces of any codec back to audio. The caller serialises
// the calls; there is no lock.
class Stimmweg {
public:
    // Without a codec the path sends PCM16.
    explicit Stimmweg(std::unique_ptr<Codec> sendecodec = nullptr);

    // One payload piece per finished frame, in order.
    std::vector<Bytes> hinein(std::span<const float> nf_hz);

    // Decodes one piece with the decoder for `kennung` (the sending codec without
    // one). An id that codec_bauen rejects raises its std::invalid_argument.
    std::vector<BlockNf> heraus(std::span<const std::uint8_t> roh,
                                std::optional<std::uint8_t> kennung = std::nullopt);

    // The decoder's display name, or «unbekannt(<id>)» for an id the registry rejects.
    std::string name_von(std::uint8_t kennung);

    // Built on first use and kept: Codec2 and Opus carry state from frame to frame,
    // and a fresh decoder per piece would be heard settling at every frame.
    Codec& dekoder(std::optional<std::uint8_t> kennung = std::nullopt);

    Codec& codec() { return *codec_; }

private:
    // Owns every codec of the path, the sending codec under its own id among them.
    std::map<std::uint8_t, std::unique_ptr<Codec>> dekoder_;
    Codec* codec_;
    Abwaerts ab_;
    Aufwaerts auf_;
};

}  // namespace tolven::stimme
