#include "dsp/umtaster_breit.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>

// Every output is summed as on the narrow path: its even and its odd taps in two running sums,
// pair after pair in the order they meet the input, the two added at the end. A register holds
// both sums of two outputs; only which two outputs share a register differs.
namespace tolven::dsp::detail {
namespace {

// Periods computed together at most; their running sums fill the registers.
constexpr std::size_t MAX_PERIODEN = 5;

[[gnu::target("avx"), gnu::always_inline]] inline __m256d zwei_paare(const double* unten,
                                                                     const double* oben) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(unten)), _mm_loadu_pd(oben), 1);
}

// The two sums of outputs q and q2 in M periods, q2's window d samples after q's. Both read
// the same samples: at step i, q takes its taps i and i + 1 and q2 its taps i − d and
// i − d + 1, from `z2` moved back by d; the branches are padded with zeros on both sides for
// the steps where only one of them has taps. A register holds two periods of one phase, its
// taps broadcast; an odd last period takes q and q2 together. For an odd d, q2's even taps go
// to the odd lane and its odd taps to the even one: the two sums are the same and are added
// the same either way round.
//
// For float input only: a tap has at most 27 significant bits and a float 24, so every
// product is exact in double and the fused multiply-add rounds once, as the addition alone
// does on the narrow path. A zero tap adds nothing to a running sum, which starts at +0 and so
// never is −0.
template <std::size_t M>
[[gnu::target("avx,fma")]] void phasenpaar(const double* z, const double* z2, const double* x,
                                           std::size_t runter, std::size_t von, std::size_t bis,
                                           double* y, double* y2, std::size_t hoch) {
    constexpr std::size_t PAARE = M / 2;
    constexpr bool REST = M % 2 != 0;
    // Plain arrays: a library array would drop the register type's alignment attribute.
    __m256d s[PAARE + 1];
    __m256d s2[PAARE + 1];
#pragma GCC unroll 4
    for (std::size_t p = 0; p <= PAARE; ++p) {
        s[p] = _mm256_setzero_pd();
        s2[p] = _mm256_setzero_pd();
    }
#pragma GCC unroll 4
    for (std::size_t i = von; i < bis; i += 2) {
        const __m256d k = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(z + i));
        const __m256d k2 = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(z2 + i));
#pragma GCC unroll 4
        for (std::size_t p = 0; p < PAARE; ++p) {
            const std::size_t m = 2 * p;
            const __m256d v = zwei_paare(x + m * runter + i, x + (m + 1) * runter + i);
            s[p] = _mm256_fmadd_pd(k, v, s[p]);
            s2[p] = _mm256_fmadd_pd(k2, v, s2[p]);
        }
        if constexpr (REST) {
            const __m256d v =
                _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(x + (M - 1) * runter + i));
            s[PAARE] = _mm256_fmadd_pd(_mm256_blend_pd(k, k2, 0b1100), v, s[PAARE]);
        }
    }
#pragma GCC unroll 4
    for (std::size_t p = 0; p < PAARE; ++p) {
        // Period 2p of q and of q2, then period 2p + 1 of both.
        const __m256d w = _mm256_hadd_pd(s[p], s2[p]);
        const __m128d unten = _mm256_castpd256_pd128(w);
        const __m128d oben = _mm256_extractf128_pd(w, 1);
        _mm_storel_pd(y + 2 * p * hoch, unten);
        _mm_storeh_pd(y2 + 2 * p * hoch, unten);
        _mm_storel_pd(y + (2 * p + 1) * hoch, oben);
        _mm_storeh_pd(y2 + (2 * p + 1) * hoch, oben);
    }
    if constexpr (REST) {
        const __m256d w = _mm256_hadd_pd(s[PAARE], s[PAARE]);
        _mm_storel_pd(y + (M - 1) * hoch, _mm256_castpd256_pd128(w));
        _mm_storel_pd(y2 + (M - 1) * hoch, _mm256_extractf128_pd(w, 1));
    }
}

using Phasenpaar = void (*)(const double*, const double*, const double*, std::size_t, std::size_t,
                            std::size_t, double*, double*, std::size_t);
constexpr std::array<Phasenpaar, MAX_PERIODEN> PHASENPAARE{
    phasenpaar<1>, phasenpaar<2>, phasenpaar<3>, phasenpaar<4>, phasenpaar<5>};

// Up to four outputs of one window (N registers of two) in M periods, the window's samples
// broadcast to both outputs of a register. The lanes of a register: even and odd sum of one
// output, then of the other.
template <std::size_t M, std::size_t N>
[[gnu::target("avx")]] void fensterlauf(const double* taps, const double* x, std::size_t runter,
                                        std::size_t ab, std::size_t breite, double* y,
                                        std::size_t hoch, std::size_t zahl) {
    __m256d s[M][N];
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
#pragma GCC unroll 2
        for (std::size_t n = 0; n < N; ++n) {
            s[m][n] = _mm256_setzero_pd();
        }
    }
#pragma GCC unroll 4
    for (std::size_t i = 2 * ab; i < breite; i += 2) {
        __m256d k[N];
#pragma GCC unroll 2
        for (std::size_t n = 0; n < N; ++n) {
            k[n] = _mm256_loadu_pd(taps + 2 * n * breite + 2 * i);
        }
#pragma GCC unroll 8
        for (std::size_t m = 0; m < M; ++m) {
            const __m256d v =
                _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(x + m * runter + i));
#pragma GCC unroll 2
            for (std::size_t n = 0; n < N; ++n) {
                s[m][n] = _mm256_add_pd(s[m][n], _mm256_mul_pd(k[n], v));
            }
        }
    }
    // Two registers hold outputs (0, 2) and (1, 3): their sums come out in order, 0 1 2 3.
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
        double* ziel = y + m * hoch;
        if constexpr (N == 2) {
            const __m256d w = _mm256_hadd_pd(s[m][0], s[m][1]);
            if (zahl == 4) {
                _mm256_storeu_pd(ziel, w);
            } else {
                _mm_storeu_pd(ziel, _mm256_castpd256_pd128(w));
                _mm_storel_pd(ziel + 2, _mm256_extractf128_pd(w, 1));
            }
        } else {
            const __m256d w = _mm256_hadd_pd(s[m][0], s[m][0]);
            _mm_storel_pd(ziel, _mm256_castpd256_pd128(w));
            if (zahl == 2) {
                _mm_storel_pd(ziel + 1, _mm256_extractf128_pd(w, 1));
            }
        }
    }
}

using Fensterlauf = void (*)(const double*, const double*, std::size_t, std::size_t, std::size_t,
                             double*, std::size_t, std::size_t);
constexpr std::array<std::array<Fensterlauf, 2>, MAX_PERIODEN> FENSTERLAEUFE{{
    {fensterlauf<1, 1>, fensterlauf<1, 2>},
    {fensterlauf<2, 1>, fensterlauf<2, 2>},
    {fensterlauf<3, 1>, fensterlauf<3, 2>},
    {fensterlauf<4, 1>, fensterlauf<4, 2>},
    {fensterlauf<5, 1>, fensterlauf<5, 2>},
}};

}  // namespace

void gleiche_phase_fma(const Periodenlauf& l, const double* x, double* y) {
    const auto& aus = l.perioden.ausgaenge;
    const double* taps = l.perioden.gepolstert.data();
    for (std::size_t q = 0; q < l.hoch; q += 2) {
        const std::size_t q2 = std::min(q + 1, l.hoch - 1);
        const auto d = static_cast<std::size_t>(aus[q2].erst - aus[q].erst);
        // From the first pair where either has a tap to the last, in whole pairs.
        const std::size_t von = std::min(2 * aus[q].ab, (2 * aus[q2].ab + d) & ~std::size_t{1});
        const std::size_t bis = l.breite + d + d % 2;
        for (std::size_t m = 0; m < l.perioden.anzahl; m += MAX_PERIODEN) {
            const std::size_t zahl = std::min(MAX_PERIODEN, l.perioden.anzahl - m);
            PHASENPAARE[zahl - 1](taps + aus[q].taps, taps + aus[q2].taps - d,
                                  x + aus[q].erst + m * l.runter, l.runter, von, bis,
                                  y + q + m * l.hoch, y + q2 + m * l.hoch, l.hoch);
        }
    }
}

void gleiches_fenster_avx(const Periodenlauf& l, const double* x, double* y) {
    for (const auto& lauf : l.perioden.laeufe) {
        for (std::size_t m = 0; m < l.perioden.anzahl; m += MAX_PERIODEN) {
            const std::size_t zahl = std::min(MAX_PERIODEN, l.perioden.anzahl - m);
            FENSTERLAEUFE[zahl - 1][(lauf.zahl + 1) / 2 - 1](
                l.perioden.paare.data() + lauf.taps, x + lauf.erst + m * l.runter, l.runter,
                lauf.ab, l.breite, y + lauf.erster + m * l.hoch, l.hoch, lauf.zahl);
        }
    }
}

}  // namespace tolven::dsp::detail
