/*
 * Checks the windowed-sinc low-pass `tiefpass` and the band-pass `bandpass_biquad` against their
 * frequency responses and against coefficients worked out by hand. Two `antwort` overloads
 * evaluate a response at one frequency: one for a tap vector, one for a biquad's difference
 * equation. Parametrised cases check symmetry, unit gain at 0 Hz and stop-band depth for several
 * lengths and rates. Fixed cases pin exact values for tiny lengths, the empty and one-tap edges,
 * and the biquad's 0 dB peak at its centre.
 */
#include "dsp/filter.hpp"
#include "hilfen/fallname.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <complex>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace tolven::dsp {
namespace {

constexpr double PI = std::numbers::pi;

// Sums h[t]·e^{−j2πft/rate} over all taps, so at f = 0 the result is simply the sum of the taps.
std::complex<double> antwort(const std::vector<double>& h, double f, double rate) {
    std::complex<double> s = 0.0;
    for (std::size_t t = 0; t < h.size(); ++t) {
        s += h[t] * std::polar(1.0, -2.0 * PI * f / rate * static_cast<double>(t));
    }
    return s;
}

// Evaluates (b0 + b1·z⁻¹ + b2·z⁻²)/(a0 + a1·z⁻¹ + a2·z⁻²) at z⁻¹ = e^{−j2πf/fs}; a[0] is kept in
// the denominator, so the coefficients need not be normalised.
std::complex<double> antwort(const Biquad& bq, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * PI * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return (bq.b[0] + bq.b[1] * z1 + bq.b[2] * z2) / (bq.a[0] + bq.a[1] * z1 + bq.a[2] * z2);
}

struct TiefpassFall {
    std::size_t n;
    double kante;
    double rate;
    // Lets gtest print a failing case readably instead of as raw bytes.
    friend std::ostream& operator<<(std::ostream& o, const TiefpassFall& f) {
        return o << f.n << " Taps, Kante " << f.kante << " bei " << f.rate;
    }
};

class TiefpassForm : public testing::TestWithParam<TiefpassFall> {};

TEST_P(TiefpassForm, SymmetrischMitSummeEinsUndSperrtHoheFrequenzen) {
    const auto [n, kante, rate] = GetParam();
    const std::vector<double> h = tiefpass(n, kante, rate);
    ASSERT_EQ(h.size(), n);
    const double groesster = *std::max_element(h.begin(), h.end());
    for (std::size_t t = 0; t < n; ++t) {
        // The window's cosine is evaluated at mirrored angles, which may round apart by an ulp.
        EXPECT_NEAR(h[t], h[n - 1 - t], 1e-15 * groesster) << "t=" << t;
    }
    // Taps summing to 1 give a gain of exactly 1 at 0 Hz, which the next line checks through the
    // response.
    EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-15);
    EXPECT_NEAR(std::abs(antwort(h, 0.0, rate)), 1.0, 1e-15);
    EXPECT_LT(std::abs(antwort(h, kante, rate)), 1.0);
    // At 0.45 of the rate, just under Nyquist, the response must be below 1 % (−40 dB).
    EXPECT_LT(std::abs(antwort(h, 0.45 * rate, rate)), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Faelle, TiefpassForm,
                         testing::Values(TiefpassFall{48, 9000.0, 521000.0}, TiefpassFall{64, 3400.0, 130250.0},
                                         TiefpassFall{7, 1000.0, 8000.0}, TiefpassFall{31, 2000.0, 16000.0}),
                         [](const testing::TestParamInfo<TiefpassFall>& info) {
                             const auto& f = info.param;
                             // Builds each case's test name from its tap count, edge and rate.
                             return "taps_" + std::to_string(f.n) + "_kante_" + hilfen::zahl_im_namen(f.kante) +
                                    "_hz_bei_" + hilfen::zahl_im_namen(f.rate) + "_hz";
                         });

TEST(Tiefpass, KanalfilterSperrtDenNachbarkanal) {
    const std::vector<double> h = tiefpass(48, 9000.0, 521000.0);
    // At 521 kHz with a 9 kHz edge, 60 kHz away must already be down by more than 40 dB.
    EXPECT_LT(std::abs(antwort(h, 60000.0, 521000.0)), 0.01);
}

TEST(Tiefpass, KleineFaelleVonHandGerechnet) {
    // n = 3, fc = 1/4: ideal (1/π, 1/2, 1/π), Hamming window (0.08, 1, 0.08); the centre is 2·fc.
    const double rand3 = 0.08 / PI;
    const double summe3 = 0.5 + 2.0 * rand3;
    const std::vector<double> h3 = tiefpass(3, 2000.0, 8000.0);
    ASSERT_EQ(h3.size(), 3u);
    EXPECT_DOUBLE_EQ(h3[0], rand3 / summe3);
    EXPECT_DOUBLE_EQ(h3[1], 0.5 / summe3);
    EXPECT_DOUBLE_EQ(h3[2], rand3 / summe3);

    // n = 4, fc = 1/8: m = ±1/2, ±3/2, window (0.08, 0.77, 0.77, 0.08).
    const double innen = std::sin(PI / 8.0) / (PI / 2.0) * 0.77;
    // Each tap is sin(2π·fc·m)/(π·m) times its window value, with m = 3/2 for the outer pair and m
    // = 1/2 for the inner pair.
    const double aussen = std::sin(3.0 * PI / 8.0) / (1.5 * PI) * 0.08;
    const double summe4 = 2.0 * (innen + aussen);
    const std::vector<double> h4 = tiefpass(4, 1000.0, 8000.0);
    ASSERT_EQ(h4.size(), 4u);
    EXPECT_DOUBLE_EQ(h4[0], aussen / summe4);
    EXPECT_DOUBLE_EQ(h4[1], innen / summe4);
    EXPECT_DOUBLE_EQ(h4[2], innen / summe4);
    EXPECT_DOUBLE_EQ(h4[3], aussen / summe4);
}

TEST(Tiefpass, RandfaelleDerLaenge) {
    // Length 0 yields no taps, and length 1 yields the single tap 1 after normalising; a zero rate
    // is rejected with invalid_argument.
    EXPECT_TRUE(tiefpass(0, 1000.0, 8000.0).empty());
    EXPECT_EQ(tiefpass(1, 1000.0, 8000.0), std::vector<double>{1.0});
    EXPECT_THROW(tiefpass(8, 1000.0, 0.0), std::invalid_argument);
}

TEST(BandpassBiquad, KochbuchKoeffizienten) {
    // f0 = fs/4 puts ω at π/2: α = 1/(2q), cos ω = 0.
    const Biquad bq = bandpass_biquad(2000.0, 8000.0, 1.0);
    // With ω = π/2 and q = 1, α = sin ω/(2q) = 1/2, so b0 = α/(1+α) = 1/3, b2 = −1/3 and a2 =
    // (1−α)/(1+α) = 1/3.
    EXPECT_DOUBLE_EQ(bq.b[0], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(bq.b[1], 0.0);
    EXPECT_DOUBLE_EQ(bq.b[2], -1.0 / 3.0);
    EXPECT_DOUBLE_EQ(bq.a[0], 1.0);
    EXPECT_NEAR(bq.a[1], 0.0, 1e-16);
    EXPECT_DOUBLE_EQ(bq.a[2], 1.0 / 3.0);
}

TEST(BandpassBiquad, NullDezibelSpitzeBeiF0) {
    const double fs = 130250.0;
    const Biquad bq = bandpass_biquad(6800.0, fs, 3.0);
    // a[0] is exactly 1, so the coefficients come back already divided through.
    EXPECT_EQ(bq.a[0], 1.0);
    const std::complex<double> mitte = antwort(bq, 6800.0, fs);
    EXPECT_NEAR(mitte.real(), 1.0, 1e-12);
    EXPECT_NEAR(mitte.imag(), 0.0, 1e-12);
    // The band-pass has zeros at 0 Hz and at Nyquist, so both ends close completely.
    EXPECT_NEAR(std::abs(antwort(bq, 0.0, fs)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(antwort(bq, fs / 2.0, fs)), 0.0, 1e-15);
    // Quality 3: one octave off the centre is well down, but not closed.
    EXPECT_LT(std::abs(antwort(bq, 3400.0, fs)), 0.3);
    EXPECT_GT(std::abs(antwort(bq, 3400.0, fs)), 0.1);
}

}  // namespace
}  // namespace tolven::dsp
