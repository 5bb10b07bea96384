#include "dsp/modulator.hpp"
#include "hilfen/fallname.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <complex>
#include <limits>
#include <string>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "dsp/konstanten.hpp"

namespace tolven::dsp {
namespace {

constexpr double PI = std::numbers::pi;

// The IQ rate as a literal: the phase step is pinned, not rebuilt from the constant.
double schritt(double hub_hz) { return 2.0 * PI * hub_hz / 521000.0; }

// Phase advance from one IQ sample to the next, in radians.
double vorschub(std::complex<float> a, std::complex<float> b) {
    return std::arg(std::complex<double>(b) * std::conj(std::complex<double>(a)));
}

TEST(Modulator, OhneAudioBleibtDerTraegerAufDerPhase) {
    Modulator m;
    const std::vector<float> ton{3000.0f, 3000.0f};
    m(ton, 7);
    const double phase = m.phase();
    ASSERT_NEAR(phase, 7 * schritt(3000.0), 1e-12);

    const auto iq = m({}, 4);
    ASSERT_EQ(iq.size(), 4u);
    for (const auto& x : iq) {
        EXPECT_EQ(x, iq[0]);
        EXPECT_NEAR(std::arg(std::complex<double>(x)), phase, 1e-6);
        EXPECT_NEAR(std::abs(x), 1.0f, 1e-6f);
    }
    EXPECT_EQ(m.phase(), phase);
}

TEST(Modulator, LaengeNullGibtNichtsUndBehaeltDiePhase) {
    Modulator m;
    const std::vector<float> ton{1000.0f, 2000.0f};
    m(ton, 3);
    const double phase = m.phase();
    EXPECT_TRUE(m(ton, 0).empty());
    EXPECT_EQ(m.phase(), phase);
}

TEST(Modulator, LaengeEinsNimmtDenErstenWert) {
    Modulator m;
    const std::vector<float> ton{1000.0f, -4000.0f, 2000.0f};
    const auto iq = m(ton, 1);
    ASSERT_EQ(iq.size(), 1u);
    EXPECT_DOUBLE_EQ(m.phase(), schritt(1000.0));
}

TEST(Modulator, StrecktDenBlockVonErstemBisLetztemWert) {
    Modulator m;
    // Points at 0, 1/2, 1 of the input: 0, 500, 1000 Hz.
    const std::vector<float> ton{0.0f, 1000.0f};
    const auto iq = m(ton, 3);
    ASSERT_EQ(iq.size(), 3u);
    EXPECT_NEAR(std::arg(std::complex<double>(iq[0])), 0.0, 1e-7);
    EXPECT_NEAR(vorschub(iq[0], iq[1]), schritt(500.0), 1e-7);
    EXPECT_NEAR(vorschub(iq[1], iq[2]), schritt(1000.0), 1e-7);
    EXPECT_DOUBLE_EQ(m.phase(), schritt(500.0) + schritt(1000.0));
}

struct BegrenzungsFall {
    double hub_max;
    float ton;
    double erwartet;
    friend std::ostream& operator<<(std::ostream& o, const BegrenzungsFall& f) {
        return o << f.ton << " Hz bei Grenze " << f.hub_max;
    }
};

class ModulatorBegrenzung : public testing::TestWithParam<BegrenzungsFall> {};

TEST_P(ModulatorBegrenzung, HubUeberDerGrenzeWirdAufSieGekappt) {
    const auto [hub_max, ton, erwartet] = GetParam();
    Modulator m(hub_max);
    const std::vector<float> nf(3, ton);
    const auto iq = m(nf, 100);
    for (std::size_t i = 1; i < iq.size(); ++i) {
        ASSERT_NEAR(vorschub(iq[i - 1], iq[i]), schritt(erwartet), 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Faelle, ModulatorBegrenzung,
                         testing::Values(BegrenzungsFall{HUB_HZ, 8000.0f, 5000.0},
                                         BegrenzungsFall{HUB_HZ, -8000.0f, -5000.0},
                                         BegrenzungsFall{HUB_HZ, 4999.0f, 4999.0},
                                         BegrenzungsFall{1000.0, 3000.0f, 1000.0}),
                         [](const testing::TestParamInfo<BegrenzungsFall>& info) {
                             return "ton_" + hilfen::zahl_im_namen(info.param.ton) + "_hz_grenze_" +
                                    hilfen::zahl_im_namen(info.param.hub_max) + "_hz";
                         });

TEST(Modulator, FolgeaufrufeSetzenDiePhaseOhneSprungFort) {
    Modulator m;
    const std::vector<float> ton(50, 4321.0f);
    std::vector<std::complex<float>> iq;
    for (int aufruf = 0; aufruf < 40; ++aufruf) {
        const auto teil = m(ton, 97);
        iq.insert(iq.end(), teil.begin(), teil.end());
    }
    // 40 · 97 steps of 4321 Hz wind the phase many times around; it stays in [0, 2π).
    EXPECT_GE(m.phase(), 0.0);
    EXPECT_LT(m.phase(), 2.0 * PI);
    for (std::size_t i = 1; i < iq.size(); ++i) {
        ASSERT_NEAR(vorschub(iq[i - 1], iq[i]), schritt(4321.0), 1e-6) << "i=" << i;
    }
}

TEST(Modulator, DieGrenzeIstOhneAngabeFuenfKilohertz) {
    Modulator m;
    EXPECT_EQ(m.hub_max(), 5000.0);
    const std::vector<float> nf(3, 8000.0f);
    const auto iq = m(nf, 10);
    EXPECT_NEAR(vorschub(iq[0], iq[1]), schritt(5000.0), 1e-6);
}

// The phase written out the plain way, all in double: the running sum of the steps over the
// stretched, clipped audio, carried modulo 2π from block to block.
struct Doppelphase {
    double phase = 0.0;
    std::vector<double> operator()(const std::vector<float>& x, std::size_t laenge, double hub_max) {
        std::vector<double> phi(laenge);
        const std::size_t n = x.size();
        double schritte = 0.0;
        for (std::size_t k = 0; k < laenge; ++k) {
            const double pos = static_cast<double>(k) * static_cast<double>(n - 1) / static_cast<double>(laenge - 1);
            const auto i = static_cast<std::size_t>(pos);
            const double hub = i >= n - 1 ? x[n - 1]
                                          : (static_cast<double>(x[i + 1]) - static_cast<double>(x[i])) *
                                                    (pos - static_cast<double>(i)) +
                                                static_cast<double>(x[i]);
            schritte += 2.0 * PI * std::clamp(hub, -hub_max, hub_max) / 521000.0;
            phi[k] = phase + schritte;
        }
        phase = std::fmod(phi.back(), 2.0 * PI);
        if (phase < 0.0) {
            phase += 2.0 * PI;
        }
        return phi;
    }
};

// Ten seconds of an off-centre tone swept past the limit in 20 ms blocks, so the phase winds
// on by hundreds of radians within a block: every sample within 1e-6 rad of the double
// computation, and the carried phase exactly its value, so nothing drifts.
TEST(Modulator, PhaseFolgtDerDoppeltGenauenRechnungOhneDrift) {
    Modulator m;
    Doppelphase soll;
    double groesster = 0.0;
    for (std::size_t b = 0; b < 500; ++b) {
        std::vector<float> ton(2606);
        for (std::size_t i = 0; i < ton.size(); ++i) {
            const double t = static_cast<double>(b * 2605 + i) / 130250.0;
            ton[i] = static_cast<float>(2500.0 + (1000.0 + 600.0 * t) * std::sin(2.0 * PI * 1200.0 * t));
        }
        const auto iq = m(ton, 10420);
        const std::vector<double> phi = soll(ton, 10420, 5000.0);
        for (std::size_t k = 0; k < iq.size(); ++k) {
            const double fehler = std::arg(std::complex<double>(iq[k]) * std::polar(1.0, -phi[k]));
            groesster = std::max(groesster, std::abs(fehler));
            ASSERT_NEAR(std::abs(iq[k]), 1.0f, 1e-6f);
        }
        ASSERT_EQ(m.phase(), soll.phase) << "Block " << b;
    }
    EXPECT_LT(groesster, 1e-6);
    EXPECT_GT(groesster, 0.0);
}

TEST(Modulator, NegativeHubgrenzeIstEinFehler) { EXPECT_THROW(Modulator(-1.0), std::invalid_argument); }

struct NichtEndlichFall {
    const char* name;
    float wert;
    float ersatz;  // what the modulator must do with it instead
};

class ModulatorNichtEndlich : public testing::TestWithParam<NichtEndlichFall> {};

// Deviation is limited, not rejected: an infinite sample is sent as the limit and a NaN as
// no deviation, and the phase goes on from there.
TEST_P(ModulatorNichtEndlich, WirdBegrenztStattDenBlockZuVerderben) {
    const auto [name, wert, ersatz] = GetParam();
    std::vector<float> ton{1000.0f, 2000.0f, 1500.0f, -700.0f, 300.0f};
    std::vector<float> soll_ton = ton;
    ton[2] = wert;
    soll_ton[2] = ersatz;
    Modulator m(3000.0);
    Modulator soll(3000.0);
    for (int aufruf = 0; aufruf < 3; ++aufruf) {
        // 5 points stretched over 9 samples: every other output is a midpoint next to the sample.
        const auto iq = m(ton, 9);
        EXPECT_EQ(iq, soll(soll_ton, 9)) << "Aufruf " << aufruf;
        for (const auto& x : iq) {
            ASSERT_TRUE(std::isfinite(x.real()) && std::isfinite(x.imag()));
        }
        EXPECT_EQ(m.phase(), soll.phase());
    }
    EXPECT_NE(m.phase(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Werte, ModulatorNichtEndlich,
    testing::Values(NichtEndlichFall{"plus_inf", std::numeric_limits<float>::infinity(), 3000.0f},
                    NichtEndlichFall{"minus_inf", -std::numeric_limits<float>::infinity(), -3000.0f},
                    NichtEndlichFall{"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f}),
    [](const testing::TestParamInfo<NichtEndlichFall>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolven::dsp
