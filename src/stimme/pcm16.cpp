/*
 * Implements the uncoded codec with the shared byte helpers. Encoding writes two little-endian
 * bytes for every sample given. Decoding turns an even-length piece back into half as many
 * samples.
 */
#include "stimme/pcm16.hpp"

#include <stdexcept>

namespace tolven::stimme {

const std::string& Pcm16::name() const {
    // A function-local static keeps the returned reference valid.
    static const std::string NAME = "PCM16";
    return NAME;
}

Bytes Pcm16::kodieren(std::span<const std::int16_t> pcm) {
    Bytes roh;
    pcm16_schreiben(pcm, roh);
    return roh;
}

Rahmen Pcm16::dekodieren(std::optional<std::span<const std::uint8_t>> roh) {
    if (!roh) {
        throw std::invalid_argument("PCM16 kann einen fehlenden Rahmen nicht ersetzen");
    }
    // pcm16_lesen reads two bytes per sample, so 321 bytes are rejected.
    if (roh->size() % 2 != 0) {
        throw std::invalid_argument("PCM16-Stück mit ungerader Länge (" +
                                    std::to_string(roh->size()) + " Byte)");
    }
    // E.g. 320 bytes give 160 samples.
    Rahmen pcm(roh->size() / 2);
    pcm16_lesen(*roh, pcm);
    return pcm;
}

}  // namespace tolven::stimme
