#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dsp/kette.hpp"

namespace tolven::dsp {
namespace {

// A fixed input made with nothing but IEEE additions and multiplications (no library sine,
// no library random distribution), so it is the same on every machine and compiler: a
// carrier stepping through six frequency offsets, 1 ms each, plus a little integer noise,
// and one sample that is no number.
std::vector<std::complex<float>> festes_signal(std::size_t n) {
    // e^{j·2π·f/521000} for f = −3000, −1500, 0, 1500, 3000, 4500 Hz.
    static const std::complex<double> dreh[6] = {
        {0x1.ffaa39ab5507bp-1, -0x1.2851817a4bf8fp-5},
        {0x1.ffea8df7db39ap-1, -0x1.285deb5613280p-6},
        {1.0, 0.0},
        {0x1.ffea8df7db39ap-1, 0x1.285deb5613280p-6},
        {0x1.ffaa39ab5507bp-1, 0x1.2851817a4bf8fp-5},
        {0x1.ff3f087dff474p-1, 0x1.bc5b3a9c36900p-5},
    };
    std::vector<std::complex<float>> iq(n);
    std::complex<double> z{0.5, 0.0};
    std::uint64_t zufall = 12345;
    auto rauschen = [&zufall] {
        zufall = zufall * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(static_cast<std::int32_t>(zufall >> 32)) * 0x1p-36;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double re = z.real() + rauschen();
        const double im = z.imag() + rauschen();
        iq[i] = {static_cast<float>(re), static_cast<float>(im)};
        const std::complex<double>& w = dreh[(i / 521) % 6];
        z = {z.real() * w.real() - z.imag() * w.imag(), z.real() * w.imag() + z.imag() * w.real()};
    }
    iq[7777] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    return iq;
}

std::uint64_t fnv1a(std::uint64_t h, const std::vector<float>& werte) {
    for (float x : werte) {
        const auto bits = std::bit_cast<std::uint32_t>(x);
        for (int b = 0; b < 4; ++b) {
            h = (h ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3u;
        }
    }
    return h;
}

class KetteFestwert : public testing::TestWithParam<Befehlssatz> {};

// The demodulated audio and both figures of a fixed input, written down once. The same bits
// must come out with every vector width, at every x86-64 level the code is built for (the chain
// is built without fused multiply-adds) and after any change that claims to leave the output
// alone.
TEST_P(KetteFestwert, GibtDieseBitsAufJederStufe) {
    if (!vorhanden(GetParam())) {
        GTEST_SKIP() << "this processor lacks the instructions";
    }
    const auto iq = festes_signal(3 * 10420 + 1001);
    Kette kette(GetParam());
    std::uint64_t pruefsumme = 0xcbf29ce484222325u;
    std::vector<double> rausch;
    std::vector<double> hub;
    std::size_t n_nf = 0;
    for (std::size_t i = 0; i < iq.size(); i += 10420) {
        const auto e = kette.verarbeiten(std::span(iq).subspan(i, std::min<std::size_t>(10420, iq.size() - i)));
        pruefsumme = fnv1a(pruefsumme, e.nf_hz);
        n_nf += e.nf_hz.size();
        rausch.push_back(e.rausch_hz);
        hub.push_back(e.hub_hz);
    }
    EXPECT_EQ(n_nf, 3u * 2605 + 251);
    EXPECT_EQ(pruefsumme, 0x6bbf064b1b5f5f17u);
    EXPECT_EQ(rausch, (std::vector<double>{0x1.4fe80e268bb8ep+7, 0x1.4e6b03178419p+7, 0x1.4cf3f35464641p+7,
                                           0x1.15a903a6d3251p+8}));
    EXPECT_EQ(hub, (std::vector<double>{0x1.4200ec58beabcp+11, 0x1.38065aac17a4dp+11, 0x1.52201c816026cp+11,
                                        0x1.5986965ae598fp+11}));
}

std::string breite_name(const testing::TestParamInfo<Befehlssatz>& info) {
    switch (info.param) {
        case Befehlssatz::sse2: return "sse2";
        case Befehlssatz::avx: return "avx";
        case Befehlssatz::fma: return "fma";
    }
    return "unbekannt";
}

INSTANTIATE_TEST_SUITE_P(Breiten, KetteFestwert, testing::Values(Befehlssatz::sse2, Befehlssatz::avx, Befehlssatz::fma),
                         breite_name);

}  // namespace
}  // namespace tolven::dsp
