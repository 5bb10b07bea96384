#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace tolven::dsp {

// Second-order section; a[0] is always 1.
struct Biquad {
    std::array<double, 3> b{};
    std::array<double, 3> a{};
};

// Hamming-windowed sinc low-pass with n taps, edge `kante` at sample rate `rate`,
// scaled so the taps add up to exactly 1.
std::vector<double> tiefpass(std::size_t n, double kante, double rate);

// Band-pass with 0 dB peak gain at f0 (Audio EQ Cookbook).
Biquad bandpass_biquad(double f0, double fs, double q);

}  // namespace tolven::dsp
