#pragma once

#include <cstddef>

#include "dsp/umtaster.hpp"

// The resampler's wide paths over whole periods; only called where the processor has them.
namespace tolven::dsp::detail {

struct Periodenlauf {
    const Umtaster::Plan::Perioden& perioden;
    std::size_t hoch;
    std::size_t runter;
    std::size_t breite;  // taps per branch
};

// Going down from floats: the outputs of each phase in all periods together, the phase's taps
// shared. Needs AVX and FMA.
void gleiche_phase_fma(const Periodenlauf& l, const double* x, double* y);
// Going up: the outputs that share a window together, its samples shared.
void gleiches_fenster_avx(const Periodenlauf& l, const double* x, double* y);

}  // namespace tolven::dsp::detail
