#pragma once

// FM test signals for the repeater, made with the project's own modulator: speech-like audio
// on a carrier, white noise, and the two joined, in frames of 20 ms.

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "dsp/konstanten.hpp"
#include "dsp/modulator.hpp"
#include "relais/relais.hpp"
#include "stimme/sprechsignal.hpp"
#include "stimme/wandler.hpp"

namespace tolven::relais::pruefung {

using Iq = std::complex<float>;

// Speech at the audio rate in hertz of deviation, peaks near 2.9 kHz: the 8 kHz test voice
// through the voice path's own up-converter.
inline std::vector<float> sprache_nf(std::size_t rahmen) {
    const auto pcm = stimme::pruefung::sprechsignal(rahmen + 1);
    stimme::Aufwaerts auf;
    std::vector<float> nf;
    for (std::size_t r = 0; r <= rahmen; ++r)
        for (const auto& block : auf(std::span(pcm).subspan(r * stimme::RAHMEN_8K, stimme::RAHMEN_8K)))
            nf.insert(nf.end(), block.begin(), block.end());
    nf.resize(rahmen * stimme::RAHMEN_NF);
    return nf;
}

// A sine in hertz of deviation at the audio rate.
inline std::vector<float> ton_nf(std::size_t rahmen, double hz, double hub_hz) {
    std::vector<float> nf(rahmen * stimme::RAHMEN_NF);
    for (std::size_t i = 0; i < nf.size(); ++i)
        nf[i] = static_cast<float>(hub_hz * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / dsp::SR_NF));
    return nf;
}

inline void dazu(std::vector<float>& nf, const std::vector<float>& mehr) {
    for (std::size_t i = 0; i < nf.size() && i < mehr.size(); ++i) nf[i] += mehr[i];
}

// Builds a stream of IQ frames: carrier segments and noise.
class Sender {
public:
    explicit Sender(double rausch_sigma = 0.02, std::uint32_t saat = 7) : sigma_(rausch_sigma), zufall_(saat) {}

    // Noise alone (no carrier) for `rahmen` frames.
    void rauschen(std::size_t rahmen) {
        for (std::size_t r = 0; r < rahmen * RAHMEN_IQ; ++r) iq_.push_back(_rauschwert());
    }
    // The audio on a carrier of amplitude `pegel`, noise on top.
    void traeger(std::span<const float> nf, float pegel = 0.5f) {
        for (std::size_t i = 0; i + stimme::RAHMEN_NF <= nf.size(); i += stimme::RAHMEN_NF) {
            const auto block = mod_(nf.subspan(i, stimme::RAHMEN_NF), RAHMEN_IQ);
            for (const Iq& x : block) iq_.push_back(pegel * x + _rauschwert());
        }
    }
    std::vector<Iq>& iq() { return iq_; }

private:
    Iq _rauschwert() {
        return {static_cast<float>(sigma_ * normal_(zufall_)), static_cast<float>(sigma_ * normal_(zufall_))};
    }

    double sigma_;
    std::mt19937 zufall_;
    std::normal_distribution<double> normal_;
    dsp::Modulator mod_;
    std::vector<Iq> iq_;
};

// A local over as the end-to-end tests send it: half a second of noise, two seconds of speech
// on a carrier, then noise again for the squelch tail.
inline Sender lokaler_durchgang() {
    Sender sender;
    sender.rauschen(25);
    sender.traeger(sprache_nf(100));
    sender.rauschen(40);
    return sender;
}

}  // namespace tolven::relais::pruefung
