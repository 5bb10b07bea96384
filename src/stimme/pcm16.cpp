#include "stimme/pcm16.hpp"

#include <stdexcept>

namespace tolven::stimme {

const std::string& Pcm16::name() const {
    static const std::string NAME = "PCM16";
    return NAME;
}

Bytes Pcm16::kodieren(std::span<const std::int16_t> pcm) {
    Bytes roh(pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const auto wert = static_cast<std::uint16_t>(pcm[i]);
        roh[2 * i] = static_cast<std::uint8_t>(wert & 0xFF);
        roh[2 * i + 1] = static_cast<std::uint8_t>(wert >> 8);
    }
    return roh;
}

Rahmen Pcm16::dekodieren(std::optional<std::span<const std::uint8_t>> roh) {
    if (!roh) {
        throw std::invalid_argument("PCM16 kann einen fehlenden Rahmen nicht ersetzen");
    }
    if (roh->size() % 2 != 0) {
        throw std::invalid_argument("PCM16-Stück mit ungerader Länge (" + std::to_string(roh->size()) +
                                    " Byte)");
    }
    Rahmen pcm(roh->size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const auto wert = static_cast<std::uint16_t>((*roh)[2 * i] | ((*roh)[2 * i + 1] << 8));
        pcm[i] = static_cast<std::int16_t>(wert);
    }
    return pcm;
}

}  // namespace tolven::stimme
