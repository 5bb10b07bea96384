// A station on the PortAudio backend, through the seam over a stand-in that paces reads and
// writes like hardware (50 frames a second each way), signed on to the loopback reflector:
// what CPU the station costs, idle and while it sends PCM16 the whole time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include <sys/resource.h>

#include "portaudio/portaudio_attrappe.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/ton_portaudio.hpp"

namespace tolven::sprechstelle {
namespace {

using Uhr = std::chrono::steady_clock;

double cpu_s() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void StationAufDerNaht(benchmark::State& state) {
    const bool senden = state.range(0) != 0;
    const double dauer_s = static_cast<double>(state.range(1));
    hilfen::ReflektorAttrappe reflektor;
    hilfen::PortAudioAttrappe pa;
    pa.geraete = {{"Karte", 1, 1, 0}};
    pa.host_apis = {"MME"};
    pa.vorgabe_eingang = 0;
    pa.vorgabe_ausgang = 0;
    pa.getaktet = true;
    Geraetebau bau;
    bau.mikrofon = [&pa](const std::string& geraet, bool) { return std::make_shared<portaudio::Aufnahme>(geraet, pa); };
    bau.lautsprecher = [&pa](const std::string& geraet, bool) {
        return std::make_shared<portaudio::Wiedergabe>(geraet, pa);
    };
    for (auto _ : state) {
        Sprechstelle station(monoton_s, bau);
        station.verbinden("127.0.0.1", reflektor.port(), "BENCH", 1, "pcm", "0: Karte [MME]", "default");
        if (senden) station.taste(true);
        const auto [gelesen_anfang, geschrieben_anfang] =
            std::pair{pa.mit_strom(0, [](auto& s) { return s.gelesen; }),
                      pa.mit_strom(1, [](auto& s) { return static_cast<int>(s.geschrieben.size()); })};
        const double cpu_anfang = cpu_s();
        const auto anfang = Uhr::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(dauer_s));
        const double cpu = cpu_s() - cpu_anfang;
        const double wand_s = std::chrono::duration<double>(Uhr::now() - anfang).count();
        const int gelesen = pa.mit_strom(0, [](auto& s) { return s.gelesen; }) - gelesen_anfang;
        const int geschrieben =
            pa.mit_strom(1, [](auto& s) { return static_cast<int>(s.geschrieben.size()); }) - geschrieben_anfang;
        station.trennen();
        state.counters["cpu_prozent"] = 100.0 * cpu / wand_s;
        state.counters["lesen_je_s"] = gelesen / wand_s;
        state.counters["schreiben_je_s"] = geschrieben / wand_s;
        state.counters["pakete_je_s"] =
            senden ? static_cast<double>(reflektor.pakete(netz::TYP_SPRACHE).size()) / wand_s : 0.0;
        // The stand-in keeps every frame played; a new one for the next round.
        reflektor.vergessen();
    }
}

BENCHMARK(StationAufDerNaht)
    ->ArgNames({"senden", "s"})
    ->Args({0, 20})
    ->Args({1, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace tolven::sprechstelle

BENCHMARK_MAIN();
