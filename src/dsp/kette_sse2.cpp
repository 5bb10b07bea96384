#include <cstddef>

#include "dsp/kette.hpp"
#include "dsp/kette_kern.hpp"

// The receive chain's kernel two doubles to a register: SSE2, which every x86-64 processor has.

namespace tolven::dsp {

using kern::lade;
using kern::Paar;

// Audio samples j … j + 7: channel filter, discriminator, noise band-pass, audio filter.
void Kette::_acht_sse2(std::size_t j, float* nf_hz) {
    std::array<const double*, DEZ_IQ> ph{};
    for (std::size_t p = 0; p < DEZ_IQ; ++p) {
        ph[p] = phasen_[p].data() + 2 * j;
    }
    Paar c0{}, c1{}, c2{}, c3{}, c4{}, c5{}, c6{}, c7{};
    const double* k = k_iq_paare_.data();
#pragma GCC unroll 48
    for (std::size_t t = 0; t < TAPS_IQ; ++t) {
        const Paar kk = lade(k + 2 * t);
        const double* x = ph[t % DEZ_IQ] + 2 * (t / DEZ_IQ);
        c0 += kk * lade(x);
        c1 += kk * lade(x + 2);
        c2 += kk * lade(x + 4);
        c3 += kk * lade(x + 6);
        c4 += kk * lade(x + 8);
        c5 += kk * lade(x + 10);
        c6 += kk * lade(x + 12);
        c7 += kk * lade(x + 14);
    }
    double* d = disk_.data() + kern::REST_NF + j;
    kern::unterscheiden({c0, c1, c2, c3, c4, c5, c6, c7}, vorher_, d);

    // One band-pass step between every eight taps of the audio filter lets the two overlap.
    kern::Rauschschritt bp(bp_, bp_z_, rausch_summe_);
    const double* v = disk_.data() + j;
    Paar s0{}, s1{}, s2{}, s3{};
    const double* kn = k_nf_paare_.data();
#pragma GCC unroll 8
    for (std::size_t r = 0; r < 8; ++r) {
#pragma GCC unroll 8
        for (std::size_t t = 8 * r; t < 8 * r + 8; ++t) {
            const Paar kk = lade(kn + 2 * t);
            s0 += kk * lade(v + t);
            s1 += kk * lade(v + t + 2);
            s2 += kk * lade(v + t + 4);
            s3 += kk * lade(v + t + 6);
        }
        bp(d[r]);
    }
    kern::ausgeben(std::array<Paar, 4>{s0, s1, s2, s3}, nf_hz + j, hub_summe_);
    bp_z_ = {bp.z0, bp.z1};
    rausch_summe_ = bp.summe;
}

}  // namespace tolven::dsp
