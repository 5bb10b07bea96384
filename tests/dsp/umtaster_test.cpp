/*
 * Checks the resampler Umtaster that turns a block at one rate into a block at hoch/runter times
 * that rate. The tests cover the output length, the exact unit sum of each branch, an exact
 * pass-through of a settled constant, and the timing of output k against input time k·runter/hoch.
 * They also check that an excerpt computed alone, on the narrow or the planned wide path, matches
 * the whole block bit for bit. The last check is that an impulse reaches no output beyond
 * halb/hoch input samples. Each property runs on ratios in both directions as well as small ones.
 */
#include "dsp/umtaster.hpp"
#include "hilfen/fallname.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace tolven::dsp {
namespace {

constexpr double PI = std::numbers::pi;

// One length case: n inputs at ratio hoch/runter and the output count expected; operator<< names
// the case in failure messages.
struct LaengenFall {
    std::size_t n, hoch, runter, erwartet;
    friend std::ostream& operator<<(std::ostream& o, const LaengenFall& f) {
        return o << f.n << " mal " << f.hoch << "/" << f.runter;
    }
};

class UmtasterLaenge : public testing::TestWithParam<LaengenFall> {};

// Both the announced length laenge(n) and the size of a real conversion must match. This keeps
// callers that size buffers from laenge in step with what the conversion writes.
TEST_P(UmtasterLaenge, AufgerundetNMalHochDurchRunter) {
    const auto [n, hoch, runter, erwartet] = GetParam();
    const Umtaster u(hoch, runter);
    EXPECT_EQ(u.laenge(n), erwartet);
    EXPECT_EQ(u(std::vector<double>(n, 1.0)).size(), erwartet);
}

INSTANTIATE_TEST_SUITE_P(Faelle, UmtasterLaenge,
                         testing::Values(LaengenFall{3647, 32, 521, 224}, LaengenFall{224, 521, 32, 3647},
                                         LaengenFall{0, 32, 521, 0}, LaengenFall{1, 32, 521, 1},
                                         LaengenFall{522, 32, 521, 33}, LaengenFall{17, 3, 2, 26},
                                         LaengenFall{5, 1, 1, 5}),
                         [](const testing::TestParamInfo<LaengenFall>& info) {
                             const auto& f = info.param;
                             return "n_" + std::to_string(f.n) + "_hoch_" + std::to_string(f.hoch) + "_runter_" +
                                    std::to_string(f.runter);
                         });

struct Verhaeltnis {
    std::size_t hoch, runter;
    friend std::ostream& operator<<(std::ostream& o, const Verhaeltnis& v) { return o << v.hoch << "/" << v.runter; }
};

class UmtasterZweige : public testing::TestWithParam<Verhaeltnis> {};

// The sum is compared with ASSERT_EQ, not NEAR, because the constant test below relies on it being
// exactly 1.0.
TEST_P(UmtasterZweige, JederZweigHatGenauGleichanteilEins) {
    const auto [hoch, runter] = GetParam();
    const Umtaster u(hoch, runter);
    // There is one branch per output phase, so hoch branches in all.
    for (std::size_t p = 0; p < hoch; ++p) {
        const auto z = u.zweig(p);
        ASSERT_EQ(std::accumulate(z.begin(), z.end(), 0.0), 1.0) << "Zweig " << p;
        // Below 4 the partial sums of a constant float input stay exact in double.
        const double betrag =
            std::accumulate(z.begin(), z.end(), 0.0, [](double s, double x) { return s + std::abs(x); });
        ASSERT_LT(betrag, 4.0);
    }
}

TEST_P(UmtasterZweige, EingeschwungeneKonstanteKommtUnveraendertHeraus) {
    const auto [hoch, runter] = GetParam();
    const Umtaster u(hoch, runter);
    // An output is only checked when its input time lies at least halb/hoch + 1 samples from both
    // ends. At that distance every tap of its window falls inside the 1000 inputs.
    const double reichweite = static_cast<double>(u.halb()) / static_cast<double>(hoch) + 1.0;
    for (const float c : {5000.0f, -1234.567f, 0.1f, 8000.0f}) {
        const std::vector<double> x(1000, c);
        const std::vector<double> y = u(x);
        for (std::size_t k = 0; k < y.size(); ++k) {
            // This is the input time of output k. For 32/521 and k = 10 it is 10·521/32 =
            // 162.8125.
            const double zeit = static_cast<double>(k * runter) / static_cast<double>(hoch);
            if (zeit >= reichweite && zeit + reichweite <= 999.0) {
                // Exact equality holds only because the branch sums are exactly one and the
                // constants are float values.
                ASSERT_EQ(y[k], static_cast<double>(c)) << "k=" << k;
            }
        }
    }
}

TEST_P(UmtasterZweige, AusgangKLiegtBeimEingangKMalRunterDurchHoch) {
    const auto [hoch, runter] = GetParam();
    const Umtaster u(hoch, runter);
    // A tone at a tenth of the lower Nyquist rate, in input samples.
    const double f = 0.05 / static_cast<double>(std::max<std::size_t>(runter, hoch)) * static_cast<double>(hoch);
    std::vector<double> x(4000);
    for (std::size_t n = 0; n < x.size(); ++n) {
        x[n] = std::sin(2.0 * PI * f * static_cast<double>(n));
    }
    const std::vector<double> y = u(x);
    const double reichweite = static_cast<double>(u.halb()) / static_cast<double>(hoch) + 1.0;
    std::size_t geprueft = 0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        const double zeit = static_cast<double>(k * runter) / static_cast<double>(hoch);
        if (zeit >= reichweite && zeit + reichweite <= 3999.0) {
            // At f = 0.05 the sine changes by about 0.31 per input sample. The 5e-3 tolerance
            // therefore catches a timing offset of roughly 0.016 samples.
            ASSERT_NEAR(y[k], std::sin(2.0 * PI * f * zeit), 5e-3) << "k=" << k;
            ++geprueft;
        }
    }
    // This guards against the edge filter leaving too few outputs to prove anything.
    EXPECT_GT(geprueft, 100u);
}

TEST_P(UmtasterZweige, AusschnittGleichtDemGanzenBlockBitFuerBit) {
    const auto [hoch, runter] = GetParam();
    const Umtaster u(hoch, runter);
    std::vector<double> x(777);
    for (std::size_t n = 0; n < x.size(); ++n) {
        x[n] = std::cos(0.37 * static_cast<double>(n)) * 100.0 + static_cast<double>(n % 13);
    }
    const std::vector<double> ganz = u(x);
    // One output at a time, and a stretch that starts off the groups of four the whole block uses.
    for (std::size_t k = 0; k < ganz.size(); ++k) {
        double y = 0.0;
        // ausschnitt writes outputs from index k onward, as many as the span holds, here one.
        u.ausschnitt(x, k, std::span(&y, 1));
        ASSERT_EQ(y, ganz[k]) << "k=" << k;
    }
    const std::size_t von = ganz.size() / 2 + 1;
    std::vector<double> teil(ganz.size() / 3);
    u.ausschnitt(x, von, teil);
    EXPECT_TRUE(std::equal(teil.begin(), teil.end(), ganz.begin() + static_cast<std::ptrdiff_t>(von)));
}

// Whole periods of hoch outputs inside the block go the wide way, any number of them (taken
// five at a time) and from any first output: the same bits as the narrow way. Going down that
// way fuses multiply-adds, which rounds like the narrow way only for float samples: it is not
// taken for other input.
TEST_P(UmtasterZweige, PeriodenAufDemBreitenWegGleichenDemSchmalenBitFuerBit) {
    const auto [hoch, runter] = GetParam();
    // The wide set is avx going up and fma going down; the test is skipped when the processor
    // lacks that set.
    const Befehlssatz breit = hoch > runter ? Befehlssatz::avx : Befehlssatz::fma;
    if (!vorhanden(breit)) {
        GTEST_SKIP() << "this processor lacks the instructions";
    }
    const Umtaster u(hoch, runter);
    std::vector<double> x(9000);
    for (std::size_t n = 0; n < x.size(); ++n) {
        // Each sample is rounded through float and kept as double, so the float_werte input kind
        // the plans claim is true.
        x[n] = static_cast<float>(std::sin(0.011 * static_cast<double>(n * n % 7919)) * 3000.0 +
                                  static_cast<double>(n % 7));
    }
    const std::vector<double> ganz = u(x);
    // Period counts that are not multiples of five exercise the remainder after the groups of
    // five.
    for (const std::size_t perioden : {1u, 2u, 5u, 6u, 11u}) {
        const std::size_t anzahl = perioden * hoch;
        std::size_t geprueft = 0;
        // von advances by 1 + von % 5, giving starts 0, 1, 3, 7, 10, 11, and so on. The loop stops
        // after three starts whose plan took whole periods.
        for (std::size_t von = 0; von + anzahl <= ganz.size() && geprueft < 3; von += 1 + von % 5) {
            const Umtaster::Plan plan =
                u.planen(von, anzahl, x.size(), Befehlssatz::fma, Umtaster::Eingang::float_werte);
            // For some starts the plan takes no whole period; these are skipped and not counted.
            if (plan.perioden.anzahl == 0) {
                continue;
            }
            ASSERT_EQ(plan.perioden.anzahl, perioden);
            std::vector<double> y(anzahl);
            u.ausschnitt(x, plan, y);
            ASSERT_TRUE(std::equal(y.begin(), y.end(), ganz.begin() + static_cast<std::ptrdiff_t>(von)))
                << perioden << " Perioden ab " << von;
            // Going down, only fma with float input may take the wide path. The default input kind
            // and avx must both plan zero periods.
            if (hoch <= runter) {
                EXPECT_EQ(u.planen(von, anzahl, x.size(), Befehlssatz::fma).perioden.anzahl, 0u);
                EXPECT_EQ(
                    u.planen(von, anzahl, x.size(), Befehlssatz::avx, Umtaster::Eingang::float_werte).perioden.anzahl,
                    0u);
            }
            ++geprueft;
        }
        EXPECT_EQ(geprueft, 3u) << perioden << " Perioden";
        // Blocks cut right behind the last window the wide path takes, so that a read past the
        // end shows under the address sanitizer; several first outputs, so the phases that end
        // there lie an odd and an even number of samples apart.
        for (std::size_t von = 0, bloecke = 0; von + anzahl <= ganz.size() && bloecke < 8; ++von) {
            auto breit_bis = [&](std::size_t n) {
                return u.planen(von, anzahl, n, breit, Umtaster::Eingang::float_werte).perioden.anzahl > 0;
            };
            if (!breit_bis(x.size())) {
                continue;
            }
            // Binary search for the shortest block on which the wide path is still planned. The
            // invariant is that breit_bis(n_max) holds, and the search assumes that once it holds
            // it stays true for longer blocks.
            std::size_t n_min = 1;
            std::size_t n_max = x.size();
            while (n_min < n_max) {
                const std::size_t mitte = (n_min + n_max) / 2;
                if (breit_bis(mitte)) {
                    n_max = mitte;
                } else {
                    n_min = mitte + 1;
                }
            }
            const std::vector<double> kurz(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n_max));
            std::vector<double> y(anzahl);
            std::vector<double> soll(anzahl);
            u.ausschnitt(kurz, u.planen(von, anzahl, n_max, breit, Umtaster::Eingang::float_werte), y);
            // The sse2 plan with default input is the narrow reference.
            u.ausschnitt(kurz, u.planen(von, anzahl, n_max, Befehlssatz::sse2), soll);
            ASSERT_EQ(y, soll) << perioden << " Perioden ab " << von << ", Block von " << n_max;
            ++bloecke;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Verhaeltnisse, UmtasterZweige,
                         testing::Values(Verhaeltnis{32, 521}, Verhaeltnis{521, 32}, Verhaeltnis{3, 2},
                                         Verhaeltnis{1, 4}),
                         [](const testing::TestParamInfo<Verhaeltnis>& info) {
                             return "hoch_" + std::to_string(info.param.hoch) + "_runter_" +
                                    std::to_string(info.param.runter);
                         });

TEST(Umtaster, ReichweiteBleibtInnerhalbDerRaender) {
    // A single impulse reaches only outputs within halb/hoch input samples of it, which is
    // less than the 521 and 32 samples of margin the voice path keeps on each side.
    for (const auto [hoch, runter, rand] : {std::array<std::size_t, 3>{32, 521, 521}, {521, 32, 32}}) {
        const Umtaster u(hoch, runter);
        // The reach is halb/hoch input samples, to be compared with the margin of 521 going down
        // and 32 going up.
        const double reichweite = static_cast<double>(u.halb()) / static_cast<double>(hoch);
        EXPECT_LT(reichweite, static_cast<double>(rand));
        // The impulse sits at 2·rand in a 4·rand block, so it has 2·rand samples of room on each
        // side.
        std::vector<double> x(4 * rand, 0.0);
        const std::size_t ort = 2 * rand;
        x[ort] = 1.0;
        const std::vector<double> y = u(x);
        for (std::size_t k = 0; k < y.size(); ++k) {
            const double abstand =
                std::abs(static_cast<double>(k * runter) / static_cast<double>(hoch) - static_cast<double>(ort));
            if (abstand > reichweite) {
                ASSERT_EQ(y[k], 0.0) << "k=" << k;
            }
        }
    }
}

// A zero factor on either side is rejected at construction.
TEST(Umtaster, NullfaktorIstEinFehler) {
    EXPECT_THROW(Umtaster(0, 3), std::invalid_argument);
    EXPECT_THROW(Umtaster(3, 0), std::invalid_argument);
}

}  // namespace
}  // namespace tolven::dsp
