#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/konstanten.hpp"

namespace tolven::dsp {

// FM modulator: audio in hertz of deviation in, unit-amplitude IQ at SR_HZ out. The phase
// carries over from call to call, so consecutive blocks join without a jump.
class Modulator {
public:
    explicit Modulator(double hub_max = HUB_HZ);

    // Stretches `nf_hz` over exactly `laenge` IQ samples, first and last sample included.
    std::vector<std::complex<float>> operator()(std::span<const float> nf_hz, std::size_t laenge);

    double phase() const { return phase_; }
    double hub_max() const { return hub_max_; }

private:
    double phase_ = 0.0;
    double hub_max_;
    // The current block's audio, made finite, and its angles reduced to [−π, π]; kept so
    // the hot path does not allocate.
    std::vector<double> nf_;
    std::vector<float> winkel_;
};

}  // namespace tolven::dsp
