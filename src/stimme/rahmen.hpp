#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolven::stimme {

// Codec audio: 20 ms frames of 8 kHz mono, 16-bit signed samples.
inline constexpr int SR_STIMME = 8000;
inline constexpr int RAHMEN_MS = 20;
inline constexpr std::size_t RAHMEN_8K = 160;

// One frame of codec audio; a decoded PCM16 piece may hold a different count.
using Rahmen = std::vector<std::int16_t>;

}  // namespace tolven::stimme
