#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>

#include "sprechsignal.hpp"
#include "stimme/codec2.hpp"
#include "stimme/opus.hpp"

// A speech-like signal through each codec must come back recognisably. The
// thresholds sit between what the adapters give and what a broken adapter gives
// (wrong byte order, half frames, codec state rebuilt per frame); the last case
// is checked below so that the thresholds cannot drift too low unnoticed.

namespace tolven::stimme {
namespace {

using Signal = std::vector<std::int16_t>;

constexpr std::size_t RAHMEN_ANZAHL = 150;
constexpr std::size_t EINSCHWINGEN = 5 * RAHMEN_8K;
constexpr int VERZUG_MAX = 400;

// Opus at 24 kbit/s keeps the waveform: correlation about 0.95; with its state
// rebuilt per frame about 0.80.
constexpr double OPUS_KORRELATION_MIN = 0.9;
// Codec2 is a vocoder and does not keep the waveform, but keeps the short-time
// spectrum: about 0.93; rebuilt per frame about 0.80, half frames about 0.82.
constexpr double CODEC2_SPEKTRUM_MIN = 0.87;

Signal durchlaufen(const std::function<std::unique_ptr<Codec>()>& bauen, const Signal& signal, bool neu_je_rahmen) {
    auto codec = bauen();
    Signal aus;
    for (std::size_t start = 0; start + RAHMEN_8K <= signal.size(); start += RAHMEN_8K) {
        if (neu_je_rahmen) codec = bauen();
        const auto rahmen = codec->dekodieren(codec->kodieren(std::span(signal.data() + start, RAHMEN_8K)));
        aus.insert(aus.end(), rahmen.begin(), rahmen.end());
    }
    return aus;
}

double korrelation(const std::vector<double>& a, const std::vector<double>& b) {
    const auto n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb + 1e-12);
}

// Waveform correlation, best over the codec's delay.
double wellenform(const Signal& ein, const Signal& aus) {
    double beste = -1;
    for (int verzug = 0; verzug < VERZUG_MAX; ++verzug) {
        std::vector<double> a, b;
        for (std::size_t i = EINSCHWINGEN; i + verzug < aus.size(); ++i) {
            a.push_back(ein[i]);
            b.push_back(aus[i + verzug]);
        }
        beste = std::max(beste, korrelation(a, b));
    }
    return beste;
}

void fft(std::vector<std::complex<double>>& x) {
    const auto n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        auto bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t laenge = 2; laenge <= n; laenge <<= 1) {
        const auto w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(laenge));
        for (std::size_t i = 0; i < n; i += laenge) {
            std::complex<double> wn = 1;
            for (std::size_t k = 0; k < laenge / 2; ++k) {
                const auto u = x[i + k];
                const auto v = x[i + k + laenge / 2] * wn;
                x[i + k] = u + v;
                x[i + k + laenge / 2] = u - v;
                wn *= w;
            }
        }
    }
}

// Log magnitude spectra (125 Hz to 3.5 kHz) of 32 ms windows, one per frame,
// with a floor 30 dB below each window's peak so that the codec's noise floor
// does not count.
std::vector<double> spektren(const Signal& x, std::size_t verzug) {
    constexpr std::size_t N = 256;
    constexpr double BODEN_DB = 30;
    std::vector<double> alle;
    for (std::size_t start = EINSCHWINGEN; start + VERZUG_MAX + N <= x.size(); start += RAHMEN_8K) {
        std::vector<std::complex<double>> fenster(N);
        for (std::size_t i = 0; i < N; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / N);
            fenster[i] = hann * x[start + verzug + i];
        }
        fft(fenster);
        std::vector<double> db;
        for (std::size_t k = 4; k < 112; ++k) db.push_back(10 * std::log10(std::norm(fenster[k]) + 1));
        const double spitze = *std::max_element(db.begin(), db.end());
        for (auto d : db) alle.push_back(std::max(d, spitze - BODEN_DB));
    }
    return alle;
}

double spektrum(const Signal& ein, const Signal& aus) {
    const auto vorlage = spektren(ein, 0);
    double beste = -1;
    for (int verzug = 0; verzug < VERZUG_MAX; verzug += 4) {
        beste = std::max(beste, korrelation(vorlage, spektren(aus, static_cast<std::size_t>(verzug))));
    }
    return beste;
}

std::unique_ptr<Codec> opus() { return std::make_unique<Opus>(); }
std::unique_ptr<Codec> codec2() { return std::make_unique<Codec2>(); }

TEST(Qualitaet, OpusBehaeltDieWellenform) {
    const auto ein = pruefung::sprechsignal(RAHMEN_ANZAHL);
    EXPECT_GT(wellenform(ein, durchlaufen(opus, ein, false)), OPUS_KORRELATION_MIN);
    EXPECT_LT(wellenform(ein, durchlaufen(opus, ein, true)), OPUS_KORRELATION_MIN);
}

TEST(Qualitaet, Codec2BehaeltDasSpektrum) {
    const auto ein = pruefung::sprechsignal(RAHMEN_ANZAHL);
    EXPECT_GT(spektrum(ein, durchlaufen(codec2, ein, false)), CODEC2_SPEKTRUM_MIN);
    EXPECT_LT(spektrum(ein, durchlaufen(codec2, ein, true)), CODEC2_SPEKTRUM_MIN);
}

// Samples handed over in the wrong byte order turn speech into noise.
TEST(Qualitaet, FalscheBytereihenfolgeFaelltDurch) {
    auto ein = pruefung::sprechsignal(RAHMEN_ANZAHL);
    auto vertauscht = ein;
    for (auto& wert : vertauscht) {
        const auto u = static_cast<std::uint16_t>(wert);
        wert = static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
    EXPECT_LT(wellenform(ein, durchlaufen(opus, vertauscht, false)), OPUS_KORRELATION_MIN);
    EXPECT_LT(spektrum(ein, durchlaufen(codec2, vertauscht, false)), CODEC2_SPEKTRUM_MIN);
}

// Codec2's 3200 bit/s mode as Debian 12's libcodec2 1.0.5 encodes the first frames of the test
// signal. The Windows codec2.dll is built from Codec2 1.2.0 (Debian's later source): stations on
// either platform must hear each other, so both encode to these bits, and what either decodes from
// them keeps the spectrum of the signal.
constexpr std::size_t BITS_RAHMEN = 25;
// One frame of 8 bytes a line.
// clang-format off
const std::vector<std::uint8_t> CODEC2_BITS_DEBIAN = {
    0xC8, 0x65, 0x05, 0x36, 0x4E, 0xEA, 0x9D, 0x08,
    0xD8, 0x79, 0x0C, 0x16, 0x0C, 0xAB, 0x99, 0x08,
    0xD9, 0x53, 0x04, 0x3A, 0x4C, 0xBB, 0x99, 0x08,
    0xDB, 0x5B, 0x0C, 0x3A, 0xCC, 0x9B, 0x99, 0x28,
    0xDA, 0xCF, 0x0D, 0x3B, 0x8A, 0x8B, 0x99, 0x68,
    0xDA, 0xC7, 0x0F, 0x33, 0x8E, 0x8B, 0x19, 0x68,
    0xDA, 0x43, 0x0E, 0x13, 0xC8, 0x8B, 0x1D, 0x48,
    0xDA, 0x43, 0x2E, 0x1B, 0xC8, 0x89, 0x19, 0x48,
    0xDA, 0xC3, 0x2F, 0x13, 0xC8, 0x89, 0x19, 0x48,
    0xDB, 0xC7, 0x2F, 0x33, 0x49, 0x8B, 0x19, 0x48,
    0xDB, 0xCB, 0x2F, 0x33, 0x49, 0x8B, 0x19, 0x48,
    0xDB, 0x57, 0x2F, 0x33, 0xCB, 0x8B, 0x99, 0x48,
    0xDB, 0xF7, 0x2D, 0x33, 0xC9, 0x8B, 0x99, 0x48,
    0xDB, 0xEB, 0x2F, 0x13, 0x8F, 0x8B, 0x89, 0x68,
    0xDB, 0xEB, 0x2F, 0x1B, 0x8F, 0x8B, 0x99, 0x68,
    0xDA, 0x77, 0x0F, 0x33, 0x8E, 0x8B, 0x9D, 0x68,
    0xDA, 0x5F, 0x24, 0x3A, 0xC4, 0x8A, 0x99, 0x28,
    0xDE, 0xCB, 0x04, 0x12, 0x0E, 0x9E, 0x1D, 0x28,
    0xDF, 0xC5, 0x0C, 0x1E, 0x44, 0xAB, 0x99, 0x08,
    0xDE, 0xC1, 0x2C, 0x16, 0x4C, 0xAA, 0x1B, 0x08,
    0xDE, 0xC1, 0x25, 0x3E, 0xCE, 0xFA, 0x9B, 0x08,
    0xDE, 0xC1, 0x27, 0x3E, 0x8A, 0xCB, 0x9B, 0x28,
    0xDA, 0x45, 0x26, 0x3F, 0x88, 0xCE, 0x1F, 0x28,
    0xDB, 0x4D, 0x66, 0x3F, 0xC8, 0x4E, 0x17, 0x28,
    0xD9, 0xD9, 0x62, 0x3F, 0xDA, 0x7E, 0x9F, 0x68,
};
// clang-format on

std::string als_hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char stelle[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(stelle, sizeof stelle, "0x%02X,%s", bytes[i], i % 8 == 7 ? "\n" : " ");
        text += stelle;
    }
    return text;
}

TEST(Qualitaet, Codec2KodiertWieDebiansBibliothek) {
    const auto ein = pruefung::sprechsignal(BITS_RAHMEN);
    Codec2 codec;
    std::vector<std::uint8_t> bits;
    for (std::size_t nr = 0; nr < BITS_RAHMEN; ++nr) {
        const auto stueck = codec.kodieren(pruefung::rahmen_nr(ein, nr));
        bits.insert(bits.end(), stueck.begin(), stueck.end());
    }
    EXPECT_EQ(als_hex(bits), als_hex(CODEC2_BITS_DEBIAN));
}

TEST(Qualitaet, Codec2HoertDieBitsVonDebiansBibliothek) {
    const auto ein = pruefung::sprechsignal(BITS_RAHMEN);
    ASSERT_EQ(CODEC2_BITS_DEBIAN.size(), BITS_RAHMEN * 8);
    Codec2 codec;
    Signal aus;
    for (std::size_t nr = 0; nr < BITS_RAHMEN; ++nr) {
        const Bytes stueck(CODEC2_BITS_DEBIAN.begin() + nr * 8, CODEC2_BITS_DEBIAN.begin() + nr * 8 + 8);
        const auto rahmen = codec.dekodieren(stueck);
        aus.insert(aus.end(), rahmen.begin(), rahmen.end());
    }
    EXPECT_GT(spektrum(ein, aus), CODEC2_SPEKTRUM_MIN);
}

}  // namespace
}  // namespace tolven::stimme
