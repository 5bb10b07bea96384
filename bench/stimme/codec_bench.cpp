/*
 * Times the per-frame cost of the Opus and Codec2 adapters against calling each library directly,
 * with PCM16 shown alone. Every benchmark draws frames from one cached signal of 50 frames and
 * walks through it with a counter that wraps. Decode benchmarks first encode all 50 frames with an
 * adapter, outside the timed loop, then cycle over those bytes. The direct variants use
 * ClobberMemory so that writes into their local buffers are not optimised away.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include <codec2/codec2.h>
#include <opus/opus.h>

#include "sprechsignal.hpp"
#include "stimme/codec2.hpp"
#include "stimme/opus.hpp"
#include "stimme/pcm16.hpp"

// Per frame: the adapter next to the same work done by calling the library
// directly, on the same speech-like frames in the same order.

namespace tolven::stimme {
namespace {

// The signal holds this many frames; frame counters wrap modulo this count, so frame 50 reads
// frame 0 again.
constexpr std::size_t RAHMEN_ANZAHL = 50;

// Built once on first call as a function-local static and shared by every benchmark, so all of
// them see identical frames.
const std::vector<std::int16_t>& signal() {
    static const auto s = pruefung::sprechsignal(RAHMEN_ANZAHL);
    return s;
}

// Returns a view into the shared signal without copying, e.g. nr 53 wraps to frame 3 and starts at
// sample 3 × RAHMEN_8K.
std::span<const std::int16_t> rahmen_nr(std::size_t nr) {
    return {signal().data() + (nr % RAHMEN_ANZAHL) * RAHMEN_8K, RAHMEN_8K};
}

// Runs before any timed loop: encodes the 50 frames in order, so decode benchmarks measure
// decoding alone.
std::vector<Bytes> stuecke(Codec& codec) {
    std::vector<Bytes> alle;
    for (std::size_t nr = 0; nr < RAHMEN_ANZAHL; ++nr) alle.push_back(codec.kodieren(rahmen_nr(nr)));
    return alle;
}

// Owns a raw Opus encoder and decoder at SR_STIMME, mono; the destructor frees both. The encoder
// runs at a constant 24000 bit/s with VBR off, complexity 10 and the voice signal hint.
struct OpusDirekt {
    OpusEncoder* enc;
    OpusDecoder* dec;
    OpusDirekt() {
        int fehler = 0;
        enc = opus_encoder_create(SR_STIMME, 1, OPUS_APPLICATION_VOIP, &fehler);
        dec = opus_decoder_create(SR_STIMME, 1, &fehler);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
        opus_encoder_ctl(enc, OPUS_SET_VBR(0));
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
        opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    }
    ~OpusDirekt() {
        opus_encoder_destroy(enc);
        opus_decoder_destroy(dec);
    }
};

void opus_kodieren_adapter(benchmark::State& state) {
    Opus codec;
    // Incremented each iteration, so successive iterations encode successive frames in signal
    // order.
    std::size_t nr = 0;
    for (auto _ : state) benchmark::DoNotOptimize(codec.kodieren(rahmen_nr(nr++)));
}

void opus_kodieren_direkt(benchmark::State& state) {
    OpusDirekt o;
    // A fixed output buffer reused on every iteration; its size is passed to opus_encode as the
    // limit.
    std::array<unsigned char, 4000> aus{};
    std::size_t nr = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_encode(o.enc, rahmen_nr(nr++).data(), RAHMEN_8K, aus.data(), aus.size()));
        benchmark::ClobberMemory();
    }
}

void opus_dekodieren_adapter(benchmark::State& state) {
    Opus codec;
    const auto alle = stuecke(codec);
    std::size_t nr = 0;
    for (auto _ : state) benchmark::DoNotOptimize(codec.dekodieren(alle[nr++ % RAHMEN_ANZAHL]));
}

void opus_dekodieren_direkt(benchmark::State& state) {
    OpusDirekt o;
    // The adapter only produces the encoded pieces; timing covers the raw decoder alone, fed the
    // same bytes as the adapter decode benchmark.
    Opus codec;
    const auto alle = stuecke(codec);
    std::array<opus_int16, RAHMEN_8K> pcm{};
    std::size_t nr = 0;
    for (auto _ : state) {
        const auto& stueck = alle[nr++ % RAHMEN_ANZAHL];
        benchmark::DoNotOptimize(
            opus_decode(o.dec, stueck.data(), static_cast<opus_int32>(stueck.size()), pcm.data(), RAHMEN_8K, 0));
        benchmark::ClobberMemory();
    }
}

void codec2_kodieren_adapter(benchmark::State& state) {
    Codec2 codec;
    std::size_t nr = 0;
    for (auto _ : state) benchmark::DoNotOptimize(codec.kodieren(rahmen_nr(nr++)));
}

void codec2_kodieren_direkt(benchmark::State& state) {
    CODEC2* c = codec2_create(CODEC2_MODE_3200);
    std::array<short, RAHMEN_8K> ein{};
    std::array<unsigned char, 8> aus{};
    std::size_t nr = 0;
    for (auto _ : state) {
        // The library wants a mutable buffer, so a direct caller copies too.
        const auto rahmen = rahmen_nr(nr++);
        std::copy(rahmen.begin(), rahmen.end(), ein.begin());
        codec2_encode(c, aus.data(), ein.data());
        benchmark::ClobberMemory();
    }
    codec2_destroy(c);
}

void codec2_dekodieren_adapter(benchmark::State& state) {
    Codec2 codec;
    const auto alle = stuecke(codec);
    std::size_t nr = 0;
    for (auto _ : state) benchmark::DoNotOptimize(codec.dekodieren(alle[nr++ % RAHMEN_ANZAHL]));
}

void codec2_dekodieren_direkt(benchmark::State& state) {
    Codec2 codec;
    const auto alle = stuecke(codec);
    // A separate raw Codec2 state decodes the bytes that the adapter encoded above.
    CODEC2* c = codec2_create(CODEC2_MODE_3200);
    std::array<short, RAHMEN_8K> pcm{};
    std::size_t nr = 0;
    for (auto _ : state) {
        codec2_decode(c, pcm.data(), alle[nr++ % RAHMEN_ANZAHL].data());
        benchmark::ClobberMemory();
    }
    codec2_destroy(c);
}

void pcm16_kodieren(benchmark::State& state) {
    Pcm16 codec;
    std::size_t nr = 0;
    for (auto _ : state) benchmark::DoNotOptimize(codec.kodieren(rahmen_nr(nr++)));
}

void pcm16_dekodieren(benchmark::State& state) {
    Pcm16 codec;
    const auto alle = stuecke(codec);
    std::size_t nr = 0;
    for (auto _ : state) benchmark::DoNotOptimize(codec.dekodieren(alle[nr++ % RAHMEN_ANZAHL]));
}

// Each direct run is registered just before its adapter run, so the pairs sit next to each other
// in the output.
BENCHMARK(opus_kodieren_direkt);
BENCHMARK(opus_kodieren_adapter);
BENCHMARK(opus_dekodieren_direkt);
BENCHMARK(opus_dekodieren_adapter);
BENCHMARK(codec2_kodieren_direkt);
BENCHMARK(codec2_kodieren_adapter);
BENCHMARK(codec2_dekodieren_direkt);
BENCHMARK(codec2_dekodieren_adapter);
BENCHMARK(pcm16_kodieren);
BENCHMARK(pcm16_dekodieren);

}  // namespace
}  // namespace tolven::stimme
