/*
 * Times the signal-processing code against the signal's own sample rate: the receive chain, the FM
 * modulator, the resamplers down and up, and the codec voice path, plus peers built from a plain
 * sincosf loop and, when compiled in, liquid-dsp and libsoxr. The test signals are built once in
 * function-local statics and shared, so building them costs only the first benchmark that asks.
 * Every speed benchmark walks the same 10 s cut into 20 ms blocks and ends in echtzeit, which
 * turns its sample count into a multiple of real time. BM_ModulatorPhasenfehler10min alone reports
 * accuracy instead: the fast modulator's phase against an all-double computation.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#ifdef TOLVEN_MIT_LIQUID
#include <liquid/liquid.h>
#endif
#ifdef TOLVEN_MIT_SOXR
#include <soxr.h>
#endif

#include "dsp/filter.hpp"
#include "dsp/kette.hpp"
#include "dsp/konstanten.hpp"
#include "dsp/modulator.hpp"
#include "stimme/codec.hpp"
#include "stimme/stimmweg.hpp"
#include "stimme/wandler.hpp"

namespace {

using namespace tolven;

constexpr double PI = std::numbers::pi;
// An IQ block is DEZ_IQ times longer than an audio block, as the interpolation in nf_10s_iq_rate
// and the decimation by DEZ_IQ in the liquid chain both assume.
constexpr std::size_t NF_JE_20MS = 2605;
constexpr std::size_t IQ_JE_20MS = NF_JE_20MS * dsp::DEZ_IQ;
// Every comparison runs on the same 10 s of signal in 20 ms blocks.
constexpr std::size_t BLOECKE = 500;

// Two tones, 2000 at 700 Hz and 1000 at 1900 Hz; the modulators read each value as a frequency
// deviation in Hz, so the peak is 3000.
std::vector<float> sprachton(std::size_t n) {
    std::vector<float> nf(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / dsp::SR_NF;
        nf[i] = static_cast<float>(2000.0 * std::sin(2.0 * PI * 700.0 * t) + 1000.0 * std::sin(2.0 * PI * 1900.0 * t));
    }
    return nf;
}

const std::vector<float>& nf_10s() {
    // One sample past the 500 blocks, because each modulator call takes its block plus the first
    // sample of the next, and the last block needs that sample too.
    static const std::vector<float> nf = sprachton(BLOECKE * NF_JE_20MS + 1);
    return nf;
}

// The same audio at the IQ rate, for peers that do not stretch a block themselves.
const std::vector<float>& nf_10s_iq_rate() {
    static const std::vector<float> nf = [] {
        const std::vector<float>& a = nf_10s();
        std::vector<float> v(BLOECKE * IQ_JE_20MS);
        // Linear interpolation: output k lies between input k / DEZ_IQ and the next one, at
        // fraction (k % DEZ_IQ) / DEZ_IQ; for a factor of 4, k = 6 gives i = 1 and 0.5. The last k
        // reads a[i + 1], the extra sample of nf_10s.
        for (std::size_t k = 0; k < v.size(); ++k) {
            const std::size_t i = k / dsp::DEZ_IQ;
            const float anteil = static_cast<float>(k % dsp::DEZ_IQ) / dsp::DEZ_IQ;
            v[k] = a[i] + (a[i + 1] - a[i]) * anteil;
        }
        return v;
    }();
    return nf;
}

const std::vector<std::complex<float>>& iq_10s() {
    static const std::vector<std::complex<float>> iq = [] {
        dsp::Modulator m;
        std::vector<std::complex<float>> v;
        for (std::size_t b = 0; b < BLOECKE; ++b) {
            // Blocks overlap by one sample, and the one Modulator object serves all 500 calls, so
            // its state carries from block to block as in live use.
            const auto teil = m(std::span(nf_10s()).subspan(b * NF_JE_20MS, NF_JE_20MS + 1), IQ_JE_20MS);
            v.insert(v.end(), teil.begin(), teil.end());
        }
        return v;
    }();
    return iq;
}

// Real time is the rate of the signal itself: SR_HZ for IQ, SR_NF for audio.
void echtzeit(benchmark::State& state, std::size_t je_durchlauf, double rate) {
    // With kIsRate the counter is divided by the elapsed time, so it reads as seconds of signal
    // per second of wall time: 10 s of signal per pass done in 20 ms gives 500.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(je_durchlauf));
    state.counters["x_echtzeit"] =
        benchmark::Counter(static_cast<double>(state.items_processed()) / rate, benchmark::Counter::kIsRate);
}

// The second argument: 1 for the widest vector instructions the processor has, 0 for SSE2 alone.
dsp::Befehlssatz befehlssatz(const benchmark::State& state) {
    return state.range(1) != 0 ? dsp::bester_befehlssatz() : dsp::Befehlssatz::sse2;
}

void BM_Kette(benchmark::State& state) {
    const auto& iq = iq_10s();
    const auto block = static_cast<std::size_t>(state.range(0));
    dsp::Kette kette(befehlssatz(state));
    for (auto _ : state) {
        // A tail shorter than one block is skipped; with 1024-sample blocks, iq.size() % 1024
        // samples stay unprocessed, and the count passed to echtzeit leaves them out as well.
        for (std::size_t i = 0; i + block <= iq.size(); i += block) {
            benchmark::DoNotOptimize(kette.verarbeiten(std::span(iq).subspan(i, block)));
        }
    }
    echtzeit(state, iq.size() / block * block, dsp::SR_HZ);
}
// 20 ms blocks with the widest instructions and with SSE2 only, then small 1024-sample blocks with
// the widest.
BENCHMARK(BM_Kette)
    ->ArgNames({"block", "breit"})
    ->Args({IQ_JE_20MS, 1})
    ->Args({IQ_JE_20MS, 0})
    ->Args({1024, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Modulator(benchmark::State& state) {
    const auto& nf = nf_10s();
    dsp::Modulator modulator;
    for (auto _ : state) {
        for (std::size_t b = 0; b < BLOECKE; ++b) {
            benchmark::DoNotOptimize(modulator(std::span(nf).subspan(b * NF_JE_20MS, NF_JE_20MS + 1), IQ_JE_20MS));
        }
    }
    echtzeit(state, BLOECKE * IQ_JE_20MS, dsp::SR_HZ);
}
BENCHMARK(BM_Modulator)->Unit(benchmark::kMillisecond);

// The modulator as it was, all in double: the reference for the phase of the fast one.
struct Doppelmodulator {
    double phase = 0.0;
    void operator()(std::span<const float> x, std::size_t laenge, std::vector<double>& phi_aus) {
        phi_aus.resize(laenge);
        const std::size_t n = x.size();
        double schritte = 0.0;
        double phi = phase;
        for (std::size_t k = 0; k < laenge; ++k) {
            // Maps output k onto the input span so that k = 0 hits x[0] and k = laenge - 1 hits
            // x[n - 1]; this needs laenge of at least 2 and x not empty.
            const double pos = static_cast<double>(k) * static_cast<double>(n - 1) / static_cast<double>(laenge - 1);
            const auto i = static_cast<std::size_t>(pos);
            // Only the last output reaches i = n - 1; it takes that sample directly, so x[i + 1]
            // is never read past the end.
            const double hub = i >= n - 1 ? x[n - 1]
                                          : (static_cast<double>(x[i + 1]) - static_cast<double>(x[i])) *
                                                    (pos - static_cast<double>(i)) +
                                                static_cast<double>(x[i]);
            schritte += 2.0 * PI * std::clamp(hub, -dsp::HUB_HZ, dsp::HUB_HZ) / dsp::SR_HZ;
            // The phase is the carried start plus a running sum of steps, not a value updated in
            // place.
            phi = phase + schritte;
            phi_aus[k] = phi;
        }
        // Wraps into [0, 2π); a tiny negative rest plus 2π can round to exactly 2π, which the next
        // line turns into 0.
        double rest = std::fmod(phi, 2.0 * PI);
        if (rest < 0.0) rest += 2.0 * PI;
        phase = rest < 2.0 * PI ? rest : 0.0;
    }
};

// Not a speed figure: the largest phase error of the modulator against the all-double
// computation over 10 minutes of signal, in radians, and the phase carried at the end.
void BM_ModulatorPhasenfehler10min(benchmark::State& state) {
    // 30 blocks of signal, reused in turn for 30000 blocks: 30000 × 20 ms = 600 s, the 10 minutes.
    std::vector<float> nf = sprachton(30 * NF_JE_20MS + 1);
    // A sweep of deviations up to and past the limit, so the phase winds both ways.
    for (std::size_t i = 0; i < nf.size(); ++i) {
        // The factor runs from -1 to 3 over one sine period across the 30 blocks, so the deviation
        // reverses sign and triples at its peak.
        nf[i] *= static_cast<float>(1.0 +
                                    2.0 * std::sin(2.0 * PI * static_cast<double>(i) / static_cast<double>(nf.size())));
    }
    double groesster = 0.0;
    double end_abstand = 0.0;
    for (auto _ : state) {
        dsp::Modulator m;
        Doppelmodulator soll;
        std::vector<double> phi;
        for (std::size_t b = 0; b < 30000; ++b) {
            const auto teil = std::span(nf).subspan((b % 30) * NF_JE_20MS, NF_JE_20MS + 1);
            const auto iq = m(teil, IQ_JE_20MS);
            soll(teil, IQ_JE_20MS, phi);
            for (std::size_t k = 0; k < iq.size(); ++k) {
                // Multiplying by e^{-iφ} leaves the difference between the two phases as the
                // argument, already wrapped to (-π, π] and independent of the IQ magnitude.
                const std::complex<double> d = std::complex<double>(iq[k]) * std::polar(1.0, -phi[k]);
                groesster = std::max(groesster, std::abs(std::arg(d)));
            }
        }
        // A raw difference of the two carried phases, with no wrapping: a value near 2π is a match
        // seen from opposite ends of the range.
        end_abstand = std::abs(m.phase() - soll.phase);
    }
    state.counters["max_fehler_rad"] = groesster;
    state.counters["phase_ende_abstand"] = end_abstand;
}
// One iteration: the run is long and its counters report accuracy, not time.
BENCHMARK(BM_ModulatorPhasenfehler10min)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Abwaerts(benchmark::State& state) {
    const auto& nf = nf_10s();
    stimme::Abwaerts ab;
    for (auto _ : state) {
        for (std::size_t b = 0; b < BLOECKE; ++b) {
            // Unlike the modulator, the downsampler takes exactly one block with no overlap
            // sample.
            benchmark::DoNotOptimize(ab(std::span(nf).subspan(b * NF_JE_20MS, NF_JE_20MS)));
        }
    }
    echtzeit(state, BLOECKE * NF_JE_20MS, dsp::SR_NF);
}
BENCHMARK(BM_Abwaerts)->Unit(benchmark::kMillisecond);

void BM_Aufwaerts(benchmark::State& state) {
    stimme::Abwaerts ab;
    // The frames are made once before timing; echtzeit counts each frame as one 20 ms audio block.
    const auto rahmen = ab(nf_10s());
    stimme::Aufwaerts auf;
    for (auto _ : state) {
        for (const auto& r : rahmen) {
            benchmark::DoNotOptimize(auf(r));
        }
    }
    echtzeit(state, rahmen.size() * NF_JE_20MS, dsp::SR_NF);
}
BENCHMARK(BM_Aufwaerts)->Unit(benchmark::kMillisecond);

// One second of audio through a repeater's voice path and back, frame by frame, per codec.
void BM_Stimmweg(benchmark::State& state) {
    // 50 blocks, one second; hinein can yield any number of pieces for a block, and each goes back
    // out through heraus.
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
    echtzeit(state, nf.size(), dsp::SR_NF);
}
// Codecs 0, 1 and 2, each labelled with the name its codec reports.
BENCHMARK(BM_Stimmweg)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A phase accumulator in double, wrapped each block, with single-precision sincosf: the plain
// way to make the same IQ from audio already at the IQ rate.
void BM_Peer_SincosfSchleife(benchmark::State& state) {
    const auto& nf = nf_10s_iq_rate();
    std::vector<std::complex<float>> iq(IQ_JE_20MS);
    double phase = 0.0;
    for (auto _ : state) {
        for (std::size_t b = 0; b < BLOECKE; ++b) {
            const float* m = nf.data() + b * IQ_JE_20MS;
            for (std::size_t k = 0; k < IQ_JE_20MS; ++k) {
                // The audio is used unclamped as Hz of deviation; the accumulator is double, and
                // only the sincosf argument is cast to float.
                phase += 2.0 * PI * static_cast<double>(m[k]) / dsp::SR_HZ;
                float s, c;
                sincosf(static_cast<float>(phase), &s, &c);
                iq[k] = {c, s};
            }
            // Brings the phase back to [-π, π] after each block, so the float cast keeps its
            // precision over the 10 s.
            phase = std::remainder(phase, 2.0 * PI);
            benchmark::DoNotOptimize(iq.data());
        }
    }
    echtzeit(state, BLOECKE * IQ_JE_20MS, dsp::SR_HZ);
}
BENCHMARK(BM_Peer_SincosfSchleife)->Unit(benchmark::kMillisecond);

#ifdef TOLVEN_MIT_LIQUID
// The same chain out of liquid-dsp's parts (single precision): decimating channel filter with
// the same 48 taps, discriminator, the same 64-tap audio filter and band-pass, both RMS figures.
void BM_Peer_LiquidKette(benchmark::State& state) {
    const auto& iq = iq_10s();
    // The chain's own double taps, cast to float for liquid's single-precision filters.
    const auto zu_float = [](const std::vector<double>& d) { return std::vector<float>(d.begin(), d.end()); };
    std::vector<float> k_iq = zu_float(dsp::tiefpass(dsp::TAPS_IQ, dsp::KANTE_IQ_HZ, dsp::SR_HZ));
    std::vector<float> k_nf = zu_float(dsp::tiefpass(dsp::TAPS_NF, dsp::KANTE_NF_HZ, dsp::SR_NF));
    const dsp::Biquad bq = dsp::bandpass_biquad(6800.0, dsp::SR_NF, 3.0);
    std::vector<float> b(bq.b.begin(), bq.b.end());
    std::vector<float> a(bq.a.begin(), bq.a.end());
    firdecim_crcf dez = firdecim_crcf_create(dsp::DEZ_IQ, k_iq.data(), static_cast<unsigned>(k_iq.size()));
    freqdem dem = freqdem_create(static_cast<float>(1.0 / (2.0 * PI)));
    firfilt_rrrf tp = firfilt_rrrf_create(k_nf.data(), static_cast<unsigned>(k_nf.size()));
    iirfilt_rrrf bp = iirfilt_rrrf_create(b.data(), 3, a.data(), 3);
    std::vector<std::complex<float>> dezimiert(NF_JE_20MS);
    std::vector<float> disk(NF_JE_20MS), band(NF_JE_20MS), nf(NF_JE_20MS);
    const auto k_hz = static_cast<float>(dsp::K_HZ);
    for (auto _ : state) {
        for (std::size_t i = 0; i < BLOECKE; ++i) {
            // liquid's block calls take a non-const input pointer.
            auto* x = const_cast<std::complex<float>*>(iq.data() + i * IQ_JE_20MS);
            firdecim_crcf_execute_block(dez, x, NF_JE_20MS, dezimiert.data());
            freqdem_demodulate_block(dem, dezimiert.data(), NF_JE_20MS, disk.data());
            // The discriminator output is scaled by K_HZ before both filters, which each run on it
            // side by side.
            for (float& d : disk) d *= k_hz;
            iirfilt_rrrf_execute_block(bp, disk.data(), NF_JE_20MS, band.data());
            firfilt_rrrf_execute_block(tp, disk.data(), NF_JE_20MS, nf.data());
            double r = 0.0, h = 0.0;
            for (std::size_t j = 0; j < NF_JE_20MS; ++j) {
                r += static_cast<double>(band[j]) * band[j];
                h += static_cast<double>(nf[j]) * nf[j];
            }
            // Both RMS figures are summed only so the work cannot be optimised away.
            benchmark::DoNotOptimize(std::sqrt(r / NF_JE_20MS) + std::sqrt(h / NF_JE_20MS));
        }
    }
    firdecim_crcf_destroy(dez);
    freqdem_destroy(dem);
    firfilt_rrrf_destroy(tp);
    iirfilt_rrrf_destroy(bp);
    echtzeit(state, iq.size(), dsp::SR_HZ);
}
BENCHMARK(BM_Peer_LiquidKette)->Unit(benchmark::kMillisecond);

void BM_Peer_LiquidFreqmod(benchmark::State& state) {
    std::vector<float> m = nf_10s_iq_rate();
    // A copy divided by HUB_HZ: freqmod takes input in units of full deviation, with HUB_HZ /
    // SR_HZ as its modulation index.
    for (float& x : m) x /= static_cast<float>(dsp::HUB_HZ);
    freqmod mod = freqmod_create(static_cast<float>(dsp::HUB_HZ / dsp::SR_HZ));
    std::vector<std::complex<float>> iq(IQ_JE_20MS);
    for (auto _ : state) {
        for (std::size_t b = 0; b < BLOECKE; ++b) {
            freqmod_modulate_block(mod, m.data() + b * IQ_JE_20MS, IQ_JE_20MS, iq.data());
            benchmark::DoNotOptimize(iq.data());
        }
    }
    freqmod_destroy(mod);
    echtzeit(state, BLOECKE * IQ_JE_20MS, dsp::SR_HZ);
}
BENCHMARK(BM_Peer_LiquidFreqmod)->Unit(benchmark::kMillisecond);
#endif

#ifdef TOLVEN_MIT_SOXR
// libsoxr at medium quality on the same 32/521 conversions, streaming 20 ms at a time, with
// the same sample formats as Abwaerts (float in, 16 bit out) and Aufwaerts (the reverse).
void soxr_lauf(benchmark::State& state, double von, double nach, soxr_datatype_t ein, soxr_datatype_t aus,
               const void* daten, std::size_t groesse, std::size_t block, std::size_t nf_je_block) {
    soxr_io_spec_t io = soxr_io_spec(ein, aus);
    // Ours cuts the fraction off; no dither on the way to 16 bits either.
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_MQ, 0);
    soxr_error_t fehler = nullptr;
    soxr_t s = soxr_create(von, nach, 1, &fehler, &io, &q, nullptr);
    if (fehler != nullptr) {
        state.SkipWithError(fehler);
        return;
    }
    // A fixed output buffer of 4 × IQ_JE_20MS floats for every call, whatever either direction
    // produces.
    std::vector<float> raus(4 * IQ_JE_20MS);
    // A trailing part shorter than a block is dropped.
    const std::size_t bloecke = groesse / block;
    for (auto _ : state) {
        for (std::size_t b = 0; b < bloecke; ++b) {
            std::size_t genommen = 0, gegeben = 0;
            // Offsets are in bytes: 2 per 16-bit sample, otherwise 4 per float.
            const auto* p = static_cast<const char*>(daten) + b * block * (ein == SOXR_INT16_I ? 2 : 4);
            soxr_process(s, p, block, &genommen, raus.data(), raus.size(), &gegeben);
            benchmark::DoNotOptimize(raus.data());
        }
    }
    soxr_delete(s);
    // Real time is counted in audio blocks at SR_NF in both directions.
    echtzeit(state, bloecke * nf_je_block, dsp::SR_NF);
}

void BM_Peer_SoxrAbwaerts(benchmark::State& state) {
    const auto& nf = nf_10s();
    soxr_lauf(state, dsp::SR_NF, 8000.0, SOXR_FLOAT32_I, SOXR_FLOAT32_I, nf.data(), BLOECKE * NF_JE_20MS, NF_JE_20MS,
              NF_JE_20MS);
}
BENCHMARK(BM_Peer_SoxrAbwaerts)->Unit(benchmark::kMillisecond);

void BM_Peer_SoxrAufwaerts(benchmark::State& state) {
    stimme::Abwaerts ab;
    std::vector<std::int16_t> pcm;
    // The 16-bit frames laid end to end, then fed RAHMEN_8K samples at a time, one frame per call.
    for (const auto& r : ab(nf_10s())) pcm.insert(pcm.end(), r.begin(), r.end());
    soxr_lauf(state, 8000.0, dsp::SR_NF, SOXR_INT16_I, SOXR_FLOAT32_I, pcm.data(), pcm.size(), stimme::RAHMEN_8K,
              NF_JE_20MS);
}
BENCHMARK(BM_Peer_SoxrAufwaerts)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
