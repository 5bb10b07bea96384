// The reflector on loopback: fan-out of one talker, the load of a busy net, memory per station.
// Every station has an address of its own (schleife.hpp).
// The reflector's own CPU time is read from its loop thread's clock, so the stations that the
// benchmark plays (and drains) do not count against it.

#include "schleife.hpp"

#include "anzeige/schaufenster.hpp"

#include <malloc.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace tolven;
using namespace tolven::bank;
using namespace std::chrono_literals;

const netz::Bytes OPUS_NUTZLAST(3 * 60, 0x5A);

// Readers of the web side: event streams held open and emptied by one thread, and clients
// that ask for the status and the metrics as fast as they are answered.
class WebLast {
public:
    WebLast(std::uint16_t port, std::size_t stroeme, std::size_t fluter) : port_(port) {
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        const std::string anfrage = "GET /api/ereignisse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (std::size_t i = 0; i < stroeme; ++i) {
            const int s = verbinden();
            (void)::send(s, anfrage.data(), anfrage.size(), MSG_NOSIGNAL);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = s;
            epoll_ctl(ep_, EPOLL_CTL_ADD, s, &e);
            socks_.push_back(s);
        }
        faeden_.emplace_back([this] { leeren(); });
        for (std::size_t i = 0; i < fluter; ++i) faeden_.emplace_back([this, i] { fluten(i); });
    }
    ~WebLast() {
        lauf_.store(false);
        for (auto& f : faeden_) f.join();
        for (int s : socks_) ::close(s);
        ::close(ep_);
    }
    std::uint64_t antworten() const { return antworten_.load(); }

private:
    int verbinden() const {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = schleife(INADDR_LOOPBACK, port_);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        return s;
    }
    void leeren() {
        std::vector<epoll_event> bereit(64);
        std::vector<char> puffer(65536);
        while (lauf_.load()) {
            const int n = epoll_wait(ep_, bereit.data(), static_cast<int>(bereit.size()), 20);
            for (int i = 0; i < n; ++i)
                (void)::recv(bereit[static_cast<std::size_t>(i)].data.fd, puffer.data(), puffer.size(), MSG_DONTWAIT);
        }
    }
    void fluten(std::size_t i) {
        const std::string anfrage = i % 2 ? "GET /metrics HTTP/1.1\r\n\r\n" : "GET /api/status HTTP/1.1\r\n\r\n";
        std::vector<char> puffer(65536);
        while (lauf_.load()) {
            const int s = verbinden();
            (void)::send(s, anfrage.data(), anfrage.size(), MSG_NOSIGNAL);
            while (::recv(s, puffer.data(), puffer.size(), 0) > 0) {}
            ::close(s);
            antworten_.fetch_add(1);
        }
    }

    std::uint16_t port_;
    int ep_ = -1;
    std::vector<int> socks_;
    std::atomic<bool> lauf_{true};
    std::atomic<std::uint64_t> antworten_{0};
    std::vector<std::thread> faeden_;
};

// One talker, every other station of the channel listens: the forwarded datagrams a second.
// The talker sends far faster than a station would: with grenzen 0 there are no limits at
// all, with 1 a per-source limit it never reaches (so the reflector's checks of its budgets
// run for every datagram, as they do with the defaults).
// Third argument: 0 without the web side, 1 with it and 50 event streams open, 2 with those
// and four clients more asking for status and metrics without pause.
void verteilen(benchmark::State& state) {
    const auto hoerer = static_cast<std::size_t>(state.range(0));
    const auto web = state.range(2);
    reflektor::Einstellungen e;
    e.pakete_je_s = state.range(1) != 0 ? 1e6 : 0.0;
    e.stoss_pakete = 1e6;
    kanal_max_setzen(e, hoerer + 1);
    auto aushang = web > 0 ? std::make_shared<reflektor::Aushang>() : nullptr;
    Laufend r(e, aushang);
    std::unique_ptr<anzeige::Schaufenster> fenster;
    std::unique_ptr<WebLast> last;
    if (web > 0) {
        fenster = std::make_unique<anzeige::Schaufenster>(aushang, anzeige::WebEinstellungen{});
        last = std::make_unique<WebLast>(fenster->port(), 50, web > 1 ? 4 : 0);
    }
    Stationen st(hoerer + 1, r.dienst.port(), 1);
    for (std::size_t i = 0; i <= hoerer; ++i)
        st.senden(i, netz::packen(netz::TYP_LEBEN, 1, 2, 0, 0, 0, 0, "DL" + std::to_string(i)));
    if (!warten_bis([&] { return r.dienst.stationen() == hoerer + 1; }, 10s)) {
        state.SkipWithError("stations did not sign on");
        return;
    }
    std::this_thread::sleep_for(50ms);  // the sign-on lists go out

    constexpr std::uint64_t VORAUS = 8;  // packets on their way at once
    std::uint64_t gesendet = 0;
    const std::uint64_t basis = r.dienst.gesendet();
    const double cpu_vorher = r.cpu_s();
    for (auto _ : state) {
        st.senden(0, netz::packen(netz::TYP_SPRACHE, 1, 2, 0, 3, 0xFA17, gesendet, "DL0", OPUS_NUTZLAST, 8, 60));
        ++gesendet;
        while (gesendet > VORAUS && r.dienst.gesendet() - basis < (gesendet - VORAUS) * hoerer)
            std::this_thread::yield();
    }
    warten_bis([&] { return r.dienst.gesendet() - basis >= gesendet * hoerer; }, 5s);
    const double cpu = r.cpu_s() - cpu_vorher;
    const auto weiter = static_cast<double>(r.dienst.gesendet() - basis);
    state.counters["weitergeleitet_je_s"] = benchmark::Counter(weiter, benchmark::Counter::kIsRate);
    state.counters["weitergeleitet_je_cpu_s"] = weiter / cpu;
    state.counters["empfangen_anteil"] = static_cast<double>(st.empfangen()) / weiter;
    if (fenster) {
        state.counters["ereignisstroeme"] = static_cast<double>(fenster->zahlen().ereignis_strom);
        state.counters["http_antworten"] = static_cast<double>(last->antworten());
    }
}
BENCHMARK(verteilen)
    ->ArgNames({"hoerer", "grenzen", "web"})
    ->Args({1000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({1000, 0, 1})
    ->Args({1000, 0, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);

// 100 channels of 20 stations: keepalives every 5 s from all, and on a share of the channels
// one station talking (a packet every 60 ms). The reflector's CPU as a share of one core.
void alltag(benchmark::State& state) {
    constexpr std::size_t KANAELE = 100;
    constexpr std::size_t JE_KANAL = 20;
    const auto sprechende = static_cast<std::size_t>(state.range(0));
    Laufend r(reflektor::Einstellungen{});
    Stationen st(KANAELE * JE_KANAL, r.dienst.port(), 1);
    auto leben = [&](std::size_t i) {
        st.senden(i, netz::packen(netz::TYP_LEBEN, static_cast<int>(i / JE_KANAL), 2, 0, 0, 0, 0,
                                  "DL" + std::to_string(i), {}, 8, 0, netz::ART_DESKTOP));
    };
    for (std::size_t i = 0; i < KANAELE * JE_KANAL; ++i) leben(i);
    if (!warten_bis([&] { return r.dienst.stationen() == KANAELE * JE_KANAL; }, 10s)) {
        state.SkipWithError("stations did not sign on");
        return;
    }

    for (auto _ : state) {
        const double cpu_vorher = r.cpu_s();
        const double user_vorher = r.user_s();
        const std::uint64_t raus_vorher = r.dienst.gesendet();
        const auto anfang = std::chrono::steady_clock::now();
        constexpr int SCHRITTE = 100;  // 6 s of 60 ms steps
        std::size_t naechstes_leben = 0;
        for (int schritt = 0; schritt < SCHRITTE; ++schritt) {
            for (std::size_t k = 0; k < sprechende; ++k) {
                st.senden(k * JE_KANAL, netz::packen(netz::TYP_SPRACHE, static_cast<int>(k), 2, schritt == 0 ? 1 : 0, 3,
                                                     0x1000 + k, schritt, "DL" + std::to_string(k * JE_KANAL),
                                                     OPUS_NUTZLAST, 8, 60, netz::ART_DESKTOP));
            }
            // Every station once in 5 s: 2000 keepalives spread over 83 steps.
            for (int j = 0; j < 25 && naechstes_leben < KANAELE * JE_KANAL; ++j) leben(naechstes_leben++);
            std::this_thread::sleep_until(anfang + (schritt + 1) * 60ms);
        }
        const double wand = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        state.counters["cpu_anteil_prozent"] = 100.0 * (r.cpu_s() - cpu_vorher) / wand;
        state.counters["davon_user_prozent"] = 100.0 * (r.user_s() - user_vorher) / wand;
        state.counters["weitergeleitet_je_s"] = static_cast<double>(r.dienst.gesendet() - raus_vorher) / wand;
        state.SetIterationTime(wand);
    }
}
BENCHMARK(alltag)->Arg(100)->Arg(20)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Heap bytes a signed-on station costs the reflector, lists built.
void speicher_je_station(benchmark::State& state) {
    constexpr std::size_t ZAHL = 10000;
    for (auto _ : state) {
        const auto vorher = mallinfo2().uordblks;
        auto r = std::make_unique<reflektor::Reflektor>();
        {
            reflektor::Ausgang aus;  // what is sent is not what a station costs
            for (std::size_t i = 0; i < ZAHL; ++i) {
                r->empfangen(reflektor::adresse(0x0A000000 + static_cast<std::uint32_t>(i), 41000),
                             netz::packen(netz::TYP_LEBEN, static_cast<int>(i % 100), 2, 0, 0, 0, 0,
                                          "DL" + std::to_string(1000000 + i), {}, 8, 0, 1),
                             1000.0, aus);
            }
            r->takt(1000.0, aus);
        }
        const auto nachher = mallinfo2().uordblks;
        state.counters["byte_je_station"] = static_cast<double>(nachher - vorher) / ZAHL;
        benchmark::DoNotOptimize(r.get());
    }
}
BENCHMARK(speicher_je_station)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
