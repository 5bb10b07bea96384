// Processor time of one repeater at full duplex: the receive chain always running, the
// transmitter on half the time (a quarter local over repeated and sent to the net in Opus, a
// quarter net voice in Opus aired), and the same work split into its parts. The counter
// `kern` is processor seconds per second of signal: 0.015 is 1.5 % of one core.
//
//     build/default/bench/relais/relais_bench

#include <benchmark/benchmark.h>

#include <deque>

#include "dsp/kette.hpp"
#include "dsp/modulator.hpp"
#include "relais/funksignal.hpp"
#include "relais/relais.hpp"
#include "stimme/codec.hpp"
#include "stimme/wandler.hpp"

namespace {

using namespace tolven;
using namespace tolven::relais;

constexpr std::size_t RAHMEN = 500;  // 10 s
constexpr std::size_t VIERTEL = RAHMEN / 4;
constexpr double SIGNAL_S = RAHMEN * RAHMEN_S;

// The node as the bench feeds it: Opus pieces of speech while it has them.
class Netzfutter : public Netzseite {
public:
    void durchgang_beginnen() override {}
    void sprechen(netz::ByteSicht) override { ++gesendet; }
    void durchgang_beenden() override {}
    std::optional<Bytes> abholen() override {
        if (eingang.empty()) return std::nullopt;
        auto s = std::move(eingang.front());
        eingang.pop_front();
        if (eingang.empty()) ende = netz::EndeArt::sauber;
        return s;
    }
    std::optional<netz::EndeArt> ende_abholen() override { return std::exchange(ende, std::nullopt); }
    int empfang_codec() const override { return 2; }
    std::optional<std::string> spricht_jemand() const override {
        return eingang.empty() ? std::nullopt : std::optional<std::string>("DL1NET");
    }
    std::deque<Bytes> eingang;
    std::optional<netz::EndeArt> ende;
    std::size_t gesendet = 0;
};

struct Szenario {
    std::vector<Iq> iq;          // a quarter speech on a carrier, the rest noise
    std::vector<Bytes> opus;     // a quarter of net voice
    std::vector<float> sprache;  // the speech, audio rate
    Szenario() {
        sprache = pruefung::sprache_nf(VIERTEL);
        pruefung::Sender s;
        s.traeger(sprache);
        s.rauschen(RAHMEN - VIERTEL);
        iq = std::move(s.iq());
        stimme::Abwaerts ab;
        auto codec = stimme::codec_nach_namen("opus");
        for (const auto& rahmen : ab(sprache)) opus.push_back(codec->kodieren(rahmen));
        while (opus.size() < VIERTEL) opus.push_back(opus.back());
    }
};

const Szenario& szenario() {
    static const Szenario s;
    return s;
}

void kern_zaehlen(benchmark::State& state) {
    state.counters["kern"] =
        benchmark::Counter(SIGNAL_S, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Relais_Vollduplex(benchmark::State& state) {
    const auto& s = szenario();
    std::vector<Iq> aus(RAHMEN_IQ);
    std::size_t an = 0;
    for (auto _ : state) {
        Netzfutter netz;
        RelaisEinst einst;
        einst.ruf = "DB0BEN";
        einst.kennung_min = 0;
        Relais r(einst, netz, stimme::codec_nach_namen("opus"));
        an = 0;
        for (std::size_t f = 0; f < RAHMEN; ++f) {
            if (f == 2 * VIERTEL) netz.eingang.assign(s.opus.begin(), s.opus.end());
            r.rahmen(std::span(s.iq).subspan(f * RAHMEN_IQ, RAHMEN_IQ), aus);
            an += r.lage().sender_an;
        }
    }
    state.counters["sender_an"] = static_cast<double>(an) / RAHMEN;
    kern_zaehlen(state);
}
BENCHMARK(BM_Relais_Vollduplex)->Unit(benchmark::kMillisecond);

// The parts, each for as long as the scenario runs it.
void BM_Teil_Empfangskette(benchmark::State& state) {
    const auto& s = szenario();
    for (auto _ : state) {
        dsp::Kette kette;
        for (std::size_t i = 0; i < RAHMEN * TEILE_JE_RAHMEN; ++i)
            benchmark::DoNotOptimize(kette.verarbeiten(std::span(s.iq).subspan(i * TEIL_IQ, TEIL_IQ)));
    }
    kern_zaehlen(state);
}
BENCHMARK(BM_Teil_Empfangskette)->Unit(benchmark::kMillisecond);

void BM_Teil_Abwaerts(benchmark::State& state) {
    const auto& s = szenario();
    for (auto _ : state) {
        stimme::Abwaerts ab;
        for (std::size_t f = 0; f < VIERTEL; ++f)
            benchmark::DoNotOptimize(ab(std::span(s.sprache).subspan(f * stimme::RAHMEN_NF, stimme::RAHMEN_NF)));
    }
    kern_zaehlen(state);
}
BENCHMARK(BM_Teil_Abwaerts)->Unit(benchmark::kMillisecond);

void BM_Teil_OpusKodieren(benchmark::State& state) {
    stimme::Abwaerts ab;
    const auto rahmen = ab(szenario().sprache);
    for (auto _ : state) {
        auto codec = stimme::codec_nach_namen("opus");
        for (const auto& r : rahmen) benchmark::DoNotOptimize(codec->kodieren(r));
    }
    kern_zaehlen(state);
}
BENCHMARK(BM_Teil_OpusKodieren)->Unit(benchmark::kMillisecond);

void BM_Teil_OpusDekodieren(benchmark::State& state) {
    const auto& s = szenario();
    for (auto _ : state) {
        auto codec = stimme::codec_nach_namen("opus");
        for (const auto& stueck : s.opus) benchmark::DoNotOptimize(codec->dekodieren(stueck));
    }
    kern_zaehlen(state);
}
BENCHMARK(BM_Teil_OpusDekodieren)->Unit(benchmark::kMillisecond);

void BM_Teil_Aufwaerts(benchmark::State& state) {
    std::vector<std::int16_t> pcm(stimme::RAHMEN_8K, 1000);
    for (auto _ : state) {
        stimme::Aufwaerts auf;
        for (std::size_t f = 0; f < VIERTEL; ++f) benchmark::DoNotOptimize(auf(pcm));
    }
    kern_zaehlen(state);
}
BENCHMARK(BM_Teil_Aufwaerts)->Unit(benchmark::kMillisecond);

void BM_Teil_Modulator(benchmark::State& state) {
    const auto& s = szenario();
    for (auto _ : state) {
        dsp::Modulator mod;
        for (std::size_t f = 0; f < 2 * VIERTEL; ++f)
            benchmark::DoNotOptimize(
                mod(std::span(s.sprache).subspan((f % VIERTEL) * stimme::RAHMEN_NF, stimme::RAHMEN_NF), RAHMEN_IQ));
    }
    kern_zaehlen(state);
}
BENCHMARK(BM_Teil_Modulator)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
