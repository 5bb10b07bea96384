#include "befehle.hpp"

#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "datenstrom.hpp"
#include "dsp/kette.hpp"
#include "dsp/konstanten.hpp"
#include "dsp/modulator.hpp"
#include "stimme/codec.hpp"
#include "stimme/stimmweg.hpp"
#include "stimme/wandler.hpp"

namespace tolven::werkbank {
namespace {

constexpr std::string_view IQ_PAAR = "IQ-Paar aus zwei float32";
constexpr std::string_view NF_WERT = "float32";
constexpr std::string_view PCM_WERT = "int16";

// Reads the input block by block and hands each block to `tun`; at the end, silence
// that completes the last frame begun (frames of `rahmen` values) and adds `nachlauf`
// values more, which push that frame out of a converter.
template <class T, class Tun>
void bloecke(Eingabe& ein, std::size_t block, std::string_view art, std::size_t rahmen,
             std::size_t nachlauf, Tun tun) {
    std::vector<T> puffer(block);
    std::uint64_t gelesen = 0;
    while (const std::size_t n = ein.lesen(std::span(puffer), art)) {
        tun(std::span<const T>(puffer.data(), n));
        gelesen += n;
    }
    const std::vector<T> stille((rahmen - gelesen % rahmen) % rahmen + nachlauf);
    tun(std::span(stille));
}

}  // namespace

void demod(const Auftrag& a) {
    Eingabe ein(a.ein);
    std::optional<Ausgabe> nf;
    if (a.aus) nf.emplace(*a.aus);
    Ausgabe csv(a.csv);
    csv.text("block,start_s,rausch_hz,hub_hz\n");

    dsp::Kette kette;
    std::vector<std::complex<float>> iq(a.block);
    std::uint64_t start = 0;
    for (std::size_t nummer = 0; const std::size_t n = ein.lesen(std::span(iq), IQ_PAAR);
         ++nummer) {
        const auto e = kette.verarbeiten(std::span(iq).first(n));
        if (nf) nf->schreiben(e.nf_hz);
        char zeile[96];
        std::snprintf(zeile, sizeof zeile, "%zu,%.6f,%.3f,%.3f\n", nummer,
                      static_cast<double>(start) / dsp::SR_HZ, e.rausch_hz, e.hub_hz);
        csv.text(zeile);
        start += n;
    }
    if (nf) nf->schliessen();
    csv.schliessen();
}

void mod(const Auftrag& a) {
    Eingabe ein(a.ein);
    Ausgabe iq(a.aus.value_or("-"));
    dsp::Modulator modulator(a.hub_hz);
    std::vector<float> nf(a.block);
    while (const std::size_t n = ein.lesen(std::span(nf), NF_WERT)) {
        iq.schreiben(modulator(std::span(nf).first(n), n * dsp::DEZ_IQ));
    }
    iq.schliessen();
}

void ab(const Auftrag& a) {
    Eingabe ein(a.ein);
    Ausgabe aus(a.aus.value_or("-"));
    stimme::Abwaerts abwaerts;
    bloecke<float>(ein, a.block, NF_WERT, stimme::RAHMEN_NF, stimme::NACH_NF,
                   [&](std::span<const float> nf) {
                       for (const stimme::Rahmen16& r : abwaerts(nf)) aus.schreiben(r);
                   });
    aus.schliessen();
}

void auf(const Auftrag& a) {
    Eingabe ein(a.ein);
    Ausgabe aus(a.aus.value_or("-"));
    stimme::Aufwaerts aufwaerts;
    bloecke<std::int16_t>(ein, a.block, PCM_WERT, stimme::RAHMEN_8K, stimme::NACH_8K,
                          [&](std::span<const std::int16_t> pcm) {
                              for (const stimme::BlockNf& b : aufwaerts(pcm)) aus.schreiben(b);
                          });
    aus.schliessen();
}

void stimme(const Auftrag& a) {
    // The codec first: a name it does not know must not cost the output file.
    stimme::Stimmweg weg(stimme::codec_nach_namen(a.codec));
    Eingabe ein(a.ein);
    Ausgabe aus(a.aus.value_or("-"));
    // The way back gives a frame's block with the next piece: one frame more of silence.
    bloecke<float>(ein, a.block, NF_WERT, stimme::RAHMEN_NF, stimme::NACH_NF + stimme::RAHMEN_NF,
                   [&](std::span<const float> nf) {
                       for (const stimme::Bytes& stueck : weg.hinein(nf)) {
                           for (const stimme::BlockNf& b : weg.heraus(stueck)) aus.schreiben(b);
                       }
                   });
    aus.schliessen();
}

}  // namespace tolven::werkbank
