#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/kette.hpp"
#include "dsp/konstanten.hpp"
#include "dsp/modulator.hpp"
#include "stimme/codec.hpp"
#include "stimme/stimmweg.hpp"
#include "stimme/wandler.hpp"

namespace {

using namespace tolven;

constexpr std::size_t NF_JE_20MS = 2605;
constexpr std::size_t IQ_JE_20MS = NF_JE_20MS * dsp::DEZ_IQ;

std::vector<float> sprachton(std::size_t n) {
  std::vector<float> nf(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / dsp::SR_NF;
    nf[i] = static_cast<float>(2000.0 * std::sin(2.0 * std::numbers::pi * 700.0 * t) +
                               1000.0 * std::sin(2.0 * std::numbers::pi * 1900.0 * t));
  }
  return nf;
}

// Real time is the rate of the signal itself: SR_HZ for IQ, SR_NF for audio.
void echtzeit(benchmark::State& state, double rate) {
  state.counters["x_echtzeit"] =
      benchmark::Counter(static_cast<double>(state.items_processed()) / rate, benchmark::Counter::kIsRate);
}

void BM_Kette(benchmark::State& state) {
  dsp::Modulator modulator;
  const std::vector<float> nf = sprachton(50 * NF_JE_20MS + 1);
  const auto iq = modulator(nf, 50 * IQ_JE_20MS);
  const auto block = static_cast<std::size_t>(state.range(0));
  dsp::Kette kette;
  for (auto _ : state) {
    for (std::size_t i = 0; i + block <= iq.size(); i += block) {
      benchmark::DoNotOptimize(kette.verarbeiten(std::span(iq).subspan(i, block)));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(iq.size() / block * block));
  echtzeit(state, dsp::SR_HZ);
}
BENCHMARK(BM_Kette)->Arg(IQ_JE_20MS)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_Modulator(benchmark::State& state) {
  const std::vector<float> nf = sprachton(NF_JE_20MS + 1);
  dsp::Modulator modulator;
  for (auto _ : state) {
    for (int block = 0; block < 50; ++block) {
      benchmark::DoNotOptimize(modulator(nf, IQ_JE_20MS));
    }
  }
  state.SetItemsProcessed(state.iterations() * 50 * static_cast<std::int64_t>(IQ_JE_20MS));
  echtzeit(state, dsp::SR_HZ);
}
BENCHMARK(BM_Modulator)->Unit(benchmark::kMillisecond);

// One second of audio down to 8 kHz frames and back up, frame by frame.
void BM_AbwaertsAufwaerts(benchmark::State& state) {
  const std::vector<float> nf = sprachton(50 * NF_JE_20MS);
  stimme::Abwaerts ab;
  stimme::Aufwaerts auf;
  for (auto _ : state) {
    for (std::size_t i = 0; i < nf.size(); i += NF_JE_20MS) {
      for (const auto& rahmen : ab(std::span(nf).subspan(i, NF_JE_20MS))) {
        benchmark::DoNotOptimize(auf(rahmen));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nf.size()));
  echtzeit(state, dsp::SR_NF);
}
BENCHMARK(BM_AbwaertsAufwaerts)->Unit(benchmark::kMillisecond);

void BM_Abwaerts(benchmark::State& state) {
  const std::vector<float> nf = sprachton(50 * NF_JE_20MS);
  stimme::Abwaerts ab;
  for (auto _ : state) {
    for (std::size_t i = 0; i < nf.size(); i += NF_JE_20MS) {
      benchmark::DoNotOptimize(ab(std::span(nf).subspan(i, NF_JE_20MS)));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nf.size()));
  echtzeit(state, dsp::SR_NF);
}
BENCHMARK(BM_Abwaerts)->Unit(benchmark::kMillisecond);

void BM_Aufwaerts(benchmark::State& state) {
  stimme::Abwaerts ab;
  const auto rahmen = ab(sprachton(51 * NF_JE_20MS));
  stimme::Aufwaerts auf;
  for (auto _ : state) {
    for (const auto& r : rahmen) {
      benchmark::DoNotOptimize(auf(r));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rahmen.size() * NF_JE_20MS));
  echtzeit(state, dsp::SR_NF);
}
BENCHMARK(BM_Aufwaerts)->Unit(benchmark::kMillisecond);

// One second of audio through a repeater's voice path and back, frame by frame, per codec.
void BM_Stimmweg(benchmark::State& state) {
  const std::vector<float> nf = sprachton(50 * NF_JE_20MS);
  stimme::Stimmweg weg(stimme::codec_bauen(static_cast<std::uint8_t>(state.range(0))));
  for (auto _ : state) {
    for (std::size_t i = 0; i < nf.size(); i += NF_JE_20MS) {
      for (const auto& stueck : weg.hinein(std::span(nf).subspan(i, NF_JE_20MS))) {
        benchmark::DoNotOptimize(weg.heraus(stueck));
      }
    }
  }
  state.SetLabel(weg.codec().name());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nf.size()));
  echtzeit(state, dsp::SR_NF);
}
BENCHMARK(BM_Stimmweg)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
