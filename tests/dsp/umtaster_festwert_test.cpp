#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/umtaster.hpp"

namespace tolven::dsp {
namespace {

// Pseudo-random samples from integer arithmetic alone, the same on every machine: floats of
// audio in hertz going down, 16-bit samples scaled to hertz going up, as the voice path has.
std::vector<double> festes_signal(std::size_t n, bool als_pcm) {
    std::vector<double> x(n);
    std::uint64_t zufall = 987654321;
    for (double& v : x) {
        zufall = zufall * 6364136223846793005u + 1442695040888963407u;
        const auto ganz = static_cast<std::int32_t>(zufall >> 32);
        v = als_pcm ? static_cast<double>(static_cast<std::int16_t>(ganz >> 16)) * 5000.0 / 24000.0
                    : static_cast<double>(static_cast<float>(static_cast<double>(ganz) * 0x1p-19));
    }
    return x;
}

std::uint64_t fnv1a(const std::vector<double>& werte) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (double x : werte) {
        const auto bits = std::bit_cast<std::uint64_t>(x);
        for (int b = 0; b < 8; ++b) {
            h = (h ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3u;
        }
    }
    return h;
}

struct FestFall {
    const char* name;
    std::size_t hoch, runter, n, von, anzahl;
    bool pcm;
    // The whole periods the plan takes together, for sse2, avx and fma.
    std::array<std::size_t, 3> perioden;
    std::uint64_t ausschnitt, ganz;
};

class UmtasterFestwert : public testing::TestWithParam<FestFall> {};

// The voice path's two conversions on a fixed input, written down once: the frame the
// converters keep, by a plan for each vector width (the frame is whole periods, which the wide
// path takes together), and the whole block with both cut ends. Faster code must give these
// bits.
TEST_P(UmtasterFestwert, GibtDieseBits) {
    const FestFall& f = GetParam();
    const Umtaster u(f.hoch, f.runter);
    const std::vector<double> x = festes_signal(f.n, f.pcm);
    // Going down the samples are floats, which the fused path needs.
    const auto eingang = f.pcm ? Umtaster::Eingang::beliebig : Umtaster::Eingang::float_werte;
    const std::array<Befehlssatz, 3> breiten{Befehlssatz::sse2, Befehlssatz::avx, Befehlssatz::fma};
    for (std::size_t i = 0; i < breiten.size(); ++i) {
        const Befehlssatz b = breiten[i];
        if (!vorhanden(b)) {
            continue;
        }
        const Umtaster::Plan plan = u.planen(f.von, f.anzahl, f.n, b, eingang);
        EXPECT_EQ(plan.perioden.anzahl, f.perioden[i]) << "Befehlssatz " << static_cast<int>(b);
        std::vector<double> y(f.anzahl);
        u.ausschnitt(x, plan, y);
        EXPECT_EQ(fnv1a(y), f.ausschnitt) << "Befehlssatz " << static_cast<int>(b);
    }
    EXPECT_EQ(fnv1a(u(x)), f.ganz);
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, UmtasterFestwert,
    testing::Values(
        FestFall{"abwaerts", 32, 521, 3647, 32, 160, false, {0, 0, 5}, 0xc22cd9c98000c8eau, 0x8ced4ef6f7ec8adfu},
        FestFall{"aufwaerts", 521, 32, 224, 521, 2605, true, {0, 5, 5}, 0x4f499b22a7597d43u, 0xec676e815ead2b85u}),
    [](const testing::TestParamInfo<FestFall>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolven::dsp
