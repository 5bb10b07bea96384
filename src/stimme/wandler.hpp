#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stimme/rahmen.hpp"

namespace tolven::stimme {

// Up and down factors from 130.25 kHz to 8 kHz; the reverse direction swaps them.
inline constexpr std::size_t L = 32;
inline constexpr std::size_t M = 521;
inline constexpr std::size_t RAHMEN_NF = 2605;
// Margins of 4 ms on either side of a frame, which keep the zeros outside each
// resampling window away from the samples that are kept.
inline constexpr std::size_t VOR_NF = 521;
inline constexpr std::size_t NACH_NF = 521;
inline constexpr std::size_t VOR_8K = 32;
inline constexpr std::size_t NACH_8K = 32;
// The 16-bit sample value that stands for HUB_HZ of deviation.
inline constexpr double VOLLAUSSCHLAG = 24000.0;

static_assert(RAHMEN_NF * L == RAHMEN_8K * M);
static_assert(VOR_NF * L == VOR_8K * M && NACH_NF * L == NACH_8K * M);

using Rahmen16 = std::array<std::int16_t, RAHMEN_8K>;
using BlockNf = std::array<float, RAHMEN_NF>;

// 130.25 kHz audio in hertz of deviation to 8 kHz frames of 16-bit samples. A frame
// comes out once the 4 ms after its end have arrived too; frame k covers input
// samples k·RAHMEN_NF … (k + 1)·RAHMEN_NF − 1.
class Abwaerts {
public:
    Abwaerts();
    std::vector<Rahmen16> operator()(std::span<const float> nf_hz);

private:
    std::vector<double> puffer_;
    std::size_t gelesen_ = 0;  // start of the next frame's window in puffer_
};

// 8 kHz samples to blocks of RAHMEN_NF samples at 130.25 kHz in hertz of deviation.
// Each block belongs to the frame before the one that completed it.
class Aufwaerts {
public:
    Aufwaerts();
    std::vector<BlockNf> operator()(std::span<const std::int16_t> pcm);

private:
    std::vector<double> puffer_;
};

}  // namespace tolven::stimme
