// The reflector under a hostile net, on loopback: each attack with a bystander pair that talks
// through it meanwhile. Reported: what the attack sent in, what the reflector sent out because
// of it, the bystanders' loss and 99th-percentile delay, and the reflector's CPU share.
// Every station, attacker and bystander has an address of its own in 127/8 unless the attack
// comes from one host.

#include "schleife.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tolven;
using namespace tolven::bank;
using namespace std::chrono_literals;

constexpr auto SCHRITT = 20ms;
const netz::Bytes OPUS_NUTZLAST(3 * 60, 0x5A);

// A callsign of a letter and a number (appended, which keeps g++ 12's -Wrestrict quiet).
std::string ruf(const char* vorsatz, std::size_t nummer) {
    std::string r(vorsatz);
    r += std::to_string(nummer);
    return r;
}

netz::Bytes leben(int kanal, const std::string& ruf) {
    return netz::packen(netz::TYP_LEBEN, kanal, 2, 0, 0, 0, 0, ruf, {}, 8, 0, netz::ART_DESKTOP);
}

void paar_melden(benchmark::State& state, const Paar& paar, double cpu_anteil) {
    state.counters["zuschauer_verlust_prozent"] = 100.0 * paar.verlust();
    state.counters["zuschauer_p99_ms"] = paar.p99_ms();
    state.counters["cpu_prozent"] = 100.0 * cpu_anteil;
}

// Fault: lists on every change. 200 listeners and the bystander pair on channel 1; `quellen`
// stations of the channel send keepalives at 50/s each, flipping their callsign with every one
// (or, with wechsel 0, keeping it: the same load without changes, for comparison). 250 sources
// keep the channel within its 500 members.
void rufwechsel(benchmark::State& state) {
    const auto quellen = static_cast<std::size_t>(state.range(0));
    const bool wechsel = state.range(1) != 0;
    constexpr std::size_t HOERER = 200;
    Laufend r(reflektor::Einstellungen{});
    Stationen hoerer(HOERER, r.dienst.port(), 1);
    Stationen angreifer(quellen, r.dienst.port(), 2, false);
    Paar paar(r.dienst.port(), schleife_ip(3, 0), schleife_ip(3, 1), 1);
    for (std::size_t i = 0; i < HOERER; ++i) hoerer.senden(i, leben(1, ruf("DL", 100000 + i)));
    for (std::size_t i = 0; i < quellen; ++i) angreifer.senden(i, leben(1, ruf("AT", i)));
    paar.leben();
    if (!warten_bis([&] { return r.dienst.stationen() == HOERER + quellen + 2; }, 10s)) {
        state.SkipWithError("stations did not sign on");
        return;
    }
    std::this_thread::sleep_for(200ms);

    for (auto _ : state) {
        const std::uint64_t listen_vorher = hoerer.listen_byte();
        const double cpu_vorher = r.cpu_s();
        std::uint64_t rein_byte = 0;
        const auto anfang = std::chrono::steady_clock::now();
        constexpr int SCHRITTE = 300;  // 6 s
        for (int schritt = 0; schritt < SCHRITTE; ++schritt) {
            for (std::size_t i = 0; i < quellen; ++i) {
                const auto p = leben(1, ruf(wechsel && schritt % 2 ? "BT" : "AT", i));
                rein_byte += p.size();
                angreifer.senden(i, p);
            }
            if (schritt % 3 == 0) paar.sprechen();
            if (schritt % 250 == 249) {
                paar.leben();
                for (std::size_t i = 0; i < HOERER; ++i) hoerer.senden(i, leben(1, ruf("DL", 100000 + i)));
            }
            std::this_thread::sleep_until(anfang + (schritt + 1) * SCHRITT);
        }
        std::this_thread::sleep_for(300ms);
        const double wand = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        const auto listen_byte = static_cast<double>(hoerer.listen_byte() - listen_vorher);
        state.counters["rein_byte"] = static_cast<double>(rein_byte);
        state.counters["listen_byte"] = listen_byte;
        state.counters["verstaerkung"] = listen_byte / static_cast<double>(rein_byte);
        paar_melden(state, paar, (r.cpu_s() - cpu_vorher) / wand);
        state.SetIterationTime(wand);
    }
}
BENCHMARK(rufwechsel)
    ->ArgNames({"quellen", "wechsel"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({250, 1})
    ->Args({250, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Fault: fan-out to stations nobody verified. 9 channels of 1000 forged sign-ons (from one
// address with many ports, or from 1000 addresses each), a talker on each of them, and the
// bystander pair on channel 200.
void anmeldungen(benchmark::State& state) {
    const bool viele_adressen = state.range(0) != 0;
    constexpr std::size_t KANAELE = 9;
    constexpr std::size_t JE_KANAL = 1000;
    Laufend r(reflektor::Einstellungen{});
    Stationen gefaelscht(KANAELE * JE_KANAL, r.dienst.port(), viele_adressen ? 4 : 0);
    Stationen sprecher(KANAELE, r.dienst.port(), 5);
    Paar paar(r.dienst.port(), schleife_ip(3, 0), schleife_ip(3, 1), 200);
    auto anmelden = [&] {
        for (std::size_t i = 0; i < KANAELE * JE_KANAL; ++i) {
            gefaelscht.senden(i, leben(static_cast<int>(10 + i / JE_KANAL), ruf("F", i)));
            if (i % 500 == 499) std::this_thread::sleep_for(10ms);
        }
    };
    anmelden();
    for (std::size_t k = 0; k < KANAELE; ++k) sprecher.senden(k, leben(static_cast<int>(10 + k), ruf("T", k)));
    paar.leben();
    std::this_thread::sleep_for(1s);
    state.counters["angemeldet"] = static_cast<double>(r.dienst.stationen());

    for (auto _ : state) {
        const std::uint64_t raus_vorher = gefaelscht.empfangen_byte();
        const std::uint64_t raus_pakete_vorher = gefaelscht.empfangen();
        const double cpu_vorher = r.cpu_s();
        std::uint64_t rein_byte = 0;
        const auto anfang = std::chrono::steady_clock::now();
        constexpr int SCHRITTE = 100;  // 6 s of 60 ms steps: 100 packets from each talker
        for (int schritt = 0; schritt < SCHRITTE; ++schritt) {
            for (std::size_t k = 0; k < KANAELE; ++k) {
                const auto p = netz::packen(netz::TYP_SPRACHE, static_cast<int>(10 + k), 2, schritt == 0 ? 1 : 0, 3,
                                            0x1000 + k, schritt, ruf("T", k), OPUS_NUTZLAST, 8, 60, netz::ART_DESKTOP);
                rein_byte += p.size();
                sprecher.senden(k, p);
            }
            paar.sprechen();
            std::this_thread::sleep_until(anfang + (schritt + 1) * 60ms);
        }
        std::this_thread::sleep_for(500ms);
        const double wand = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        const auto raus = static_cast<double>(gefaelscht.empfangen_byte() - raus_vorher);
        state.counters["rein_byte"] = static_cast<double>(rein_byte);
        state.counters["raus_byte"] = raus;
        state.counters["raus_pakete"] = static_cast<double>(gefaelscht.empfangen() - raus_pakete_vorher);
        state.counters["verstaerkung"] = raus / static_cast<double>(rein_byte);
        paar_melden(state, paar, (r.cpu_s() - cpu_vorher) / wand);
        state.SetIterationTime(wand);
    }
}
BENCHMARK(anmeldungen)
    ->ArgName("viele_adressen")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Fault: lock-out by a full table. The 10,000-station table is filled within 2.5 s (from one
// address with many ports, or from as many addresses) and kept full with 400 keepalives a
// second; then the bystander pair signs on with a keepalive every 5 s, as stations do, and
// talks for 5 s once both are on. Reported: how long the sign-on took (-1: never, in 15 s).
void tabelle(benchmark::State& state) {
    const bool viele_adressen = state.range(0) != 0;
    constexpr std::size_t FLUT = reflektor::STATIONEN_MAX;
    Laufend r(reflektor::Einstellungen{});
    Stationen flut(FLUT, r.dienst.port(), viele_adressen ? 6 : 0, false);
    Paar paar(r.dienst.port(), schleife_ip(3, 0), schleife_ip(3, 1), 1);
    std::uint64_t rein_byte = 0;
    std::size_t naechste = 0;
    auto fluten = [&](std::size_t zahl) {
        for (std::size_t j = 0; j < zahl; ++j, naechste = (naechste + 1) % FLUT) {
            const auto p = leben(2 + static_cast<int>(naechste % 200), ruf("F", naechste));
            rein_byte += p.size();
            flut.senden(naechste, p);
        }
    };
    for (int schritt = 0; schritt < 125; ++schritt) {  // 2.5 s
        fluten(FLUT / 125);
        std::this_thread::sleep_for(SCHRITT);
    }
    state.counters["tabelle"] = static_cast<double>(r.dienst.stationen());

    for (auto _ : state) {
        const double cpu_vorher = r.cpu_s();
        const std::uint64_t raus_vorher = r.dienst.gesendet();
        const auto anfang = std::chrono::steady_clock::now();
        double angemeldet_s = -1.0;
        int gesprochen = 0;
        for (int schritt = 0;; ++schritt) {
            const auto jetzt = std::chrono::steady_clock::now();
            const double t = std::chrono::duration<double>(jetzt - anfang).count();
            if (t > 15.0 || gesprochen >= 84) break;  // 84 packets: 5 s
            fluten(8);                                // 400 a second
            if (schritt % 250 == 0) paar.leben();
            if (angemeldet_s < 0.0 && paar.hoerer_angemeldet()) angemeldet_s = t;
            if (angemeldet_s >= 0.0 && schritt % 3 == 0) {
                paar.sprechen();
                ++gesprochen;
            }
            std::this_thread::sleep_until(anfang + (schritt + 1) * SCHRITT);
        }
        std::this_thread::sleep_for(300ms);
        const double wand = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        state.counters["rein_byte"] = static_cast<double>(rein_byte);
        state.counters["raus_pakete"] = static_cast<double>(r.dienst.gesendet() - raus_vorher);
        state.counters["anmeldung_s"] = angemeldet_s;
        state.counters["zuschauer_verlust_prozent"] = angemeldet_s < 0.0 ? 100.0 : 100.0 * paar.verlust();
        state.counters["zuschauer_p99_ms"] = paar.p99_ms();
        state.counters["cpu_prozent"] = 100.0 * (r.cpu_s() - cpu_vorher) / wand;
        state.SetIterationTime(wand);
    }
}
BENCHMARK(tabelle)->ArgName("viele_adressen")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
