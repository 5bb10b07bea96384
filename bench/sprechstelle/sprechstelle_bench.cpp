// Two stations over the loopback reflector, measured as an operator would notice them:
//
// - MundOhr: mouth-to-ear latency from A's microphone to B's speaker for each codec. A holds its
//   key and speaks in bursts; the time runs from the moment A's microphone hands over the frame
//   that starts a burst to the moment B's speaker plays the first loud frame of it. For PCM16
//   the frames carry their number, which splits the time at the reflector into capture and
//   packetising on one side, jitter buffer and frame clock on the other.
// - Rechenzeit: CPU of the headless program, connected and idle, and receiving Opus without a
//   break, on the fake ALSA tools (whose own CPU is not counted).
// - Verlust: B receiving while the reflector drops one voice packet in ten at random.
//
// The devices here are the paced test devices of the engine tests: the sound card's own
// buffering (arecord's period, aplay's buffer) comes on top of these figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "alsa/alsa_attrappe.hpp"
#include "netz/paket.hpp"
#include "pruefgeraete.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "sprechstelle/piep.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/sprechstelle_innen.hpp"

extern char** environ;

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
using sprechstelle::Sprechstelle;
using sprechstelle::detail::Innen;

constexpr int KANAL = 3;
constexpr std::int64_t BURST_ABSTAND = 25;  // frames from one burst to the next (0.5 s)
constexpr std::int64_t BURST_LAENGE = 5;

double ms(Zeitpunkt von, Zeitpunkt bis) { return std::chrono::duration<double, std::milli>(bis - von).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool laut(const Bytes& r) {
    const auto pcm = als_proben(r);
    return sprechstelle::pegel(pcm) > 3.0;
}

// Speech in bursts; frames inside a burst say their number in their first sample for PCM16.
Bytes burstrahmen(std::int64_t k) {
    if (k % BURST_ABSTAND >= BURST_LAENGE) return Bytes(sprechstelle::RAHMEN_BYTE, 0);
    auto r = sprachrahmen(k);
    const auto marke = static_cast<std::uint16_t>(1000 + k);
    r[0] = static_cast<std::uint8_t>(marke & 0xFF);
    r[1] = static_cast<std::uint8_t>(marke >> 8);
    return r;
}

struct Paar {
    hilfen::ReflektorAttrappe reflektor;
    Sprechstelle a, b;
    std::shared_ptr<Signalquelle> mikro_a;
    std::shared_ptr<Mitschnitt> ohr_b;

    Paar(const std::string& codec, std::function<Bytes(std::int64_t)> signal) {
        a.verbinden("127.0.0.1", reflektor.port(), "ALPHA", KANAL, codec, "default", "default", true);
        b.verbinden("127.0.0.1", reflektor.port(), "BRAVO", KANAL, "pcm", "default", "default", true);
        mikro_a = std::make_shared<Signalquelle>(std::move(signal));
        ohr_b = std::make_shared<Mitschnitt>();
        Innen::aufnahme(a).setzen(mikro_a);
        Innen::wiedergabe(b).setzen(ohr_b);
        while (reflektor.stationen().size() < 2 || mikro_a->geliefert() < 2) std::this_thread::sleep_for(10ms);
    }
};

void MundOhr(benchmark::State& state, const std::string& codec) {
    for (auto _ : state) {
        Paar p(codec, burstrahmen);
        p.a.taste(true);
        std::this_thread::sleep_for(12s);
        p.a.taste(false);
        std::this_thread::sleep_for(500ms);

        const auto zeiten_a = p.mikro_a->zeiten();
        const auto gehoert = p.ohr_b->eintraege();

        // Burst onsets at B: a loud frame after at least three quiet ones; the roger beep at
        // the end is none.
        const auto piep = sprechstelle::piep_bloecke("sauber", sprechstelle::PIEP_VORGABEN);
        std::vector<Zeitpunkt> einsaetze_b;
        for (std::size_t i = 3; i < gehoert.size(); ++i) {
            if (gehoert[i].daten == piep.front()) break;
            if (laut(gehoert[i].daten) && !laut(gehoert[i - 1].daten) && !laut(gehoert[i - 2].daten) &&
                !laut(gehoert[i - 3].daten)) {
                einsaetze_b.push_back(gehoert[i].zeit);
            }
        }
        // Each onset at B belongs to the latest burst start at A before it (bursts are 500 ms apart).
        std::vector<double> gesamt;
        for (auto t_b : einsaetze_b) {
            std::optional<Zeitpunkt> t_a;
            for (std::int64_t k = 0; k < static_cast<std::int64_t>(zeiten_a.size()); k += BURST_ABSTAND) {
                if (zeiten_a[static_cast<std::size_t>(k)] < t_b) t_a = zeiten_a[static_cast<std::size_t>(k)];
            }
            // The first second is the start-up of the transmission, not its steady state.
            if (t_a && ms(zeiten_a.front(), *t_a) > 1500) gesamt.push_back(ms(*t_a, t_b));
        }
        state.counters["mund_ohr_ms"] = median(gesamt);
        state.counters["mund_ohr_max_ms"] = gesamt.empty() ? 0 : *std::max_element(gesamt.begin(), gesamt.end());
        state.counters["bursts"] = static_cast<double>(gesamt.size());

        if (codec == "pcm") {
            // Frame number -> arrival of its packet at the reflector and moment it was played.
            std::vector<double> hin, her;
            std::map<std::int64_t, Zeitpunkt> am_reflektor, gespielt;
            for (const auto& d : p.reflektor.empfangen()) {
                if (!d.kopf || d.kopf->typ != netz::TYP_SPRACHE || d.kopf->ruf != "ALPHA") continue;
                for (const auto& stueck : netz::rahmen_teilen(*d.kopf)) {
                    const auto pcm = als_proben(stueck);
                    if (pcm[0] >= 1000) am_reflektor[pcm[0] - 1000] = d.ankunft;
                }
            }
            for (const auto& e : gehoert) {
                const auto pcm = als_proben(e.daten);
                if (!pcm.empty() && pcm[0] >= 1000) gespielt.emplace(pcm[0] - 1000, e.zeit);
            }
            for (const auto& [k, t_netz] : am_reflektor) {
                auto g = gespielt.find(k);
                if (g == gespielt.end() || k >= static_cast<std::int64_t>(zeiten_a.size()) || k < 75) continue;
                hin.push_back(ms(zeiten_a[static_cast<std::size_t>(k)], t_netz));
                her.push_back(ms(t_netz, g->second));
            }
            state.counters["erfassung_bis_reflektor_ms"] = median(hin);
            state.counters["reflektor_bis_ohr_ms"] = median(her);
        }
    }
}

BENCHMARK_CAPTURE(MundOhr, pcm, std::string("pcm"))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(MundOhr, opus, std::string("opus"))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(MundOhr, codec2, std::string("codec2"))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double prozess_cpu_s(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string zeile;
    std::getline(stat, zeile);
    std::istringstream rest(zeile.substr(zeile.rfind(')') + 2));
    std::vector<std::string> felder{std::istream_iterator<std::string>(rest), {}};
    // Fields 14 and 15 of the line (utime, stime) are 11 and 12 after the name.
    return (std::stod(felder.at(11)) + std::stod(felder.at(12))) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void Rechenzeit(benchmark::State& state) {
    const bool empfang = state.range(0) != 0;
    const auto dauer = std::chrono::seconds(state.range(1));
    for (auto _ : state) {
        hilfen::AlsaAttrappe alsa;
        hilfen::ReflektorAttrappe reflektor;
        std::vector<std::string> argumente{
            SPRECHSTELLE_PROGRAMM, "--port", std::to_string(reflektor.port()), "--ruf", "BRAVO", "--kanal",
            std::to_string(KANAL)};
        std::vector<char*> argv;
        for (auto& a : argumente) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ::posix_spawn(&pid, argv[0], &aktionen, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&aktionen);

        Sprechstelle a;
        std::shared_ptr<Signalquelle> mikro;
        if (empfang) {
            a.verbinden("127.0.0.1", reflektor.port(), "ALPHA", KANAL, "opus", "default", "default", true);
            mikro = std::make_shared<Signalquelle>(sprachrahmen);
            Innen::aufnahme(a).setzen(mikro);
        }
        while (reflektor.stationen().size() < (empfang ? 2u : 1u)) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(1s);  // past the devices' start-up
        if (empfang) a.taste(true);

        const double cpu_anfang = prozess_cpu_s(pid);
        const auto anfang = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(dauer);
        const double cpu = prozess_cpu_s(pid) - cpu_anfang;
        const double wand = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();

        a.trennen();
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        state.counters["cpu_prozent"] = 100.0 * cpu / wand;
    }
}

BENCHMARK(Rechenzeit)
    ->ArgNames({"empfang", "s"})
    ->Args({0, 20})
    ->Args({1, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void Verlust(benchmark::State& state) {
    for (auto _ : state) {
        Paar p("opus", sprachrahmen);
        std::mt19937 zufall(4711);
        std::atomic<std::size_t> verworfen_rahmen{0};
        std::mutex zufall_schloss;
        p.reflektor.verwerfen_wenn([&](const netz::Kopf& k) {
            if (k.flags & netz::FLAG_ENDE) return false;  // the end is tested elsewhere
            std::lock_guard<std::mutex> lk(zufall_schloss);
            const bool weg = std::uniform_real_distribution<>(0, 1)(zufall) < 0.1;
            if (weg) verworfen_rahmen += k.anzahl;
            return weg;
        });

        std::size_t groesster_puffer = 0;
        p.a.taste(true);
        const auto ende = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < ende) {
            groesster_puffer = std::max(groesster_puffer, p.b.zustand().puffer);
            std::this_thread::sleep_for(5ms);
        }
        p.a.taste(false);
        std::this_thread::sleep_for(600ms);

        const auto z = p.b.zustand();
        const auto gehoert = p.ohr_b->eintraege();
        // Silent frames between the first and the last loud one: moments the speaker had nothing.
        std::size_t erst = 0, letzt = 0, luecken = 0;
        while (erst < gehoert.size() && !laut(gehoert[erst].daten)) ++erst;
        for (std::size_t i = erst; i < gehoert.size(); ++i) {
            if (laut(gehoert[i].daten)) letzt = i;
        }
        for (std::size_t i = erst; i < letzt; ++i) luecken += still(gehoert[i].daten) ? 1 : 0;

        state.counters["verworfene_rahmen"] = static_cast<double>(verworfen_rahmen.load());
        state.counters["verloren"] = static_cast<double>(z.verloren);
        state.counters["verschleiert"] = static_cast<double>(z.verschleiert);
        state.counters["uebersprungen"] = static_cast<double>(z.uebersprungen);
        state.counters["groesster_puffer"] = static_cast<double>(groesster_puffer);
        state.counters["stille_rahmen_mittendrin"] = static_cast<double>(luecken);
        state.counters["gespielte_rahmen"] = static_cast<double>(letzt - erst + 1);
    }
}

BENCHMARK(Verlust)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tolven::pruefung

BENCHMARK_MAIN();
