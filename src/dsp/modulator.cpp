#include "dsp/modulator.hpp"

#include <emmintrin.h>
#include <sleef.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tolven::dsp {

namespace {

constexpr double ZWEI_PI = 2.0 * std::numbers::pi;
// Samples per pass; the working arrays of a pass stay in the first-level cache.
constexpr std::size_t STUECK = 512;

// Deviation is limited, not rejected: an infinite sample stands for the limit, a NaN for no
// deviation at all. Finite samples stay as they are and are clipped after interpolation.
double begrenzt(float x, double hub_max) {
    if (std::isnan(x)) {
        return 0.0;
    }
    if (std::isinf(x)) {
        return x > 0.0f ? hub_max : -hub_max;
    }
    return x;
}

// e^{jw} for four angles at a time, from SLEEF's SSE2 single-precision sincos without fused
// multiply-adds (3.5 ulp: within 2.1e-7 of the true value, the same bits on every machine).
void sincos_einheit(std::span<const float> w, std::span<std::complex<float>> iq) {
    const std::size_t n = iq.size();
    for (std::size_t k = 0; k < n; k += 4) {
        const Sleef___m128_2 sc = Sleef_cinz_sincosf4_u35sse2(_mm_loadu_ps(w.data() + k));
        const __m128 unten = _mm_unpacklo_ps(sc.y, sc.x);
        const __m128 oben = _mm_unpackhi_ps(sc.y, sc.x);
        auto* z = reinterpret_cast<float*>(iq.data() + k);
        if (k + 4 <= n) {
            _mm_storeu_ps(z, unten);
            _mm_storeu_ps(z + 4, oben);
        } else {
            alignas(16) std::array<float, 8> rest{};
            _mm_store_ps(rest.data(), unten);
            _mm_store_ps(rest.data() + 4, oben);
            std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(2 * (n - k)), z);
        }
    }
}

}  // namespace

Modulator::Modulator(double hub_max) : hub_max_(hub_max) {
    // A negative limit would invert the clipping range.
    if (!(hub_max >= 0.0)) {
        throw std::invalid_argument("Hubgrenze darf nicht negativ sein");
    }
}

// Output k lies at input position k·(n−1)/(laenge−1); that product is exact in double, so
// the last point lands exactly on the last sample. The phase is summed in double step by step
// and carried modulo 2π in double: only the sine and cosine are taken in single precision,
// so nothing drifts however long the signal.
std::vector<std::complex<float>> Modulator::operator()(std::span<const float> nf_hz,
                                                       std::size_t laenge) {
    std::vector<std::complex<float>> iq(laenge);
    if (laenge == 0) {
        return iq;
    }
    // No audio is no deviation; one repeated sample past the end lets the last point
    // interpolate like every other.
    const std::size_t n = nf_hz.size();
    nf_.resize(std::max<std::size_t>(n, 1) + 1);
    for (std::size_t i = 0; i < n; ++i) {
        nf_[i] = begrenzt(nf_hz[i], hub_max_);
    }
    if (n == 0) {
        nf_[0] = 0.0;
    }
    nf_.back() = nf_[nf_.size() - 2];
    const double zaehler = n > 1 ? static_cast<double>(n - 1) : 0.0;
    const double nenner = laenge > 1 ? static_cast<double>(laenge - 1) : 1.0;

    winkel_.resize((laenge + 3) / 4 * 4);
    std::array<double, STUECK> schritt{};
    double schritte = 0.0;
    double phi = phase_;
    for (std::size_t k0 = 0; k0 < laenge; k0 += STUECK) {
        const std::size_t m = std::min(STUECK, laenge - k0);
        for (std::size_t r = 0; r < m; ++r) {
            const double pos = static_cast<double>(k0 + r) * zaehler / nenner;
            const auto i = static_cast<std::size_t>(pos);
            const double a = nf_[i];
            schritt[r] = (nf_[i + 1] - a) * (pos - static_cast<double>(i)) + a;
        }
        for (std::size_t r = 0; r < m; ++r) {
            schritt[r] = ZWEI_PI * std::clamp(schritt[r], -hub_max_, hub_max_) / SR_HZ;
        }
        for (std::size_t r = 0; r < m; ++r) {
            schritte += schritt[r];
            schritt[r] = phase_ + schritte;
        }
        // Into [−π, π] before single precision, where a float is within 1.2e-7 rad of it.
        // Adding and taking away 1.5·2^52 rounds to the nearest whole turn.
        for (std::size_t r = 0; r < m; ++r) {
            const double runden = 0x1.8p52;
            const double umdrehungen = (schritt[r] * (1.0 / ZWEI_PI) + runden) - runden;
            winkel_[k0 + r] = static_cast<float>(schritt[r] - umdrehungen * ZWEI_PI);
        }
        phi = schritt[m - 1];
    }
    std::fill(winkel_.begin() + static_cast<std::ptrdiff_t>(laenge), winkel_.end(), 0.0f);
    sincos_einheit(winkel_, iq);
    double rest = std::fmod(phi, ZWEI_PI);
    if (rest < 0.0) {
        rest += ZWEI_PI;
    }
    phase_ = rest < ZWEI_PI ? rest : 0.0;
    return iq;
}

}  // namespace tolven::dsp
