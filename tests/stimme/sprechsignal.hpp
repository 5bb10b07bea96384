#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "stimme/rahmen.hpp"

namespace tolven::stimme::pruefung {

// A voiced, speech-like test signal at 8 kHz: a glottal pulse train whose pitch
// glides between about 90 and 170 Hz, shaped by three formant resonators that
// move like changing vowels, under a syllable envelope of about 4 Hz. The same
// length always gives the same samples.
inline std::vector<std::int16_t> sprechsignal(std::size_t rahmen) {
    constexpr double FS = SR_STIMME;
    const std::size_t laenge = rahmen * RAHMEN_8K;
    std::vector<double> roh(laenge);

    struct Resonator {
        double y1 = 0, y2 = 0;
        double schritt(double x, double f_hz, double b_hz) {
            const double r = std::exp(-std::numbers::pi * b_hz / FS);
            const double a1 = 2 * r * std::cos(2 * std::numbers::pi * f_hz / FS);
            const double a2 = -r * r;
            const double y = (1 - r) * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator f1, f2, f3;
    double phase = 1.0;
    double spitze = 0;
    for (std::size_t i = 0; i < laenge; ++i) {
        const double t = static_cast<double>(i) / FS;
        const double tonhoehe =
            130 + 30 * std::sin(2 * std::numbers::pi * 0.9 * t) + 10 * std::sin(2 * std::numbers::pi * 3.1 * t);
        phase += tonhoehe / FS;
        double puls = 0;
        if (phase >= 1.0) {
            phase -= 1.0;
            puls = 1.0;
        }
        const double vokal = std::sin(2 * std::numbers::pi * 1.3 * t);
        double y = f1.schritt(puls, 600 + 200 * vokal, 90);
        y += 0.6 * f2.schritt(puls, 1500 - 400 * vokal, 120);
        y += 0.3 * f3.schritt(puls, 2600 + 150 * vokal, 180);
        const double silbe = 0.55 - 0.45 * std::cos(2 * std::numbers::pi * 3.7 * t);
        roh[i] = y * silbe;
        spitze = std::max(spitze, std::abs(roh[i]));
    }
    std::vector<std::int16_t> pcm(laenge);
    for (std::size_t i = 0; i < laenge; ++i) pcm[i] = static_cast<std::int16_t>(std::lround(roh[i] / spitze * 14000));
    return pcm;
}

// Frame nr of a test signal, as the codecs take it.
inline std::span<const std::int16_t> rahmen_nr(const std::vector<std::int16_t>& signal, std::size_t nr) {
    return {signal.data() + nr * RAHMEN_8K, RAHMEN_8K};
}

}  // namespace tolven::stimme::pruefung
