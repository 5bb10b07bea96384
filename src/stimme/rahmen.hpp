#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gemein/bytes.hpp"

namespace tolven::stimme {

// Codec audio: 20 ms frames of 8 kHz mono, 16-bit signed samples.
inline constexpr int SR_STIMME = 8000;
inline constexpr int RAHMEN_MS = 20;
inline constexpr std::size_t RAHMEN_8K = 160;

// One frame of codec audio; a decoded PCM16 piece may hold a different count.
using Rahmen = std::vector<std::int16_t>;

// Samples as bytes the way the wire, PCM16 and the audio tools carry them: 16 bits,
// little-endian. `aus` takes exactly two bytes a sample and keeps its allocation.
inline void pcm16_schreiben(std::span<const std::int16_t> pcm, Bytes& aus) {
    aus.resize(pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const auto wert = static_cast<std::uint16_t>(pcm[i]);
        aus[2 * i] = static_cast<std::uint8_t>(wert & 0xFF);
        aus[2 * i + 1] = static_cast<std::uint8_t>(wert >> 8);
    }
}

// The first aus.size() samples of `roh`, which holds at least two bytes for each.
inline void pcm16_lesen(std::span<const std::uint8_t> roh, std::span<std::int16_t> aus) {
    for (std::size_t i = 0; i < aus.size(); ++i) {
        const auto wert = static_cast<std::uint16_t>(roh[2 * i] | (roh[2 * i + 1] << 8));
        aus[i] = static_cast<std::int16_t>(wert);
    }
}

}  // namespace tolven::stimme
