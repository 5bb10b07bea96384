#pragma once

// What the receive chain's kernels share: the register types, the loads, the discriminator and
// the noise band-pass step. Only kette*.cpp include it. Everything here is inlined into the
// kernel that uses it, so an AVX kernel gets it built for AVX and the SSE2 one without.

#include <emmintrin.h>
#include <sleef.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <numbers>

#include "dsp/filter.hpp"
#include "dsp/konstanten.hpp"

namespace tolven::dsp::kern {

static_assert(DEZ_IQ == 4, "the channel filter is split into four phases");
static_assert(TAPS_NF == 64, "one band-pass step between every eight taps of the audio filter");

constexpr std::size_t REST_NF = TAPS_NF - 1;

// Two doubles, one SSE2 register: either both parts of one complex sample or two
// neighbouring real samples.
using Paar = double __attribute__((vector_size(2 * sizeof(double))));

[[gnu::always_inline]] inline Paar lade(const double* p) {
    Paar v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The discriminator's angle in (−π, π] as a float, from the C library's atan2 in double.
// atan2 may say −π for a product on the negative real axis.
inline float winkel_genau(double y, double x) {
    double w = std::atan2(y, x);
    if (w <= -std::numbers::pi) {
        w = std::numbers::pi;
    }
    return static_cast<float>(w);
}

inline Paar winkel_paar(Paar y, Paar x) {
    __m128d yy;
    __m128d xx;
    std::memcpy(&yy, &y, sizeof yy);
    std::memcpy(&xx, &x, sizeof xx);
    const __m128d w = Sleef_atan2d2_u35(yy, xx);
    Paar v;
    std::memcpy(&v, &w, sizeof v);
    return v;
}

// SLEEF's vectorised atan2 is within 3.5 ulp of the true angle, the C library's within a few
// ulp more at most; wherever every value within 16 ulp of SLEEF's rounds to one float, that
// float is what the C library's value gives too. Otherwise (about one sample in ten
// million, and at 0 and near −π) the C library decides, so the bits are always the same.
inline float winkel_float(double w_schnell, double y, double x) {
    const double betrag = std::abs(w_schnell);
    const double spanne = betrag * 0x1p-48;
    const auto f = static_cast<float>(w_schnell);
    if (betrag > 0x1p-900 && w_schnell > -3.0 && static_cast<float>(w_schnell - spanne) == f &&
        static_cast<float>(w_schnell + spanne) == f) {
        return f;
    }
    return winkel_genau(y, x);
}

// Discriminator for eight channel-filter outputs: the angle of each sample times the conjugate
// of the one before, two at a time, into d[0] … d[7]. The product is written out as the complex
// multiplication computes it for finite numbers, so its bits are the same.
[[gnu::always_inline]] inline void unterscheiden(const std::array<Paar, 8>& c,
                                                 std::complex<double>& vorher, double* d) {
    std::array<double, 9> re{};
    std::array<double, 9> im{};
    re[0] = vorher.real();
    im[0] = vorher.imag();
    for (std::size_t r = 0; r < 8; ++r) {
        re[r + 1] = c[r][0];
        im[r + 1] = c[r][1];
    }
    for (std::size_t r = 0; r < 8; r += 2) {
        const Paar a{re[r + 1], re[r + 2]};
        const Paar b{im[r + 1], im[r + 2]};
        const Paar pc{re[r], re[r + 1]};
        const Paar pd{im[r], im[r + 1]};
        const Paar p_re = a * pc + b * pd;
        const Paar p_im = b * pc - a * pd;
        const Paar w = winkel_paar(p_im, p_re);
        d[r] = winkel_float(w[0], p_im[0], p_re[0]);
        d[r + 1] = winkel_float(w[1], p_im[1], p_re[1]);
    }
    vorher = {re[8], im[8]};
}

// The noise band-pass (transposed direct form II) in locals, so its chain of dependent steps
// stays in registers beside the audio filter's sums.
struct Rauschschritt {
    double b0, b1, b2, a1, a2;
    double z0, z1;
    double summe;

    Rauschschritt(const Biquad& bp, const std::array<double, 2>& z, double s)
        : b0(bp.b[0]),
          b1(bp.b[1]),
          b2(bp.b[2]),
          a1(bp.a[1]),
          a2(bp.a[2]),
          z0(z[0]),
          z1(z[1]),
          summe(s) {}

    [[gnu::always_inline]] void operator()(double d) {
        const double xb = d * K_HZ;
        const double y = b0 * xb + z0;
        z0 = b1 * xb - a1 * y + z1;
        z1 = b2 * xb - a2 * y;
        summe += y * y;
    }
};

// The audio filter's eight sums as hertz of deviation; taken from the registers lane by lane,
// as copying them out into one array first makes the compiler spill the filters' sums.
template <class Register, std::size_t N>
[[gnu::always_inline]] inline void ausgeben(const std::array<Register, N>& s, float* nf_hz,
                                            double& hub_summe) {
    constexpr std::size_t JE = sizeof(Register) / sizeof(double);
    static_assert(N * JE == 8);
    for (std::size_t r = 0; r < 8; ++r) {
        const float nf = static_cast<float>(static_cast<float>(s[r / JE][r % JE]) * K_HZ);
        nf_hz[r] = nf;
        hub_summe += static_cast<double>(nf) * static_cast<double>(nf);
    }
}

}  // namespace tolven::dsp::kern
