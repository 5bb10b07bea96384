#include "dsp/kette.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/kette_kern.hpp"
#include "dsp/konstanten.hpp"

namespace tolven::dsp {

namespace {

using kern::lade;
using kern::Paar;
using kern::REST_NF;

constexpr double RAUSCH_GUETE = 3.0;
constexpr std::size_t STUECK_IQ = 2048;
static_assert(STUECK_IQ % DEZ_IQ == 0);

// Each tap `mal` times, in reverse order: the kernel as it meets the window, oldest sample
// first.
std::vector<double> vervielfacht(const std::vector<double>& k, std::size_t mal) {
    std::vector<double> p;
    for (auto it = k.rbegin(); it != k.rend(); ++it) {
        p.insert(p.end(), mal, *it);
    }
    return p;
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
    // The one place that picks the kernel; each lives in its own file.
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

// The same for audio sample j alone.
void Kette::_eins(std::size_t j, float* nf_hz) {
    Paar c{};
    for (std::size_t t = 0; t < TAPS_IQ; ++t) {
        c += lade(k_iq_paare_.data() + 2 * t) *
             lade(phasen_[t % DEZ_IQ].data() + 2 * (j + t / DEZ_IQ));
    }
    const std::complex<double> x{c[0], c[1]};
    const std::complex<double> prod = x * std::conj(vorher_);
    const float w = kern::winkel_genau(prod.imag(), prod.real());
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
