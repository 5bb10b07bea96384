// An open microphone and speaker on the fake ALSA tools, run like the engine's two audio threads
// for a minute: how far the frame counts drift from the 20 ms grid, and what CPU the pair costs
// this program (the tools themselves are not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <sys/resource.h>

#include "alsa/alsa_attrappe.hpp"
#include "sprechstelle/geraete.hpp"
#include "sprechstelle/piep.hpp"

namespace tolven::sprechstelle {
namespace {

using Uhr = std::chrono::steady_clock;

double cpu_s() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double seit(Uhr::time_point t) { return std::chrono::duration<double>(Uhr::now() - t).count(); }

void Geraetepaar(benchmark::State& state) {
    const double dauer_s = static_cast<double>(state.range(0));
    hilfen::AlsaAttrappe alsa;
    for (auto _ : state) {
        Aufnahme mikrofon;
        Wiedergabe lautsprecher;
        mikrofon.abraeumen(0);
        mikrofon.verworfen_zuruecksetzen();

        std::atomic<bool> lauf{true};
        long gelesen = 0, geschrieben = 0;
        double lesen_s = 0, schreiben_s = 0;
        const double cpu_anfang = cpu_s();
        const auto anfang = Uhr::now();

        std::thread senden([&] {
            const auto erster = Uhr::now();
            while (lauf) {
                const auto rahmen = mikrofon.rahmen();
                if (!rahmen) break;
                lesen_s = seit(erster);
                std::int16_t pcm[stimme::RAHMEN_8K];
                std::memcpy(pcm, rahmen->data(), sizeof pcm);
                benchmark::DoNotOptimize(pegel(pcm));
                mikrofon.abraeumen();
                ++gelesen;
            }
        });
        std::thread empfangen([&] {
            const auto erster = Uhr::now();
            while (lauf && lautsprecher.schreiben(STILLE)) {
                schreiben_s = seit(erster);
                ++geschrieben;
            }
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(dauer_s));
        lauf = false;
        mikrofon.schliessen();
        lautsprecher.schliessen();
        senden.join();
        empfangen.join();
        const double wand_s = seit(anfang);
        const double cpu = cpu_s() - cpu_anfang;

        // Measured up to the last frame that went through: the speaker's clock waits 20 ms before
        // its first frame, so n frames span n x 20 ms; the microphone's first frame comes at
        // once from the pipe, so n frames span n - 1 steps.
        state.counters["schreiben_drift_rahmen"] = static_cast<double>(geschrieben) - schreiben_s / SCHRITT_S;
        state.counters["lesen_drift_rahmen"] =
            static_cast<double>(gelesen - 1 + mikrofon.verworfen()) - lesen_s / SCHRITT_S;
        state.counters["verworfen"] = mikrofon.verworfen();
        state.counters["cpu_prozent"] = 100.0 * cpu / wand_s;
    }
}

BENCHMARK(Geraetepaar)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tolven::sprechstelle

BENCHMARK_MAIN();
