// Mouth-to-ear latency through a real sound server: a private PipeWire session, the real
// arecord and aplay on the device "pipewire", two stations and the loopback reflector.
//
// Short tone bursts are played into the virtual microphone and, on the same stroke, straight
// into the virtual speaker. A records the microphone and transmits, B plays what it receives on
// the speaker, and the speaker's monitor is recorded: each burst is in the recording twice, and
// the distance between the two is mouth to ear on the sound server's own time line.
//
// A's microphone and B's speaker are wrapped so that the moment A reads a burst's first frame
// and the moment B hands it to aplay are known too. Their distance is the part inside the
// stations (packets of three frames, reflector, jitter buffer, frame clock), which the figure
// on the stand-in devices (sprechstelle_station_bench, MundOhr) measures alone; the rest is the
// capture and playback buffering of the sound server and the ALSA tools.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "netz/paket.hpp"
#include "pipewire/pipewire_sitzung.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "sprechstelle/piep.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/sprechstelle_innen.hpp"

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
using sprechstelle::Bytes;
using sprechstelle::Sprechstelle;
using sprechstelle::detail::Innen;
using Zeitpunkt = std::chrono::steady_clock::time_point;

constexpr int KANAL = 5;
constexpr int RATE_HZ = 8000;
constexpr int BURSTS = 10;
constexpr int BURST_PROBEN = 480;     // 60 ms
constexpr int ABSTAND_PROBEN = 6400;  // 800 ms from burst to burst
constexpr double BURST_HZ = 1200;
constexpr double AMPLITUDE = 8000;

double ms(Zeitpunkt von, Zeitpunkt bis) { return std::chrono::duration<double, std::milli>(bis - von).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<std::int16_t> bursts() {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(BURSTS * ABSTAND_PROBEN + RATE_HZ), 0);
    for (int b = 0; b < BURSTS; ++b) {
        for (int n = 0; n < BURST_PROBEN; ++n) {
            pcm[static_cast<std::size_t>(b * ABSTAND_PROBEN + n)] = static_cast<std::int16_t>(
                std::lround(AMPLITUDE * std::sin(2 * std::numbers::pi * BURST_HZ * n / RATE_HZ)));
        }
    }
    return pcm;
}

bool laut(std::span<const std::uint8_t> rahmen) {
    for (std::size_t i = 0; i + 1 < rahmen.size(); i += 2) {
        if (std::abs(static_cast<std::int16_t>(rahmen[i] | (rahmen[i + 1] << 8))) > AMPLITUDE / 4) return true;
    }
    return false;
}

// Notes when a loud frame follows a quiet one, on its way through a device.
class Einsaetze {
public:
    void sehen(std::span<const std::uint8_t> rahmen) {
        const bool l = laut(rahmen);
        std::lock_guard<std::mutex> lk(m_);
        if (l && !vorher_laut_) zeiten_.push_back(std::chrono::steady_clock::now());
        vorher_laut_ = l;
    }
    std::vector<Zeitpunkt> zeiten() const {
        std::lock_guard<std::mutex> lk(m_);
        return zeiten_;
    }

private:
    mutable std::mutex m_;
    bool vorher_laut_ = false;
    std::vector<Zeitpunkt> zeiten_;
};

class MikrofonMitUhr final : public sprechstelle::Tonquelle {
public:
    explicit MikrofonMitUhr(std::shared_ptr<sprechstelle::Tonquelle> echt) : echt_(std::move(echt)) {}
    const std::string& geraet() const override { return echt_->geraet(); }
    std::optional<Bytes> rahmen() override {
        auto r = echt_->rahmen();
        if (r) einsaetze.sehen(*r);
        return r;
    }
    int stau() override { return echt_->stau(); }
    std::string grund() override { return echt_->grund(); }
    void schliessen() override { echt_->schliessen(); }
    Einsaetze einsaetze;

private:
    std::shared_ptr<sprechstelle::Tonquelle> echt_;
};

class LautsprecherMitUhr final : public sprechstelle::Tonsenke {
public:
    explicit LautsprecherMitUhr(std::shared_ptr<sprechstelle::Tonsenke> echt) : echt_(std::move(echt)) {}
    const std::string& geraet() const override { return echt_->geraet(); }
    bool schreiben(std::span<const std::uint8_t> daten) override {
        const bool ok = echt_->schreiben(daten);
        einsaetze.sehen(daten);
        return ok;
    }
    std::string grund() override { return echt_->grund(); }
    void schliessen() override { echt_->schliessen(); }
    Einsaetze einsaetze;

private:
    std::shared_ptr<sprechstelle::Tonsenke> echt_;
};

// Burst starts in a recording, in samples: a loud sample at least 50 ms after the last loud one.
// (The resamplers ring a little before each onset; only loud samples count.)
std::vector<std::size_t> einsaetze_in(const std::vector<std::int16_t>& pcm) {
    std::vector<std::size_t> aus;
    std::optional<std::size_t> zuletzt;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        if (std::abs(pcm[i]) <= AMPLITUDE / 4) continue;
        if (!zuletzt || i - *zuletzt >= 400) aus.push_back(i);
        zuletzt = i;
    }
    return aus;
}

void MundOhrPipewire(benchmark::State& state, const std::string& codec) {
    for (auto _ : state) {
        hilfen::PipewireSitzung pw;
        hilfen::ReflektorAttrappe reflektor;
        Sprechstelle a, b;
        a.verbinden("127.0.0.1", reflektor.port(), "ALPHA", KANAL, codec, "pipewire", "pipewire");
        b.verbinden("127.0.0.1", reflektor.port(), "BRAVO", KANAL, "pcm", "pipewire", "pipewire");
        auto mikro_a = std::make_shared<MikrofonMitUhr>(Innen::aufnahme(a).lesen());
        auto ohr_b = std::make_shared<LautsprecherMitUhr>(Innen::wiedergabe(b).lesen());
        Innen::aufnahme(a).setzen(mikro_a);
        Innen::wiedergabe(b).setzen(ohr_b);
        while (reflektor.stationen().size() < 2) std::this_thread::sleep_for(10ms);

        const auto wav = pw.ordner() / "ohr.wav";
        auto mitschnitt = pw.mitschneiden(wav);
        a.taste(true);
        std::this_thread::sleep_for(300ms);
        auto spieler = pw.zuspielen(bursts(), true);
        spieler.warten(30s);
        std::this_thread::sleep_for(500ms);
        a.taste(false);
        std::this_thread::sleep_for(500ms);
        mitschnitt.beenden(SIGINT);
        const auto verworfen = a.zustand().verworfen;
        a.trennen();
        b.trennen();

        // Each burst comes straight and then through the stations, well before the next burst:
        // the onsets alternate, so they are taken in pairs (a grid of 800 ms would not survive a
        // cycle that a recorder misses under load).
        const auto ohr = einsaetze_in(hilfen::wav_lesen(wav));
        std::vector<double> gesamt;
        for (std::size_t i = 0; i + 1 < ohr.size(); i += 2) {
            gesamt.push_back(1000.0 * static_cast<double>(ohr[i + 1] - ohr[i]) / RATE_HZ);
        }
        // The first burst after the key goes down only fills the jitter buffer; leave it out.
        if (!gesamt.empty()) gesamt.erase(gesamt.begin());

        const auto t_a = mikro_a->einsaetze.zeiten();
        const auto t_b = ohr_b->einsaetze.zeiten();
        std::vector<double> stationen;
        for (std::size_t i = 1; i < std::min(t_a.size(), t_b.size()); ++i) stationen.push_back(ms(t_a[i], t_b[i]));

        state.counters["mund_ohr_ms"] = median(gesamt);
        state.counters["mund_ohr_max_ms"] = gesamt.empty() ? 0 : *std::max_element(gesamt.begin(), gesamt.end());
        state.counters["stationen_ms"] = median(stationen);
        state.counters["tonserver_und_alsa_ms"] = median(gesamt) - median(stationen);
        state.counters["bursts"] = static_cast<double>(gesamt.size());
        state.counters["verworfen"] = static_cast<double>(verworfen);
    }
}

BENCHMARK_CAPTURE(MundOhrPipewire, pcm, std::string("pcm"))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(MundOhrPipewire, opus, std::string("opus"))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tolven::pruefung

BENCHMARK_MAIN();
