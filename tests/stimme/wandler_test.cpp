/*
 * Checks the two resampling stages. Abwaerts turns audio at 130250 Hz into Rahmen16 frames of
 * 16-bit samples, and Aufwaerts turns such frames back into blocks of 2605 floats. Both keep state
 * between calls, so the same data is fed at once and in uneven pieces, and the output must be
 * identical. Other cases fix the delay rules: a frame comes only once its trailing samples are in,
 * and there is no block for the first frame. They also fix the scale of 24000 per 5000 Hz with
 * clipping, truncation and NaN, and check that a trip down and up lands on the same sample times.
 */
#include "stimme/wandler.hpp"
#include "hilfen/fallname.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace tolven::stimme {
namespace {

constexpr double PI = std::numbers::pi;

// Feeds one Abwaerts in chunks whose sizes cycle through stuecke, cutting the last chunk to what
// is left, and joins all frames; {nf.size()} gives a single call.
std::vector<Rahmen16> ab_stueckweise(const std::vector<float>& nf, const std::vector<std::size_t>& stuecke) {
    Abwaerts ab;
    std::vector<Rahmen16> alle;
    std::size_t i = 0;
    for (std::size_t s = 0; i < nf.size(); ++s) {
        // With sizes {1, 2605, 17, …}, chunk s takes stuecke[s % 5] samples, or fewer at the end.
        const std::size_t n = std::min(stuecke[s % stuecke.size()], nf.size() - i);
        const auto r = ab(std::span(nf).subspan(i, n));
        alle.insert(alle.end(), r.begin(), r.end());
        i += n;
    }
    return alle;
}

std::vector<float> ton(std::size_t n, double f_hz, double hub_hz) {
    std::vector<float> nf(n);
    for (std::size_t i = 0; i < n; ++i) {
        nf[i] = static_cast<float>(hub_hz * std::sin(2.0 * PI * f_hz * static_cast<double>(i) / 130250.0));
    }
    return nf;
}

// The first frame needs 2605 + 521 = 3126 samples and every later frame needs 2605 more. So 2604
// samples are one short and a single sample completes the frame.
TEST(Abwaerts, RahmenKommenErstMitDemNachlauf) {
    Abwaerts ab;
    EXPECT_EQ(ab(std::vector<float>(2605, 100.0f)).size(), 0u);
    EXPECT_EQ(ab(std::vector<float>(521, 100.0f)).size(), 1u);
    EXPECT_EQ(ab(std::vector<float>(2604, 100.0f)).size(), 0u);
    EXPECT_EQ(ab(std::vector<float>(1, 100.0f)).size(), 1u);

    Abwaerts auf_einmal;
    // All at once, 3126 + 2605 samples give two frames, and an empty call gives none.
    EXPECT_EQ(auf_einmal(std::vector<float>(3126 + 2605, 100.0f)).size(), 2u);
    EXPECT_EQ(auf_einmal({}).size(), 0u);
}

struct KonstantFall {
    float hz;
    std::int16_t erwartet;
    // Prints a case as its deviation, so failure messages name the value.
    friend std::ostream& operator<<(std::ostream& o, const KonstantFall& f) { return o << f.hz << " Hz"; }
};

class AbwaertsKonstant : public testing::TestWithParam<KonstantFall> {};

// Five frames of a constant give four frames, since the fifth still lacks its trailing samples;
// frames 1 to 3 must match exactly.
TEST_P(AbwaertsKonstant, EingeschwungenGenauSkaliertUndGekappt) {
    const auto [hz, erwartet] = GetParam();
    Abwaerts ab;
    const auto rahmen = ab(std::vector<float>(5 * RAHMEN_NF, hz));
    ASSERT_EQ(rahmen.size(), 4u);
    // The first frame still sees the zeros that stand before the signal.
    for (std::size_t r = 1; r < rahmen.size(); ++r) {
        for (std::int16_t s : rahmen[r]) {
            ASSERT_EQ(s, erwartet) << "Rahmen " << r;
        }
    }
}

// The scale is 24000 / 5000 = 4.8 per Hz. So 8000 Hz would be 38400 and is clipped to 32767, and
// −8000 is clipped to −32767, not −32768. NaN gives 0.
INSTANTIATE_TEST_SUITE_P(Faelle, AbwaertsKonstant,
                         testing::Values(KonstantFall{5000.0f, 24000}, KonstantFall{-5000.0f, -24000},
                                         KonstantFall{8000.0f, 32767}, KonstantFall{-8000.0f, -32767},
                                         // 4800.96 and −4800.96: the fraction goes towards zero.
                                         KonstantFall{1000.2f, 4800}, KonstantFall{-1000.2f, -4800},
                                         KonstantFall{std::numeric_limits<float>::quiet_NaN(), 0}),
                         [](const testing::TestParamInfo<KonstantFall>& info) {
                             // Each case is named after its deviation through zahl_im_namen.
                             return "hub_" + hilfen::zahl_im_namen(info.param.hz) + "_hz";
                         });

TEST(Abwaerts, StueckweiseGleichAufEinmal) {
    // Seed 7 makes the noise, and so the expected frames, the same on every run.
    std::mt19937 zufall(7);
    std::normal_distribution<float> g(0.0f, 2000.0f);
    // Twenty frames plus 1234 samples give 20 frames, since 1234 exceeds 521 but is short of one
    // more frame.
    std::vector<float> nf(20 * RAHMEN_NF + 1234);
    for (float& x : nf) {
        x = g(zufall);
    }
    const auto ganz = ab_stueckweise(nf, {nf.size()});
    ASSERT_EQ(ganz.size(), 20u);
    // Chunks of 1, one frame, and odd sizes cut the frame edges at many different places.
    EXPECT_EQ(ab_stueckweise(nf, {1, 2605, 17, 4000, 333}), ganz);
}

TEST(Aufwaerts, ErsterRahmenGibtNichtsDannJeRahmenEinenBlock) {
    Aufwaerts auf;
    // A frame of RAHMEN_8K samples at 1000; the first one only fills the filter history.
    const std::vector<std::int16_t> rahmen(RAHMEN_8K, 1000);
    EXPECT_TRUE(auf(rahmen).empty());
    const auto b = auf(rahmen);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].size(), 2605u);
    EXPECT_EQ(auf(rahmen).size(), 1u);

    Aufwaerts drei;
    // Three frames at once give two blocks.
    EXPECT_EQ(drei(std::vector<std::int16_t>(3 * RAHMEN_8K, 5)).size(), 2u);
    // Left over: the margin and one frame; 32 samples more complete the next window.
    EXPECT_EQ(drei(std::vector<std::int16_t>(NACH_8K - 1, 5)).size(), 0u);
    EXPECT_EQ(drei(std::vector<std::int16_t>(1, 5)).size(), 1u);
}

TEST(Aufwaerts, VollausschlagWirdGenauDerHub) {
    // 24000 must come back as exactly 5000 Hz, the inverse of the Abwaerts scale; block 0 is
    // skipped because it still sees the start.
    for (const auto& [pcm, hz] : {std::pair<std::int16_t, float>{24000, 5000.0f}, {-24000, -5000.0f}, {0, 0.0f}}) {
        Aufwaerts auf;
        const auto bloecke = auf(std::vector<std::int16_t>(5 * RAHMEN_8K, pcm));
        ASSERT_EQ(bloecke.size(), 4u);
        for (std::size_t b = 1; b < bloecke.size(); ++b) {
            for (float s : bloecke[b]) {
                ASSERT_EQ(s, hz) << "Block " << b;
            }
        }
    }
}

TEST(Aufwaerts, StueckweiseGleichAufEinmal) {
    std::vector<std::int16_t> pcm(12 * RAHMEN_8K + 77);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // Values are i·7919 mod 60001 − 30000, all within −30000 … 30000, so none is clipped.
        pcm[i] = static_cast<std::int16_t>((static_cast<int>(i) * 7919) % 60001 - 30000);
    }
    Aufwaerts ganz;
    const auto erwartet = ganz(pcm);
    ASSERT_EQ(erwartet.size(), 12u);
    Aufwaerts stueckweise;
    std::vector<BlockNf> bloecke;
    // Chunk sizes follow s → 3s mod 301 + 1, giving 1, 4, 13, 40, 121, 63, 190 …, always between 1
    // and 301.
    for (std::size_t i = 0, s = 1; i < pcm.size(); i += s, s = s * 3 % 301 + 1) {
        const auto b = stueckweise(std::span(pcm).subspan(i, std::min(s, pcm.size() - i)));
        bloecke.insert(bloecke.end(), b.begin(), b.end());
    }
    EXPECT_EQ(bloecke, erwartet);
}

TEST(Wandler, HinUndZurueckKommtDerTonZeitgleichWieder) {
    // Block b of the way back covers exactly the samples of frame b on the way in.
    const std::vector<float> nf = ton(12 * RAHMEN_NF, 1000.0, 3000.0);
    Abwaerts ab;
    Aufwaerts auf;
    std::vector<float> zurueck;
    // Twelve frames down give 11 frames, and those give 10 blocks up.
    for (const Rahmen16& r : ab(nf)) {
        for (const BlockNf& b : auf(r)) {
            zurueck.insert(zurueck.end(), b.begin(), b.end());
        }
    }
    ASSERT_EQ(zurueck.size(), 10u * RAHMEN_NF);
    // Same index on both sides from the second block on, so any added delay would break the bound.
    for (std::size_t i = RAHMEN_NF; i < zurueck.size(); ++i) {
        // Pass-band ripple of two filters and the 16-bit step; one sample of lag would be 145 Hz.
        ASSERT_NEAR(zurueck[i], nf[i], 15.0) << "i=" << i;
    }
}

}  // namespace
}  // namespace tolven::stimme
