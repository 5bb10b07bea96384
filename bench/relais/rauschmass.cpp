// The noise figure the squelch compares, measured on the signals it must tell apart: an empty
// channel (noise alone) and a carrier with speech at falling signal-to-noise ratios. Prints the
// spread of the figure per 4 ms block; the default threshold RAUSCHSPERRE_HZ is chosen from it.
//
//     build/default/bench/relais/relais_rauschmass

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/kette.hpp"
#include "relais/funksignal.hpp"
#include "relais/relais.hpp"

namespace {

using namespace tolven;
using namespace tolven::relais;

void messen(const char* name, const std::vector<Iq>& iq) {
    dsp::Kette kette;
    std::vector<double> werte;
    for (std::size_t i = 0; i + TEIL_IQ <= iq.size(); i += TEIL_IQ) {
        const auto erg = kette.verarbeiten(std::span(iq).subspan(i, TEIL_IQ));
        if (i >= 10 * TEIL_IQ) werte.push_back(erg.rausch_hz);
    }
    std::sort(werte.begin(), werte.end());
    const auto anteil = [&](double p) { return werte[static_cast<std::size_t>(p * (werte.size() - 1))]; };
    std::printf("%-34s min %6.0f  1%% %6.0f  50%% %6.0f  99%% %6.0f  max %6.0f Hz\n", name, werte.front(), anteil(0.01),
                anteil(0.5), anteil(0.99), werte.back());
}

}  // namespace

int main() {
    constexpr std::size_t RAHMEN = 250;  // 5 s
    const auto sprache = pruefung::sprache_nf(RAHMEN);
    {
        pruefung::Sender s(0.05);
        s.rauschen(RAHMEN);
        messen("Rauschen allein", s.iq());
    }
    // Carrier amplitude 0.5 against complex noise of sigma per component over the full 521 kHz;
    // the channel filter passes about 18 kHz of it, 14.6 dB less.
    for (double snr_db : {40.0, 20.0, 10.0, 5.0, 0.0, -5.0}) {
        const double sigma = 0.5 / std::sqrt(2.0) * std::pow(10.0, -snr_db / 20.0);
        pruefung::Sender s(sigma);
        s.traeger(sprache);
        char name[64];
        std::snprintf(name, sizeof name, "Sprache, SNR %+.0f dB (Kanal %+.1f)", snr_db, snr_db + 14.6);
        messen(name, s.iq());
    }
}
