#pragma once

#include <cstddef>

namespace tolven::stimme {

// Codec audio: 20 ms frames of 8 kHz mono, 16-bit signed samples.
inline constexpr int SR_STIMME = 8000;
inline constexpr int RAHMEN_MS = 20;
inline constexpr std::size_t RAHMEN_8K = 160;

}  // namespace tolven::stimme
