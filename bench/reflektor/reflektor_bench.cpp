// The reflector on loopback: fan-out of one talker, the load of a busy net, memory per station.
// The reflector's own CPU time is read from its loop thread's clock, so the stations that the
// benchmark plays (and drains) do not count against it.

#include "anzeige/schaufenster.hpp"
#include "netz/paket.hpp"
#include "reflektor/dienst.hpp"
#include "reflektor/reflektor.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolven;
using namespace std::chrono_literals;

const netz::Bytes OPUS_NUTZLAST(3 * 60, 0x5A);

void dateien_erlauben(std::size_t zahl) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < zahl) {
        r.rlim_cur = std::min<rlim_t>(r.rlim_max, zahl);
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

sockaddr_in schleife(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Station sockets on 127.0.0.1, each with its own port; a thread empties them as they fill.
class Stationen {
public:
    Stationen(std::size_t zahl, std::uint16_t ziel) : ziel_(schleife(ziel)) {
        dateien_erlauben(zahl + 64);
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < zahl; ++i) {
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (s < 0) throw std::runtime_error("socket");
            sockaddr_in a = schleife(0);
            ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = s;
            epoll_ctl(ep_, EPOLL_CTL_ADD, s, &e);
            socks_.push_back(s);
        }
        leerer_ = std::thread([this] { leeren(); });
    }
    ~Stationen() {
        lauf_.store(false);
        leerer_.join();
        for (int s : socks_) ::close(s);
        ::close(ep_);
    }

    void senden(std::size_t i, const netz::Bytes& paket) const {
        (void)::sendto(socks_[i], paket.data(), paket.size(), 0, reinterpret_cast<const sockaddr*>(&ziel_),
                       sizeof ziel_);
    }
    std::uint64_t empfangen() const { return empfangen_.load(); }

private:
    void leeren() {
        std::vector<epoll_event> bereit(256);
        std::vector<std::uint8_t> puffer(2048);
        while (lauf_.load()) {
            const int n = epoll_wait(ep_, bereit.data(), static_cast<int>(bereit.size()), 20);
            for (int i = 0; i < n; ++i) {
                while (::recv(bereit[static_cast<std::size_t>(i)].data.fd, puffer.data(), puffer.size(), 0) > 0) {
                    empfangen_.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    }

    sockaddr_in ziel_;
    int ep_ = -1;
    std::vector<int> socks_;
    std::atomic<bool> lauf_{true};
    std::atomic<std::uint64_t> empfangen_{0};
    std::thread leerer_;
};

// Readers of the web side: event streams held open and emptied by one thread, and clients
// that ask for the status and the metrics as fast as they are answered.
class WebLast {
public:
    WebLast(std::uint16_t port, std::size_t stroeme, std::size_t fluter) : port_(port) {
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        const std::string anfrage = "GET /api/ereignisse HTTP/1.1\r\nHost: b\r\n\r\n";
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
    std::uint64_t ereignis_byte() const { return byte_.load(); }
    std::uint64_t antworten() const { return antworten_.load(); }

private:
    int verbinden() const {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = schleife(port_);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        return s;
    }
    void leeren() {
        std::vector<epoll_event> bereit(64);
        std::vector<char> puffer(65536);
        while (lauf_.load()) {
            const int n = epoll_wait(ep_, bereit.data(), static_cast<int>(bereit.size()), 20);
            for (int i = 0; i < n; ++i) {
                const ssize_t m = ::recv(bereit[static_cast<std::size_t>(i)].data.fd, puffer.data(), puffer.size(),
                                         MSG_DONTWAIT);
                if (m > 0) byte_.fetch_add(static_cast<std::uint64_t>(m));
            }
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
    std::atomic<std::uint64_t> byte_{0};
    std::atomic<std::uint64_t> antworten_{0};
    std::vector<std::thread> faeden_;
};

// A reflector on 127.0.0.1 with its loop on a thread of its own, whose CPU time can be read;
// with `web` it hangs out its pictures for a web side on a port of its own.
class Laufend {
public:
    explicit Laufend(reflektor::Einstellungen e, bool web = false) : dienst("127.0.0.1", 0, std::move(e)) {
        if (web) {
            auto aushang = std::make_shared<reflektor::Aushang>();
            dienst.aushang_setzen(aushang);
            fenster = std::make_unique<anzeige::Schaufenster>(aushang, anzeige::WebEinstellungen{});
        }
        faden_ = std::thread([this] {
            tid_.store(static_cast<pid_t>(::gettid()));
            dienst.laufen();
        });
        while (tid_.load() == 0) std::this_thread::yield();
        pthread_getcpuclockid(faden_.native_handle(), &uhr_);
    }
    ~Laufend() {
        dienst.anhalten();
        faden_.join();
    }
    double cpu_s() const {
        timespec t{};
        clock_gettime(uhr_, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    // The loop thread's time in user space alone, from the kernel's tick counts.
    double user_s() const {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid_.load()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream felder(text.substr(text.rfind(')') + 2));
        std::string feld;
        for (int i = 3; i <= 14 && felder >> feld; ++i) {}
        return std::stod(feld) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    reflektor::Dienst dienst;
    std::unique_ptr<anzeige::Schaufenster> fenster;

private:
    std::atomic<pid_t> tid_{0};
    std::thread faden_;
    clockid_t uhr_{};
};

bool warten_bis(const std::function<bool()>& bedingung, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One talker, every other station of the channel listens: the forwarded datagrams a second.
// Second argument: 0 without the web side, 1 with it and 50 event streams open, 2 with those
// and four clients more asking for status and metrics without pause.
void verteilen(benchmark::State& state) {
    const auto hoerer = static_cast<std::size_t>(state.range(0));
    const auto web = state.range(1);
    reflektor::Einstellungen e;
    e.pakete_je_s = 0.0;  // the talker sends far faster than a station would
    Laufend r(e, web > 0);
    std::unique_ptr<WebLast> last;
    if (web > 0) last = std::make_unique<WebLast>(r.fenster->port(), 50, web > 1 ? 4 : 0);
    Stationen st(hoerer + 1, r.dienst.port());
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
    if (last) {
        state.counters["ereignisstroeme"] = static_cast<double>(r.fenster->zahlen().ereignis_strom);
        state.counters["http_antworten"] = static_cast<double>(last->antworten());
    }
}
BENCHMARK(verteilen)
    ->ArgsProduct({{1000}, {0, 1, 2}})
    ->ArgNames({"hoerer", "web"})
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
    Stationen st(KANAELE * JE_KANAL, r.dienst.port());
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
