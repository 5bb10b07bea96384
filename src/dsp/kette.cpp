#include "dsp/kette.hpp"

#include <emmintrin.h>
#include <sleef.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "dsp/konstanten.hpp"

namespace tolven::dsp {

namespace {

static_assert(DEZ_IQ == 4, "the channel filter is split into four phases");
static_assert(TAPS_NF == 64, "one band-pass step between every eight taps of the audio filter");

constexpr double RAUSCH_GUETE = 3.0;
constexpr std::size_t REST_NF = TAPS_NF - 1;
constexpr std::size_t STUECK_IQ = 2048;
static_assert(STUECK_IQ % DEZ_IQ == 0);

// Two doubles, one SSE2 register: either both parts of one complex sample or two
// neighbouring real samples.
using Paar = double __attribute__((vector_size(2 * sizeof(double))));

Paar lade(const double* p) {
    Paar v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four doubles, one AVX register: two complex samples or four real ones, so one instruction
// serves two or four outputs with the same arithmetic in each lane. Code that uses it is only
// ever inlined into functions built for AVX: no such value is passed in a call, whose ABI the
// compiler warns would differ without AVX.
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

// Each tap `mal` times, in reverse order: the kernel as it meets the window, oldest sample
// first.
std::vector<double> vervielfacht(const std::vector<double>& k, std::size_t mal) {
    std::vector<double> p;
    for (auto it = k.rbegin(); it != k.rend(); ++it) {
        p.insert(p.end(), mal, *it);
    }
    return p;
}

// The discriminator's angle in (−π, π] as a float, from the C library's atan2 in double.
// atan2 may say −π for a product on the negative real axis.
float winkel_genau(double y, double x) {
    double w = std::atan2(y, x);
    if (w <= -std::numbers::pi) {
        w = std::numbers::pi;
    }
    return static_cast<float>(w);
}

Paar winkel_paar(Paar y, Paar x) {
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
float winkel_float(double w_schnell, double y, double x) {
    const double betrag = std::abs(w_schnell);
    const double spanne = betrag * 0x1p-48;
    const auto f = static_cast<float>(w_schnell);
    if (betrag > 0x1p-900 && w_schnell > -3.0 && static_cast<float>(w_schnell - spanne) == f &&
        static_cast<float>(w_schnell + spanne) == f) {
        return f;
    }
    return winkel_genau(y, x);
}

}  // namespace

Kette::Kette(Befehlssatz befehlssatz)
    : befehlssatz_(befehlssatz),
      k_iq_(tiefpass(TAPS_IQ, KANTE_IQ_HZ, SR_HZ)),
      k_nf_(tiefpass(TAPS_NF, KANTE_NF_HZ, SR_NF)),
      f_rausch_(std::min(2.0 * KANTE_NF_HZ, 0.4 * SR_NF)),
      bp_(bandpass_biquad(f_rausch_, SR_NF, RAUSCH_GUETE)),
      rest_iq_(TAPS_IQ - 1),
      k_iq_paare_(vervielfacht(k_iq_, 2)),
      k_nf_paare_(vervielfacht(k_nf_, 2)),
      k_iq_vier_(vervielfacht(k_iq_, 4)),
      k_nf_vier_(vervielfacht(k_nf_, 4)),
      disk_(REST_NF, 0.0) {}

// Every output sums its taps one after the other from 0.0, in the order the kernel meets the
// window, whichever way it is computed: eight outputs at a time keep their running sums in
// registers across all taps, and the tail of a block takes them one by one. So the bits do
// not depend on block lengths or on how many outputs were computed together.
Kette::Ergebnis Kette::verarbeiten(std::span<const std::complex<float>> iq) {
    Ergebnis e;
    if (iq.empty()) {
        return e;
    }
    const std::size_t n = (iq.size() + DEZ_IQ - 1) / DEZ_IQ;
    e.nf_hz.resize(n);
    rausch_summe_ = 0.0;
    hub_summe_ = 0.0;
    // Pieces whose multiple of DEZ_IQ keeps the decimation phase give the bits of one run;
    // small ones keep the working buffers in the first-level cache.
    for (std::size_t von = 0; von < iq.size(); von += STUECK_IQ) {
        const std::size_t laenge = std::min(STUECK_IQ, iq.size() - von);
        _stueck(iq.subspan(von, laenge), e.nf_hz.data() + von / DEZ_IQ);
    }
    e.rausch_hz = std::sqrt(rausch_summe_ / static_cast<double>(n));
    e.hub_hz = std::sqrt(hub_summe_ / static_cast<double>(n));
    return e;
}

void Kette::_stueck(std::span<const std::complex<float>> iq, float* nf) {
    _zerlegen(iq);
    const std::size_t n = (iq.size() + DEZ_IQ - 1) / DEZ_IQ;
    disk_.resize(REST_NF + n);
    std::size_t j = 0;
    if (befehlssatz_ != Befehlssatz::sse2) {
        for (; j + 8 <= n; j += 8) {
            _acht_avx(j, nf);
        }
    } else {
        for (; j + 8 <= n; j += 8) {
            _acht_sse2(j, nf);
        }
    }
    for (; j < n; ++j) {
        _eins(j, nf);
    }
    // The discriminator samples the next piece's audio filter still needs.
    std::copy(disk_.end() - static_cast<std::ptrdiff_t>(REST_NF), disk_.end(), disk_.begin());
}

// The carried IQ samples and the block joined, split so that sample 4j + t of the joined
// sequence is sample j + t/4 of phase t%4: contiguous for every tap. A sample that is no
// number would poison the filter tails and the band-pass state for the rest of the chain's
// life; it is taken as 0 so the chain recovers at once. The split looks for one on the way
// and is done again on a cleaned copy in the rare block that has one.
void Kette::_zerlegen(std::span<const std::complex<float>> iq) {
    if (!_aufteilen(iq)) {
        sauber_.assign(iq.begin(), iq.end());
        for (std::complex<float>& x : sauber_) {
            if (!(std::isfinite(x.real()) && std::isfinite(x.imag()))) {
                x = {};
            }
        }
        iq = sauber_;
        _aufteilen(iq);
    }
    const std::size_t rest = rest_iq_.size();
    if (iq.size() >= rest) {
        std::copy(iq.end() - static_cast<std::ptrdiff_t>(rest), iq.end(), rest_iq_.begin());
    } else {
        std::copy(rest_iq_.begin() + static_cast<std::ptrdiff_t>(iq.size()), rest_iq_.end(),
                  rest_iq_.begin());
        std::copy(iq.begin(), iq.end(), rest_iq_.end() - static_cast<std::ptrdiff_t>(iq.size()));
    }
}

// False if the block holds a sample that is not finite (all exponent bits set).
bool Kette::_aufteilen(std::span<const std::complex<float>> iq) {
    const std::size_t rest = rest_iq_.size();
    const std::size_t gesamt = rest + iq.size();
    const std::size_t je_phase = (gesamt + DEZ_IQ - 1) / DEZ_IQ;
    for (auto& ph : phasen_) {
        ph.resize(2 * je_phase);
    }
    std::array<double*, DEZ_IQ> ziel{};
    for (std::size_t p = 0; p < DEZ_IQ; ++p) {
        ziel[p] = phasen_[p].data();
    }
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    __m128i schlecht = _mm_setzero_si128();
    auto pruefen = [&](__m128 v) {
        const __m128i e = _mm_and_si128(_mm_castps_si128(v), exponent);
        schlecht = _mm_or_si128(schlecht, _mm_cmpeq_epi32(e, exponent));
    };
    // Sample i of the joined sequence; past the end it is read by no output that is kept.
    auto einzeln = [&](std::size_t i) {
        const std::complex<float> x = i < rest     ? rest_iq_[i]
                                      : i < gesamt ? iq[i - rest]
                                                   : std::complex<float>{};
        const __m128 v = _mm_setr_ps(x.real(), x.imag(), 0.0f, 0.0f);
        pruefen(v);
        _mm_storeu_pd(ziel[i % DEZ_IQ] + 2 * (i / DEZ_IQ), _mm_cvtps_pd(v));
    };
    const std::size_t erst = (rest + DEZ_IQ - 1) / DEZ_IQ;
    const std::size_t bis = std::max(erst, gesamt / DEZ_IQ);
    for (std::size_t i = 0; i < DEZ_IQ * erst; ++i) {
        einzeln(i);
    }
    const float* q = reinterpret_cast<const float*>(iq.data()) - 2 * rest;
    for (std::size_t j = erst; j < bis; ++j) {
        // A fresh block is usually not in the cache yet; asking for it well ahead pays.
        _mm_prefetch(reinterpret_cast<const char*>(q + 8 * j + 256), _MM_HINT_T0);
        const __m128 v01 = _mm_loadu_ps(q + 8 * j);
        const __m128 v23 = _mm_loadu_ps(q + 8 * j + 4);
        pruefen(v01);
        pruefen(v23);
        _mm_storeu_pd(ziel[0] + 2 * j, _mm_cvtps_pd(v01));
        _mm_storeu_pd(ziel[1] + 2 * j, _mm_cvtps_pd(_mm_movehl_ps(v01, v01)));
        _mm_storeu_pd(ziel[2] + 2 * j, _mm_cvtps_pd(v23));
        _mm_storeu_pd(ziel[3] + 2 * j, _mm_cvtps_pd(_mm_movehl_ps(v23, v23)));
    }
    for (std::size_t i = DEZ_IQ * bis; i < DEZ_IQ * je_phase; ++i) {
        einzeln(i);
    }
    return _mm_movemask_epi8(schlecht) == 0;
}

// Audio samples j … j + 7: channel filter, discriminator, noise band-pass, audio filter; with
// AVX (BREIT) two or four outputs to a register, with SSE2 two.
template <bool BREIT>
[[gnu::always_inline]] inline void Kette::_acht(std::size_t j, float* nf_hz) {
    std::array<const double*, DEZ_IQ> ph{};
    for (std::size_t p = 0; p < DEZ_IQ; ++p) {
        ph[p] = phasen_[p].data() + 2 * j;
    }
    const std::array<Paar, 8> c = [&]() -> std::array<Paar, 8> {
        if constexpr (BREIT) {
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
            return {unten(c0), oben(c0), unten(c1), oben(c1),
                    unten(c2), oben(c2), unten(c3), oben(c3)};
        } else {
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
            return {c0, c1, c2, c3, c4, c5, c6, c7};
        }
    }();

    // Discriminator: the angle of each sample times the conjugate of the one before, two at a
    // time. The product is written out as the complex multiplication computes it for finite
    // numbers, so its bits are the same.
    std::array<double, 9> re{};
    std::array<double, 9> im{};
    re[0] = vorher_.real();
    im[0] = vorher_.imag();
    for (std::size_t r = 0; r < 8; ++r) {
        re[r + 1] = c[r][0];
        im[r + 1] = c[r][1];
    }
    double* d = disk_.data() + REST_NF + j;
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
    vorher_ = {re[8], im[8]};

    // The noise band-pass (transposed direct form II) is one long chain of dependent steps;
    // one step between every eight taps of the audio filter lets the two overlap.
    const auto& [b0, b1, b2] = bp_.b;
    const double a1 = bp_.a[1];
    const double a2 = bp_.a[2];
    double z0 = bp_z_[0];
    double z1 = bp_z_[1];
    double rausch = rausch_summe_;
    const double* v = disk_.data() + j;
    // The audio filter's sums as hertz of deviation; taken from the registers lane by lane, as
    // copying them out into one array first makes the compiler spill the filters' sums.
    auto ausgeben = [&](const auto& s) {
        constexpr std::size_t JE = sizeof(s[0]) / sizeof(double);
        for (std::size_t r = 0; r < 8; ++r) {
            const float nf = static_cast<float>(static_cast<float>(s[r / JE][r % JE]) * K_HZ);
            nf_hz[j + r] = nf;
            hub_summe_ += static_cast<double>(nf) * static_cast<double>(nf);
        }
    };
    if constexpr (BREIT) {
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
            const double xb = d[r] * K_HZ;
            const double y = b0 * xb + z0;
            z0 = b1 * xb - a1 * y + z1;
            z1 = b2 * xb - a2 * y;
            rausch += y * y;
        }
        ausgeben(std::array<Vier, 2>{s0, s1});
    } else {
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
            const double xb = d[r] * K_HZ;
            const double y = b0 * xb + z0;
            z0 = b1 * xb - a1 * y + z1;
            z1 = b2 * xb - a2 * y;
            rausch += y * y;
        }
        ausgeben(std::array<Paar, 4>{s0, s1, s2, s3});
    }
    bp_z_ = {z0, z1};
    rausch_summe_ = rausch;
}

void Kette::_acht_sse2(std::size_t j, float* nf_hz) { _acht<false>(j, nf_hz); }

void Kette::_acht_avx(std::size_t j, float* nf_hz) { _acht<true>(j, nf_hz); }

// The same for audio sample j alone.
void Kette::_eins(std::size_t j, float* nf_hz) {
    Paar c{};
    for (std::size_t t = 0; t < TAPS_IQ; ++t) {
        c += lade(k_iq_paare_.data() + 2 * t) *
             lade(phasen_[t % DEZ_IQ].data() + 2 * (j + t / DEZ_IQ));
    }
    const std::complex<double> x{c[0], c[1]};
    const std::complex<double> prod = x * std::conj(vorher_);
    const float w = winkel_genau(prod.imag(), prod.real());
    disk_[REST_NF + j] = w;
    vorher_ = x;
    const double xb = static_cast<double>(w) * K_HZ;
    const double y = bp_.b[0] * xb + bp_z_[0];
    bp_z_ = {bp_.b[1] * xb - bp_.a[1] * y + bp_z_[1], bp_.b[2] * xb - bp_.a[2] * y};
    rausch_summe_ += y * y;

    double s = 0.0;
    for (std::size_t t = 0; t < TAPS_NF; ++t) {
        s += k_nf_paare_[2 * t] * disk_[j + t];
    }
    const float nf = static_cast<float>(static_cast<float>(s) * K_HZ);
    nf_hz[j] = nf;
    hub_summe_ += static_cast<double>(nf) * static_cast<double>(nf);
}

}  // namespace tolven::dsp
