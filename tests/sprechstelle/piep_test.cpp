/*
 * Tests piep_bloecke, which turns a beep kind ("sauber", "abriss" or anything else) and PiepEinst
 * settings into 320-byte blocks of little-endian 16-bit samples, and pegel, a level in percent of
 * full scale. Helpers decode the blocks back to samples, take the peak and estimate the pitch from
 * upward zero crossings. PiepGenau compares every sample with formel_piep, a formula written
 * independently here. The other tests check block counts, silent stretches, fades, volume limits
 * and defaults.
 */
#include "sprechstelle/piep.hpp"
#include "sprechstelle/piep_intern.hpp"

#include "hilfen/fallname.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tolven::sprechstelle {
namespace {

// Every block must be RAHMEN_BYTE long. Two bytes form one sample, low byte first; for example,
// 0x01 then 0x80 gives 0x8001, which is -32767.
std::vector<std::int16_t> samples_von(const std::vector<Bytes>& bloecke) {
    std::vector<std::int16_t> s;
    for (const auto& b : bloecke) {
        EXPECT_EQ(b.size(), RAHMEN_BYTE);
        for (std::size_t i = 0; i + 1 < b.size(); i += 2)
            s.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    }
    return s;
}

// Computed in int, so that -32768 yields 32768 instead of overflowing.
int spitze(std::span<const std::int16_t> s) {
    int m = 0;
    for (auto x : s) m = std::max(m, std::abs(static_cast<int>(x)));
    return m;
}

// Zero crossings from negative to positive, a plain estimate of the pitch.
double frequenz(std::span<const std::int16_t> s) {
    int aufwaerts = 0;
    for (std::size_t i = 1; i < s.size(); ++i) aufwaerts += s[i - 1] < 0 && s[i] >= 0;
    // Crossings per second: 120 crossings over 960 samples at 8000 per second, which is 0.12 s,
    // give 1000 Hz.
    return aufwaerts / (static_cast<double>(s.size()) / stimme::SR_STIMME);
}

TEST(Piep, VorgabenSauberUndAbriss) {
    const auto sauber = piep_bloecke("sauber", {});
    // 960 samples in blocks of 160 make 6 blocks, with no padding needed.
    ASSERT_EQ(sauber.size(), 6u);
    const auto s = samples_von(sauber);
    // 6553 is trunc(0.4 × 0.5 × 32767 = 6553.4), the default volume's peak.
    EXPECT_EQ(spitze(s), 6553);
    EXPECT_EQ(s.front(), 0);
    EXPECT_EQ(s[959], 0);
    EXPECT_NEAR(frequenz(s), 1000, 20);

    const auto abriss = piep_bloecke("abriss", PiepEinst{});
    // 720 + 400 + 720 = 1840 samples, padded to 1920 = 12 blocks.
    ASSERT_EQ(abriss.size(), 12u);
    const auto a = samples_von(abriss);
    EXPECT_EQ(spitze(a), 6553);
    // 720 samples of tone, 400 of silence, 720 of tone, 160 zero samples of padding.
    EXPECT_EQ(spitze(std::span(a).subspan(720, 400)), 0);
    EXPECT_EQ(spitze(std::span(a).subspan(1840)), 0);
    EXPECT_NEAR(frequenz(std::span(a).first(720)), 500, 20);
    // Both tones are identical, sample for sample.
    EXPECT_EQ(std::vector(a.begin(), a.begin() + 720), std::vector(a.begin() + 1120, a.begin() + 1840));

    // An unknown kind gives the clean beep, and empty settings equal PIEP_VORGABEN.
    EXPECT_EQ(piep_bloecke("irgendwas", {}), sauber);
    EXPECT_EQ(piep_bloecke("sauber", PIEP_VORGABEN), sauber);
}

TEST(Piep, FlankenSteigenLinear) {
    const auto ton = detail::_ton(1000, PIEP_MS, 0.5);
    ASSERT_EQ(ton.size(), 960u);
    for (std::size_t j = 0; j < 64; ++j) {
        // The fade factor j / 63 runs from 0 at j = 0 to 1 at j = 63, mirrored at the end, so the
        // first and last samples are 0.
        const double huelle = static_cast<double>(j) / 63.0;
        const double erwartet = std::sin(2 * std::numbers::pi * 1000 * j / 8000.0) * huelle * (0.5 * 32767);
        EXPECT_EQ(ton[j], static_cast<std::int16_t>(erwartet)) << j;
        const std::size_t hinten = 959 - j;
        const double erwartet_hinten = std::sin(2 * std::numbers::pi * 1000 * hinten / 8000.0) * huelle * (0.5 * 32767);
        EXPECT_EQ(ton[hinten], static_cast<std::int16_t>(erwartet_hinten)) << hinten;
    }
    // Untouched between the fades.
    EXPECT_EQ(ton[66], static_cast<std::int16_t>(std::sin(2 * std::numbers::pi * 1000 * 66 / 8000.0) * 0.5 * 32767));
}

TEST(Piep, KurzeToeneOhneFlanken) {
    const auto ton = detail::_ton(1000, 16, 0.5);  // 128 samples: no room for two 64-sample fades
    ASSERT_EQ(ton.size(), 128u);
    // At 1000 Hz and 8000 samples per second, sample 2 sits at sin(π/2) = 1, and 0.5 × 32767 =
    // 16383.5 is truncated to 16383.
    EXPECT_EQ(ton[2], 16383);
    EXPECT_EQ(ton[122], 16383);
    // Zero milliseconds still yields one sample, of value 0.
    EXPECT_EQ(detail::_ton(1000, 0, 0.5), std::vector<std::int16_t>{0});
}

struct Lautstaerke {
    double prozent;
    // The expected peak.
    int spitze;  // -1: no beep
};

class PiepLautstaerke : public testing::TestWithParam<Lautstaerke> {};

TEST_P(PiepLautstaerke, WirdBegrenzt) {
    const auto [prozent, erwartet] = GetParam();
    for (const char* art : {"sauber", "abriss"}) {
        const auto bloecke = piep_bloecke(art, PiepEinst{.roger_lautstaerke = prozent});
        if (erwartet < 0) {
            EXPECT_TRUE(bloecke.empty()) << art;
        } else {
            EXPECT_EQ(spitze(samples_von(bloecke)), erwartet) << art;
        }
    }
}

// As these values show, the percent is cut to a whole number first. 40.9 acts as 40 (6553), and
// 0.9 as 0, which gives no blocks. Zero, negatives and NaN give no blocks either. Anything above
// 100, infinity included, acts as 100 (16383).
INSTANTIATE_TEST_SUITE_P(Werte, PiepLautstaerke,
                         testing::Values(Lautstaerke{100, 16383}, Lautstaerke{150, 16383},
                                         Lautstaerke{std::numeric_limits<double>::infinity(), 16383},
                                         Lautstaerke{40.9, 6553}, Lautstaerke{0.9, -1}, Lautstaerke{0, -1},
                                         Lautstaerke{-20, -1}, Lautstaerke{std::nan(""), -1}),
                         [](const testing::TestParamInfo<Lautstaerke>& info) {
                             return "lautstaerke_" + hilfen::zahl_im_namen(info.param.prozent);
                         });

// The beep as its formula gives it, every figure written out: 8000 samples a second, fades of
// 64 samples (factor j / 63), 120 ms = 960 samples for a clean end, two 90 ms tones = 720
// samples at half the pitch with 400 zero samples between them for a broken-off one; each
// sample times (volume / 100 × 0.5 × 32767), cut toward zero; zero samples up to whole blocks
// of 160.
std::vector<std::int16_t> formel_ton(double hz, int n, double faktor) {
    std::vector<std::int16_t> ton(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double s = std::sin(2 * std::numbers::pi * hz * i / 8000.0);
        // Only tones longer than 128 samples are faded, matching KurzeToeneOhneFlanken.
        if (n > 128 && i < 64) s *= i / 63.0;
        if (n > 128 && i >= n - 64) s *= (n - 1 - i) / 63.0;
        // std::trunc and the cast both cut toward zero, so negative samples truncate the same way
        // as positive ones.
        ton[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::trunc(s * faktor));
    }
    return ton;
}

std::vector<std::int16_t> formel_piep(bool abriss, int prozent, double hz) {
    // Evaluated left to right, volume / 100 first, then × 0.5 and × 32767: this is the order that
    // the note above PiepGenau's values says matters.
    const double faktor = std::min(prozent, 100) / 100.0 * 0.5 * 32767.0;
    std::vector<std::int16_t> klang;
    if (abriss) {
        klang = formel_ton(hz / 2, 720, faktor);
        klang.insert(klang.end(), 400, 0);
        const auto ton = formel_ton(hz / 2, 720, faktor);
        klang.insert(klang.end(), ton.begin(), ton.end());
    } else {
        klang = formel_ton(hz, 960, faktor);
    }
    // Rounds up to a multiple of 160: 1840 becomes 1920, and 960 stays.
    klang.resize((klang.size() + 159) / 160 * 160, 0);
    return klang;
}

class PiepGenau : public testing::TestWithParam<int> {};

TEST_P(PiepGenau, JederWertWieDieFormel) {
    const int prozent = GetParam();
    // Every pitch and both kinds are compared at each volume, covering the halved pitch of the
    // broken-off beep.
    for (const double hz : {600.0, 800.0, 1000.0, 1200.0, 1500.0}) {
        for (const bool abriss : {false, true}) {
            const auto bloecke =
                piep_bloecke(abriss ? "abriss" : "sauber", PiepEinst{.roger_lautstaerke = prozent, .roger_hz = hz});
            EXPECT_EQ(samples_von(bloecke), formel_piep(abriss, prozent, hz))
                << (abriss ? "abriss" : "sauber") << " bei " << hz << " Hz";
        }
    }
}

// Among them volumes at which multiplying in another order lands 1 LSB off (36, 72 and 90 at
// these pitches), the default, the ends and one beyond the cap.
INSTANTIATE_TEST_SUITE_P(Lautstaerken, PiepGenau, testing::Values(1, 30, 36, 40, 50, 60, 72, 90, 99, 100, 150),
                         [](const testing::TestParamInfo<int>& info) {
                             return "lautstaerke_" + std::to_string(info.param);
                         });

TEST(Piep, Abgeschaltet) {
    EXPECT_TRUE(piep_bloecke("sauber", PiepEinst{.roger_piep = false}).empty());
    // Switched off means no blocks, even at full volume.
    EXPECT_TRUE(piep_bloecke("abriss", PiepEinst{.roger_piep = false, .roger_lautstaerke = 100}).empty());
}

TEST(Piep, AbrissBei600HzSindZweiTiefereToene) {
    const auto bloecke = piep_bloecke("abriss", PiepEinst{.roger_hz = 600});
    ASSERT_EQ(bloecke.size(), 12u);
    const auto s = samples_von(bloecke);
    // Both tones sound at half of 600 Hz.
    EXPECT_NEAR(frequenz(std::span(s).first(720)), 300, 15);
    EXPECT_NEAR(frequenz(std::span(s).subspan(1120, 720)), 300, 15);
    EXPECT_EQ(spitze(std::span(s).subspan(720, 400)), 0);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1839], 0);
}

TEST(Pegel, LeerNullUndVollausschlag) {
    EXPECT_EQ(pegel({}), 0.0);
    EXPECT_EQ(pegel(std::vector<std::int16_t>(160, 0)), 0.0);
    EXPECT_EQ(pegel(std::vector<std::int16_t>(160, 32767)), 100.0);
    // -32768 is one step beyond +32767, so its level lies just above 100.
    EXPECT_GT(pegel(std::vector<std::int16_t>(160, -32768)), 100.0);
    std::vector<std::int16_t> sinus(160);
    for (std::size_t i = 0; i < sinus.size(); ++i)
        sinus[i] = static_cast<std::int16_t>(32767 * std::sin(2 * std::numbers::pi * i / 16.0));
    // A full-scale sine with a 16-sample period, ten whole periods in 160 samples, gives 100 / √2
    // ≈ 70.7, the level of its root mean square.
    EXPECT_NEAR(pegel(sinus), 70.7, 0.1);
}

}  // namespace
}  // namespace tolven::sprechstelle
