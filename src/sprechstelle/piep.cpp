/*
 * Builds the roger beep that marks the end of a received transmission as 16-bit PCM, cuts it into
 * fixed-size blocks, and measures the level of a frame. piep_bloecke reads the settings, with
 * PIEP_VORGABEN filling absent entries. It asks detail::_ton for one tone, or for two half-pitch
 * tones with a gap, then writes them as bytes and pads the last block with zeros.
 */
#include "sprechstelle/piep.hpp"
#include "sprechstelle/piep_intern.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolven::sprechstelle {

namespace {

constexpr double SR = stimme::SR_STIMME;

// Gives at least one sample, so a zero or negative duration still yields a one-sample tone;
// fractions are cut off, not rounded.
std::size_t samples(double ms) {
    const double n = std::trunc(SR * ms / 1000.0);
    return n >= 1 ? static_cast<std::size_t>(n) : 1;
}

std::int16_t als_int16(double wert) {
    // A pitch that is not a number must not become undefined behaviour in the cast.
    return std::isfinite(wert) ? static_cast<std::int16_t>(wert) : 0;
}

}  // namespace

std::vector<std::int16_t> detail::_ton(double hz, double ms, double amplitude) {
    const std::size_t n = samples(ms);
    std::vector<double> welle(n);
    for (std::size_t i = 0; i < n; ++i)
        welle[i] = std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / SR);

    const std::size_t k = samples(FLANKE_MS);
    // Tones too short for two full fades keep their plain sine.
    if (2 * k < n) {
        for (std::size_t j = 0; j < k; ++j) {
            const double faktor = static_cast<double>(j) / static_cast<double>(k - 1);
            welle[j] *= faktor;
            welle[n - 1 - j] *= faktor;
        }
    }
    // Scale first, then multiply: (amplitude × full scale) is one factor, and multiplying in
    // another order rounds differently and lands 1 LSB off at some volumes.
    const double skala = amplitude * VOLL;
    std::vector<std::int16_t> ton(n);
    for (std::size_t i = 0; i < n; ++i) ton[i] = als_int16(welle[i] * skala);
    return ton;
}

std::vector<Bytes> piep_bloecke(std::string_view art, const PiepEinst& einst) {
    if (!einst.roger_piep.value_or(*PIEP_VORGABEN.roger_piep)) return {};
    const double prozent =
        std::trunc(einst.roger_lautstaerke.value_or(*PIEP_VORGABEN.roger_lautstaerke));
    // Also catches a volume that is not a number, since NaN > 0 is false.
    if (!(prozent > 0)) return {};
    // 100 percent gives amplitude 0.5; the default 40 gives 0.2.
    const double amplitude = std::min(prozent, 100.0) / 100.0 * 0.5;
    const double hz = einst.roger_hz.value_or(*PIEP_VORGABEN.roger_hz);

    std::vector<std::int16_t> klang;
    if (art == "abriss") {
        const auto ton = detail::_ton(hz / 2, ABRISS_MS, amplitude);
        klang = ton;
        klang.insert(klang.end(), 400, 0);  // 50 ms between the two tones
        klang.insert(klang.end(), ton.begin(), ton.end());
    } else {
        klang = detail::_ton(hz, PIEP_MS, amplitude);
    }

    Bytes bytes;
    bytes.reserve((klang.size() * 2 + RAHMEN_BYTE - 1) / RAHMEN_BYTE * RAHMEN_BYTE);
    stimme::pcm16_schreiben(klang, bytes);
    // Pads with zero bytes to a whole number of blocks: for example, 3680 bytes round up to 3840,
    // that is 12 blocks of 320 bytes.
    bytes.resize((bytes.size() + RAHMEN_BYTE - 1) / RAHMEN_BYTE * RAHMEN_BYTE, 0);

    std::vector<Bytes> bloecke;
    for (std::size_t i = 0; i < bytes.size(); i += RAHMEN_BYTE) {
        bloecke.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                             bytes.begin() + static_cast<std::ptrdiff_t>(i + RAHMEN_BYTE));
    }
    return bloecke;
}

double pegel(std::span<const std::int16_t> pcm) {
    if (pcm.empty()) return 0.0;
    double summe = 0.0;
    for (const std::int16_t s : pcm) summe += static_cast<double>(s) * s;
    // Root mean square relative to full scale: samples all at ±3277 give about 10.0.
    return std::sqrt(summe / static_cast<double>(pcm.size())) / VOLL * 100.0;
}

}  // namespace tolven::sprechstelle
