#include <cstddef>
#include <cstring>

#include "dsp/kette.hpp"
#include "dsp/kette_kern.hpp"

// The receive chain's kernel four doubles to a register: AVX, taken only where the processor
// has it. The file is built like every other; the kernel alone carries the AVX target, so
// nothing shared with the SSE2 path is ever emitted with AVX instructions.

namespace tolven::dsp {

namespace {

using kern::Paar;

// Two complex samples or four real ones, so one instruction serves two or four outputs with
// the same arithmetic in each lane. Only ever inlined into the AVX kernel: no such value is
// passed in a call, whose ABI the compiler warns would differ without AVX.
#pragma GCC diagnostic ignored "-Wpsabi"
using Vier = double __attribute__((vector_size(4 * sizeof(double))));

[[gnu::always_inline]] inline Vier lade4(const double* p) {
    Vier v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The lower and the upper two lanes.
[[gnu::always_inline]] inline Paar unten(Vier v) { return __builtin_shufflevector(v, v, 0, 1); }
[[gnu::always_inline]] inline Paar oben(Vier v) { return __builtin_shufflevector(v, v, 2, 3); }

}  // namespace

// Audio samples j … j + 7: channel filter, discriminator, noise band-pass, audio filter.
void Kette::_acht_avx(std::size_t j, float* nf_hz) {
    std::array<const double*, DEZ_IQ> ph{};
    for (std::size_t p = 0; p < DEZ_IQ; ++p) {
        ph[p] = phasen_[p].data() + 2 * j;
    }
    Vier c0{}, c1{}, c2{}, c3{};
    const double* k = k_iq_vier_.data();
#pragma GCC unroll 48
    for (std::size_t t = 0; t < TAPS_IQ; ++t) {
        const Vier kk = lade4(k + 4 * t);
        const double* x = ph[t % DEZ_IQ] + 2 * (t / DEZ_IQ);
        c0 += kk * lade4(x);
        c1 += kk * lade4(x + 4);
        c2 += kk * lade4(x + 8);
        c3 += kk * lade4(x + 12);
    }
    double* d = disk_.data() + kern::REST_NF + j;
    kern::unterscheiden(
        {unten(c0), oben(c0), unten(c1), oben(c1), unten(c2), oben(c2), unten(c3), oben(c3)},
        vorher_, d);

    // One band-pass step between every eight taps of the audio filter lets the two overlap.
    kern::Rauschschritt bp(bp_, bp_z_, rausch_summe_);
    const double* v = disk_.data() + j;
    Vier s0{}, s1{};
    const double* kn = k_nf_vier_.data();
#pragma GCC unroll 8
    for (std::size_t r = 0; r < 8; ++r) {
#pragma GCC unroll 8
        for (std::size_t t = 8 * r; t < 8 * r + 8; ++t) {
            const Vier kk = lade4(kn + 4 * t);
            s0 += kk * lade4(v + t);
            s1 += kk * lade4(v + t + 4);
        }
        bp(d[r]);
    }
    kern::ausgeben(std::array<Vier, 2>{s0, s1}, nf_hz + j, hub_summe_);
    bp_z_ = {bp.z0, bp.z1};
    rausch_summe_ = bp.summe;
}

}  // namespace tolven::dsp
