#include "dsp/kette.hpp"
#include "hilfen/fallname.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/filter.hpp"
#include "dsp/konstanten.hpp"
#include "dsp/modulator.hpp"
#include "signal/tonanteil.hpp"

namespace tolven::dsp {
namespace {

using Iq = std::vector<std::complex<float>>;
constexpr double PI = std::numbers::pi;

// The chain's figures as literal numbers, so that a changed constant in the code cannot
// change what the tests expect along with it.
constexpr double IQ_RATE = 521000.0;
constexpr double NF_RATE = 130250.0;
constexpr std::size_t DEZIMATION = 4;
constexpr std::size_t IQ_TAPS = 48;
constexpr double IQ_KANTE = 9000.0;
constexpr std::size_t NF_TAPS = 64;
constexpr double NF_KANTE = 3400.0;
constexpr double HZ_JE_RADIANT = NF_RATE / (2.0 * PI);

Iq rauschen(std::size_t n, unsigned saat) {
    std::mt19937 zufall(saat);
    std::normal_distribution<float> g(0.0f, 1.0f);
    Iq iq(n);
    for (auto& x : iq) {
        x = {g(zufall), g(zufall)};
    }
    return iq;
}

Iq traeger(std::size_t n, double versatz_hz, double amplitude = 0.5) {
    Iq iq(n);
    for (std::size_t i = 0; i < n; ++i) {
        iq[i] = std::polar(amplitude, 2.0 * PI * versatz_hz * static_cast<double>(i) / IQ_RATE + 0.7);
    }
    return iq;
}

struct Nachgerechnet {
    std::vector<float> nf_hz;
    std::vector<double> rauschband;  // band-pass output, one per audio sample
};

// The chain written out the plain way: the full convolution over the whole signal, every
// fourth output, the discriminator, the band-pass as its difference equation, the audio
// convolution. Each convolution output sums its taps in the same order as the chain, so the
// audio must agree bit for bit.
Nachgerechnet nachgerechnet(const Iq& iq) {
    const std::vector<double> k_iq = tiefpass(IQ_TAPS, IQ_KANTE, IQ_RATE);
    const std::vector<double> k_nf = tiefpass(NF_TAPS, NF_KANTE, NF_RATE);
    const Biquad bp = bandpass_biquad(6800.0, NF_RATE, 3.0);
    Iq x(IQ_TAPS - 1);
    x.insert(x.end(), iq.begin(), iq.end());
    std::vector<float> disk(NF_TAPS - 1);
    Nachgerechnet r;
    std::complex<double> vorher{1.0, 0.0};
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t i = 0; i < iq.size(); i += DEZIMATION) {
        std::complex<double> y = 0.0;
        for (std::size_t t = 0; t < IQ_TAPS; ++t) {
            y += k_iq[IQ_TAPS - 1 - t] * std::complex<double>(x[i + t]);
        }
        const float d = static_cast<float>(std::arg(y * std::conj(vorher)));
        disk.push_back(d);
        vorher = y;
        const double xn = static_cast<double>(d) * HZ_JE_RADIANT;
        const double yn = bp.b[0] * xn + bp.b[1] * x1 + bp.b[2] * x2 - bp.a[1] * y1 - bp.a[2] * y2;
        r.rauschband.push_back(yn);
        x2 = x1, x1 = xn, y2 = y1, y1 = yn;
    }
    for (std::size_t j = 0; j + NF_TAPS <= disk.size(); ++j) {
        double s = 0.0;
        for (std::size_t t = 0; t < NF_TAPS; ++t) {
            s += k_nf[NF_TAPS - 1 - t] * static_cast<double>(disk[j + t]);
        }
        r.nf_hz.push_back(static_cast<float>(static_cast<float>(s) * HZ_JE_RADIANT));
    }
    return r;
}

struct Laeufe {
    std::vector<float> nf_hz;
    std::vector<double> rausch_hz;
};

Laeufe stueckweise(const Iq& iq, std::size_t block) {
    Kette kette;
    Laeufe l;
    for (std::size_t i = 0; i < iq.size(); i += block) {
        const std::size_t n = std::min(block, iq.size() - i);
        const auto e = kette.verarbeiten(std::span(iq).subspan(i, n));
        l.nf_hz.insert(l.nf_hz.end(), e.nf_hz.begin(), e.nf_hz.end());
        l.rausch_hz.push_back(e.rausch_hz);
    }
    return l;
}

TEST(Kette, GleichtDerAusgeschriebenenRechnung) {
    Iq iq = rauschen(4000, 1);
    const Iq t = traeger(4000, 2500.0);
    for (std::size_t i = 0; i < iq.size(); ++i) {
        iq[i] = 0.1f * iq[i] + t[i];
    }
    const Nachgerechnet soll = nachgerechnet(iq);
    // The first block starts against 47 zero samples and compares against 1 + 0j.
    EXPECT_EQ(stueckweise(iq, iq.size()).nf_hz, soll.nf_hz);
    const Laeufe l = stueckweise(iq, 1000);
    EXPECT_EQ(l.nf_hz, soll.nf_hz);
    // The band-pass carries its state across blocks; each block's figure is the RMS of its part.
    ASSERT_EQ(l.rausch_hz.size(), 4u);
    for (std::size_t b = 0; b < 4; ++b) {
        double summe = 0.0;
        for (std::size_t j = 250 * b; j < 250 * (b + 1); ++j) {
            summe += soll.rauschband[j] * soll.rauschband[j];
        }
        EXPECT_NEAR(l.rausch_hz[b], std::sqrt(summe / 250.0), 1e-9 * l.rausch_hz[b]) << "Block " << b;
    }
}

// Noise alone puts the discriminator's angles all over (−π, π], also next to the ends and
// next to float rounding boundaries: every one must still be the C library's atan2 rounded.
TEST(Kette, RauschenGleichtDerAusgeschriebenenRechnungBitFuerBit) {
    const Iq iq = rauschen(400000, 7);
    EXPECT_EQ(stueckweise(iq, 10420).nf_hz, nachgerechnet(iq).nf_hz);
}

TEST(Kette, BloeckeVielfacheVonVierGleichenEinemDurchlauf) {
    const Iq iq = rauschen(20840, 2);
    const std::vector<float> ganz = stueckweise(iq, 20840).nf_hz;
    ASSERT_EQ(ganz.size(), 20840u / 4);
    EXPECT_EQ(stueckweise(iq, 10420).nf_hz, ganz);
    EXPECT_EQ(stueckweise(iq, 52).nf_hz, ganz);
    // Blocks shorter than the carried 47 samples, and one single audio sample at a time.
    EXPECT_EQ(stueckweise(iq, 36).nf_hz, ganz);
    EXPECT_EQ(stueckweise(iq, 4).nf_hz, ganz);

    // 10418 is not a multiple of four: the second block restarts the decimation phase.
    const Iq kuerzer(iq.begin(), iq.begin() + 20836);
    const std::vector<float> zwei = stueckweise(kuerzer, 10418).nf_hz;
    EXPECT_EQ(zwei.size(), 2u * 2605);
    EXPECT_NE(zwei, stueckweise(kuerzer, 20836).nf_hz);
}

TEST(Kette, LeererBlockGibtNichtsUndLaesstDenZustand) {
    const Iq iq = rauschen(2000, 3);
    Kette mit_leer;
    Kette ohne;
    const auto leer = mit_leer.verarbeiten({});
    EXPECT_TRUE(leer.nf_hz.empty());
    EXPECT_EQ(leer.rausch_hz, 0.0);
    EXPECT_EQ(leer.hub_hz, 0.0);

    const auto a1 = mit_leer.verarbeiten(std::span(iq).first(1000));
    mit_leer.verarbeiten({});
    const auto a2 = mit_leer.verarbeiten(std::span(iq).subspan(1000));
    ohne.verarbeiten(std::span(iq).first(1000));
    const auto b2 = ohne.verarbeiten(std::span(iq).subspan(1000));
    EXPECT_EQ(a2.nf_hz, b2.nf_hz);
    EXPECT_EQ(a2.rausch_hz, b2.rausch_hz);
    EXPECT_EQ(a2.hub_hz, b2.hub_hz);
}

TEST(Kette, UngeradeBlocklaengeGibtAufgerundetVielAudio) {
    Kette kette;
    EXPECT_EQ(kette.verarbeiten(rauschen(1, 4)).nf_hz.size(), 1u);
    EXPECT_EQ(kette.verarbeiten(rauschen(5, 4)).nf_hz.size(), 2u);
    EXPECT_EQ(kette.verarbeiten(rauschen(10419, 4)).nf_hz.size(), 2605u);
}

class KetteTraeger : public testing::TestWithParam<double> {};

TEST_P(KetteTraeger, GibtDenVersatzAlsTonUndWenigRauschen) {
    const double versatz = GetParam();
    const Iq iq = traeger(3 * 10420, versatz);
    Kette kette;
    kette.verarbeiten(std::span(iq).first(10420));
    const auto e = kette.verarbeiten(std::span(iq).subspan(10420));
    for (float f : e.nf_hz) {
        ASSERT_NEAR(f, versatz, 0.05);
    }
    EXPECT_NEAR(e.hub_hz, std::abs(versatz), 0.05);
    EXPECT_LT(e.rausch_hz, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Versatz, KetteTraeger, testing::Values(0.0, 1000.0, -1000.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return "versatz_" + hilfen::zahl_im_namen(info.param) + "_hz";
                         });

TEST(Kette, RauschenOhneTraegerOeffnetDieRauschsperre) {
    Kette kette;
    kette.verarbeiten(rauschen(10420, 5));
    const auto e = kette.verarbeiten(rauschen(10420, 6));
    EXPECT_GT(e.rausch_hz, 1000.0);
    EXPECT_GT(e.hub_hz, 1000.0);
}

TEST(Kette, ModulatorUndKetteTragenEinenTonHinUndZurueck) {
    const double ton_hz = 1000.0;
    const double hub_hz = 3000.0;
    const std::size_t n_nf = 2605;
    Modulator modulator;
    Kette kette;
    std::vector<float> nf;
    for (std::size_t block = 0; block < 10; ++block) {
        std::vector<float> ton(n_nf + 1);
        // Each block ends on the sample the next one starts with, so the stretch is exact.
        for (std::size_t i = 0; i <= n_nf; ++i) {
            const double t = static_cast<double>(block * n_nf + i) / NF_RATE;
            ton[i] = static_cast<float>(hub_hz * std::sin(2.0 * PI * ton_hz * t));
        }
        const auto e = kette.verarbeiten(modulator(ton, n_nf * DEZIMATION));
        nf.insert(nf.end(), e.nf_hz.begin(), e.nf_hz.end());
    }
    const std::size_t erst = 2 * n_nf;
    const auto t = hilfen::tonanteil(std::span(nf).subspan(erst), ton_hz, NF_RATE);
    // The tone comes back with the audio low-pass's gain at 1 kHz.
    const std::vector<double> k_nf = tiefpass(NF_TAPS, NF_KANTE, NF_RATE);
    std::complex<double> h = 0.0;
    for (std::size_t t = 0; t < k_nf.size(); ++t) {
        h += k_nf[t] * std::polar(1.0, -2.0 * PI * ton_hz / NF_RATE * static_cast<double>(t));
    }
    EXPECT_NEAR(t.amplitude, hub_hz * std::abs(h), 0.01 * hub_hz);
    EXPECT_LT(t.rest_rms, 0.02 * hub_hz);
}

struct UngueltigFall {
    const char* name;
    std::complex<float> wert;
};

class KetteUngueltig : public testing::TestWithParam<UngueltigFall> {};

// A sample that is no number is taken as 0: the chain must go on exactly as if a 0 had come,
// with every figure finite, in that block and every later one.
TEST_P(KetteUngueltig, ZaehltAlsNullUndDieKetteErholtSichSofort) {
    Iq iq = traeger(3 * 10420, 1000.0);
    Iq null = iq;
    for (std::size_t i : {10420u + 333u, 10420u + 334u, 10420u + 5000u}) {
        iq[i] = GetParam().wert;
        null[i] = 0.0f;
    }
    Kette kette;
    Kette soll;
    for (std::size_t b = 0; b < 3; ++b) {
        const auto e = kette.verarbeiten(std::span(iq).subspan(b * 10420, 10420));
        const auto s = soll.verarbeiten(std::span(null).subspan(b * 10420, 10420));
        ASSERT_TRUE(std::isfinite(e.rausch_hz) && std::isfinite(e.hub_hz)) << "Block " << b;
        EXPECT_EQ(e.nf_hz, s.nf_hz) << "Block " << b;
        EXPECT_EQ(e.rausch_hz, s.rausch_hz) << "Block " << b;
        EXPECT_EQ(e.hub_hz, s.hub_hz) << "Block " << b;
    }
    // And the carrier is heard again straight away.
    const auto e = kette.verarbeiten(std::span(iq).first(10420));
    EXPECT_LT(e.rausch_hz, 100.0);
}

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Werte, KetteUngueltig,
    testing::Values(UngueltigFall{"NaN_real", {NAN_F, 0.5f}}, UngueltigFall{"NaN_imag", {0.5f, NAN_F}},
                    UngueltigFall{"plus_inf_real", {INF_F, 0.0f}}, UngueltigFall{"minus_inf_imag", {0.25f, -INF_F}},
                    UngueltigFall{"beide_inf", {INF_F, -INF_F}}),
    [](const testing::TestParamInfo<UngueltigFall>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolven::dsp
