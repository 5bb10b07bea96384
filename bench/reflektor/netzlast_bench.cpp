// The load of a net on loopback: reflector programs as child processes, joined through a
// nats-server of the bench's own (or one reflector alone, for the figure to compare with), and
// raw station sockets in this process. The CPU time of the reflector processes and of the
// nats-server is read from /proc/<pid>/stat (user and system, all threads), so the stations
// that the bench plays do not count against them; delivered packets are counted where they
// arrive, at the stations.
//
//   verkehr:   3 reflectors with 700 stations each, on 100 channels (7 per channel on each)
//              or on 20 (35 on each), a talker on 20 of the channels (a packet every 60 ms, as
//              a station sends them), keepalives from all every 5 s; next to it the same 2100
//              stations on one reflector.
//   verteilen: one talker and 3000 listeners on one channel, 1000 on each of 3 reflectors;
//              next to it the 3000 on one.
//
// A small timing program: bench_reflektor_netzlast [seconds measured per case, default 20
// [part of the names of the cases to run]]

#include "nats_hilfen.hpp"
#include "schleife.hpp"

#include <sys/epoll.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace tolven;
using namespace tolven::bank;
using tolven::reflektor::pruefung::freier_port;
using tolven::reflektor::pruefung::NatsServer;
using Zeit = std::chrono::steady_clock::time_point;

// Requested of each station socket (the kernel doubles it): some 40 voice packets waiting.
constexpr int STATION_PUFFER_BYTE = 32 * 1024;
constexpr auto PAKET_ABSTAND = 60ms;
constexpr auto LEBEN_ABSTAND = 5s;
const netz::Bytes OPUS_NUTZLAST(3 * 60, 0x5A);

// User and system time of a process and all its threads, in seconds; with `faden`, of that
// thread alone.
double prozess_cpu_s(pid_t pid, pid_t faden = 0) {
    const std::string pfad = "/proc/" + std::to_string(pid) + (faden ? "/task/" + std::to_string(faden) : "") + "/stat";
    std::ifstream stat(pfad);
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto klammer = text.rfind(')');
    if (klammer == std::string::npos) return 0.0;
    std::istringstream felder(text.substr(klammer + 2));
    std::string feld;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && felder >> feld; ++i) {
        if (i >= 14) ticks += std::stod(feld);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A UDP port that was free a moment ago.
std::uint16_t freier_udp_port() {
    reflektor::pruefung::Roh probe(0);
    return probe.port();
}

// The program `reflektor` as a child; its lines go to a file, which never holds it up.
class Reflektor {
public:
    Reflektor(std::vector<std::string> argumente, const std::filesystem::path& zeilen) : zeilen_(zeilen) {
        argumente.insert(argumente.begin(), REFLEKTOR_PROGRAMM);
        std::vector<char*> argv;
        for (auto& a : argumente) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        posix_spawn_file_actions_addopen(&aktionen, 1, zeilen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", O_WRONLY, 0);
        const int fehler = ::posix_spawn(&pid_, REFLEKTOR_PROGRAMM, &aktionen, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&aktionen);
        if (fehler != 0) throw std::runtime_error("reflektor nicht startbar");
    }
    ~Reflektor() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!warten_bis([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5000ms)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    Reflektor(const Reflektor&) = delete;
    Reflektor& operator=(const Reflektor&) = delete;

    double cpu_s() const { return prozess_cpu_s(pid_); }
    // The program's first thread runs the relay loop; the others are the NATS client's, the
    // link's and the line writer's.
    double schleife_cpu_s() const { return prozess_cpu_s(pid_, pid_); }
    bool zeile_kam(const std::string& anfang, std::chrono::milliseconds frist) const {
        return warten_bis(
            [&] {
                std::ifstream datei(zeilen_);
                std::string z;
                while (std::getline(datei, z)) {
                    if (z.starts_with(anfang)) return true;
                }
                return false;
            },
            frist);
    }

private:
    std::filesystem::path zeilen_;
    pid_t pid_ = -1;
};

// Station sockets; one thread empties them and counts the voice packets and the stations that
// have had a list.
class Stationen {
public:
    Stationen() { ep_ = epoll_create1(EPOLL_CLOEXEC); }
    ~Stationen() {
        lauf_.store(false);
        if (leerer_.joinable()) leerer_.join();
        for (int s : socks_) ::close(s);
        ::close(ep_);
    }
    Stationen(const Stationen&) = delete;
    Stationen& operator=(const Stationen&) = delete;

    void hinzu(std::uint32_t ip, std::uint16_t ziel) {
        const int s = station_socket(ip);
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &STATION_PUFFER_BYTE, sizeof STATION_PUFFER_BYTE);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = socks_.size();
        epoll_ctl(ep_, EPOLL_CTL_ADD, s, &e);
        socks_.push_back(s);
        ziele_.push_back(schleife(INADDR_LOOPBACK, ziel));
        liste_.push_back(0);
    }
    void starten() {
        leerer_ = std::thread([this] { leeren(); });
    }

    std::size_t zahl() const { return socks_.size(); }
    void senden(std::size_t i, const netz::Bytes& p) const {
        (void)::sendto(socks_[i], p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&ziele_[i]),
                       sizeof ziele_[i]);
    }
    std::uint64_t sprache() const { return sprache_.load(); }
    std::size_t mit_liste() const { return mit_liste_.load(); }

private:
    void leeren() {
        std::vector<epoll_event> bereit(512);
        std::vector<std::uint8_t> puffer(4096);
        while (lauf_.load()) {
            const int n = epoll_wait(ep_, bereit.data(), static_cast<int>(bereit.size()), 20);
            for (int j = 0; j < n; ++j) {
                const auto i = static_cast<std::size_t>(bereit[static_cast<std::size_t>(j)].data.u64);
                ssize_t m;
                while ((m = ::recv(socks_[i], puffer.data(), puffer.size(), 0)) > 0) {
                    if (m < static_cast<ssize_t>(netz::KOPF_LAENGE)) continue;
                    if (puffer[5] == netz::TYP_SPRACHE) {
                        sprache_.fetch_add(1, std::memory_order_relaxed);
                    } else if (puffer[5] == netz::TYP_LISTE && liste_[i] == 0) {
                        liste_[i] = 1;
                        mit_liste_.fetch_add(1);
                    }
                }
            }
        }
    }

    int ep_ = -1;
    std::vector<int> socks_;
    std::vector<sockaddr_in> ziele_;
    std::vector<char> liste_;  // the emptying thread's own
    std::atomic<std::uint64_t> sprache_{0};
    std::atomic<std::size_t> mit_liste_{0};
    std::atomic<bool> lauf_{true};
    std::thread leerer_;
};

struct Station {
    std::size_t gruppe;  // its reflector
    int kanal;
    std::string ruf;
};

struct Fall {
    std::string name;
    std::size_t reflektoren;  // 1: alone, without NATS
    std::vector<Station> stationen;
    std::vector<std::size_t> sprecher;  // indices into stationen, one per talking channel
    std::size_t hoerer_je_paket;        // stations that should get each voice packet
    std::vector<std::string> optionen;  // for every reflector
};

// One stretch of time: what was sent and delivered, and the CPU it took.
struct Abschnitt {
    std::uint64_t gesendet = 0;
    std::uint64_t zugestellt = 0;
    std::vector<double> reflektor_cpu_s;
    std::vector<double> schleife_cpu_s;
    double nats_cpu_s = 0.0;
    double dauer_s = 0.0;

    static double summe(const std::vector<double>& werte) {
        double s = 0.0;
        for (double w : werte) s += w;
        return s;
    }
    double reflektor_summe_s() const { return summe(reflektor_cpu_s); }
};

// The same time with keepalives alone, and with the talkers talking.
struct Ergebnis {
    Abschnitt ruhe;
    Abschnitt last;
};

std::optional<Ergebnis> messen(const Fall& fall, double sekunden) {
    const auto ordner = std::filesystem::temp_directory_path() / ("netzlast-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    struct Aufraeumen {
        std::filesystem::path p;
        ~Aufraeumen() { std::filesystem::remove_all(p); }
    } aufraeumen{ordner};

    std::unique_ptr<NatsServer> server;
    if (fall.reflektoren > 1) server = std::make_unique<NatsServer>(freier_port());
    std::vector<std::uint16_t> ports;
    std::vector<std::unique_ptr<Reflektor>> reflektoren;
    for (std::size_t r = 0; r < fall.reflektoren; ++r) {
        std::uint16_t port = freier_udp_port();
        while (std::find(ports.begin(), ports.end(), port) != ports.end()) port = freier_udp_port();
        ports.push_back(port);
        std::vector<std::string> argumente{"--adresse", "127.0.0.1", "--port", std::to_string(port), "--echo", "none"};
        argumente.insert(argumente.end(), fall.optionen.begin(), fall.optionen.end());
        if (server) {
            argumente.insert(argumente.end(),
                             {"--nats", server->url(), "--netz", "last", "--name", "r" + std::to_string(r)});
        }
        reflektoren.push_back(std::make_unique<Reflektor>(argumente, ordner / ("r" + std::to_string(r) + ".txt")));
    }
    for (const auto& r : reflektoren) {
        if (!r->zeile_kam(server ? "NATS verbunden" : "reflektor ", 5000ms)) {
            std::fprintf(stderr, "%s: ein Reflektor meldet sich nicht\n", fall.name.c_str());
            return std::nullopt;
        }
    }

    dateien_erlauben(fall.stationen.size() + 1024);
    Stationen st;
    std::vector<std::uint32_t> je_gruppe;  // stations so far per group, for their addresses
    for (const Station& s : fall.stationen) {
        const auto g = static_cast<std::uint32_t>(s.gruppe);
        if (je_gruppe.size() <= s.gruppe) je_gruppe.resize(s.gruppe + 1, 0);
        st.hinzu(schleife_ip(g + 1, je_gruppe[s.gruppe]++), ports[s.gruppe % ports.size()]);
    }
    st.starten();
    const auto leben = [&](std::size_t i) {
        const Station& s = fall.stationen[i];
        st.senden(i, netz::packen(netz::TYP_LEBEN, s.kanal, 2, 0, 0, 0, 0, s.ruf, {}, 8, 0, netz::ART_DESKTOP));
    };
    // Signed on once every station has had a list. A busy machine may drop a keepalive or a
    // list now and then: the keepalives go again every 3 s, as a station's do every 5 s, and the
    // channels' lists every 10 s.
    const auto alle_leben = [&] {
        for (std::size_t i = 0; i < st.zahl(); ++i) {
            leben(i);
            if (i % 100 == 99) std::this_thread::sleep_for(5ms);
        }
    };
    bool angemeldet = false;
    for (int runde = 0; runde < 5 && !angemeldet; ++runde) {
        alle_leben();
        angemeldet = warten_bis([&] { return st.mit_liste() == st.zahl(); }, 3s);
    }
    if (!angemeldet) {
        std::fprintf(stderr, "%s: %zu von %zu Stationen angemeldet\n", fall.name.c_str(), st.mit_liste(), st.zahl());
        return std::nullopt;
    }

    // Keepalives from every station, spread over each LEBEN_ABSTAND, for `dauer`; with
    // `reden` the talkers talk meanwhile, each a stream of its own from `strom`.
    std::size_t naechstes_leben = 0;
    const std::size_t leben_je_schritt = st.zahl() * PAKET_ABSTAND / LEBEN_ABSTAND + 1;
    const auto laufen = [&](std::chrono::duration<double> dauer, bool reden, std::uint32_t strom) {
        const auto anfang = std::chrono::steady_clock::now();
        std::uint64_t pakete = 0;
        for (int folge = 0; std::chrono::steady_clock::now() - anfang < dauer; ++folge) {
            for (std::size_t k = 0; reden && k < fall.sprecher.size(); ++k) {
                const Station& s = fall.stationen[fall.sprecher[k]];
                st.senden(fall.sprecher[k],
                          netz::packen(netz::TYP_SPRACHE, s.kanal, 2, folge == 0 ? netz::FLAG_ANFANG : 0, 3, strom + k,
                                       folge, s.ruf, OPUS_NUTZLAST, 8, 60, netz::ART_DESKTOP));
                ++pakete;
            }
            for (std::size_t j = 0; j < leben_je_schritt; ++j) leben(naechstes_leben++ % st.zahl());
            std::this_thread::sleep_until(anfang + (folge + 1) * PAKET_ABSTAND);
        }
        return pakete;
    };
    const auto messen = [&](bool reden, std::uint32_t strom) {
        Abschnitt a;
        std::vector<double> cpu_vorher, schleife_vorher;
        for (const auto& r : reflektoren) {
            cpu_vorher.push_back(r->cpu_s());
            schleife_vorher.push_back(r->schleife_cpu_s());
        }
        const double nats_vorher = server ? prozess_cpu_s(server->pid()) : 0.0;
        const std::uint64_t zugestellt_vorher = st.sprache();
        const auto anfang = std::chrono::steady_clock::now();
        a.gesendet = laufen(std::chrono::duration<double>(sekunden), reden, strom);
        std::this_thread::sleep_for(300ms);  // the last ones arrive
        a.dauer_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        a.zugestellt = st.sprache() - zugestellt_vorher;
        for (std::size_t r = 0; r < reflektoren.size(); ++r) {
            a.reflektor_cpu_s.push_back(reflektoren[r]->cpu_s() - cpu_vorher[r]);
            a.schleife_cpu_s.push_back(reflektoren[r]->schleife_cpu_s() - schleife_vorher[r]);
        }
        a.nats_cpu_s = server ? prozess_cpu_s(server->pid()) - nats_vorher : 0.0;
        return a;
    };

    // Warming up: the subscriptions stand and voice reaches every reflector's stations.
    const std::uint64_t warm_vorher = st.sprache();
    const std::uint64_t warm = laufen(2s, true, 0x1000);
    std::this_thread::sleep_for(300ms);
    if (st.sprache() - warm_vorher < warm * fall.hoerer_je_paket * 9 / 10) {
        std::fprintf(stderr, "%s: beim Einlaufen kam zu wenig an (%llu von %llu)\n", fall.name.c_str(),
                     static_cast<unsigned long long>(st.sprache() - warm_vorher),
                     static_cast<unsigned long long>(warm * fall.hoerer_je_paket));
        return std::nullopt;
    }
    Ergebnis e;
    e.ruhe = messen(false, 0);
    e.last = messen(true, 0x2000);
    return e;
}

std::string summanden(const std::vector<double>& werte) {
    std::string text;
    for (double w : werte) {
        char teil[32];
        std::snprintf(teil, sizeof teil, "%s%.2f", text.empty() ? "" : " + ", w);
        text += teil;
    }
    return text;
}

void zeigen(const Fall& fall, const Ergebnis& e) {
    const Abschnitt& l = e.last;
    const double erwartet = static_cast<double>(l.gesendet * fall.hoerer_je_paket);
    const double zugestellt = static_cast<double>(l.zugestellt);
    // What the talking cost on top of the keepalives, per delivered packet.
    const double ruhe_anteil = l.dauer_s / e.ruhe.dauer_s;
    const double reflektor = l.reflektor_summe_s();
    const double reflektor_mehr = reflektor - ruhe_anteil * e.ruhe.reflektor_summe_s();
    std::printf("%s\n", fall.name.c_str());
    std::printf("  %.1f s: %llu Sprachpakete gesendet, %llu zugestellt (%.4f der erwarteten), %.0f je s\n", l.dauer_s,
                static_cast<unsigned long long>(l.gesendet), static_cast<unsigned long long>(l.zugestellt),
                zugestellt / erwartet, zugestellt / l.dauer_s);
    std::printf("  Reflektor-CPU %.2f s (%s), ohne Sprache %.2f s (%s)\n", reflektor,
                summanden(l.reflektor_cpu_s).c_str(), e.ruhe.reflektor_summe_s(),
                summanden(e.ruhe.reflektor_cpu_s).c_str());
    std::printf("    je zugestelltes Paket %.2f us, davon fuer die Sprache %.2f us; %.0f zugestellt je CPU-s\n",
                1e6 * reflektor / zugestellt, 1e6 * reflektor_mehr / zugestellt, zugestellt / reflektor);
    // (Both in the kernel's clock ticks, read one after the other: the difference may come out
    // a tick below zero.)
    const double schleife = Abschnitt::summe(l.schleife_cpu_s);
    std::printf("    davon Relay-Schleife %.2f s, andere Faeden %.2f s\n", schleife,
                std::max(0.0, reflektor - schleife));
    if (fall.reflektoren > 1) {
        const double nats_mehr = l.nats_cpu_s - ruhe_anteil * e.ruhe.nats_cpu_s;
        std::printf("  nats-server-CPU %.2f s, ohne Sprache %.2f s\n", l.nats_cpu_s, e.ruhe.nats_cpu_s);
        std::printf("    je zugestelltes Paket %.2f us, davon fuer die Sprache %.2f us; je veroeffentlichtes %.1f us\n",
                    1e6 * l.nats_cpu_s / zugestellt, 1e6 * nats_mehr / zugestellt,
                    1e6 * nats_mehr / static_cast<double>(l.gesendet));
    }
    std::fflush(stdout);
}

std::string ruf(std::size_t gruppe, std::size_t i) { return "DL" + std::to_string(gruppe) + std::to_string(1000 + i); }

// 700 stations per group spread over `kanaele` channels; the talker of channel k < 20 is in
// group k % 3.
Fall verkehr(std::size_t reflektoren, std::size_t kanaele) {
    constexpr std::size_t GRUPPEN = 3, JE_GRUPPE = 700, SPRECHENDE = 20;
    Fall f;
    f.name = "verkehr, " + std::to_string(kanaele) + " Kanaele, 20 sprechend: " +
             (reflektoren > 1 ? "3 Reflektoren je 700 Stationen" : "1 Reflektor mit denselben 2100 Stationen");
    f.reflektoren = reflektoren;
    for (std::size_t g = 0; g < GRUPPEN; ++g) {
        for (std::size_t i = 0; i < JE_GRUPPE; ++i)
            f.stationen.push_back({g, static_cast<int>(i % kanaele), ruf(g, i)});
    }
    for (std::size_t k = 0; k < SPRECHENDE; ++k) f.sprecher.push_back((k % GRUPPEN) * JE_GRUPPE + k);
    f.hoerer_je_paket = GRUPPEN * JE_GRUPPE / kanaele - 1;
    return f;
}

// One talker (in group 0) and 1000 listeners per group, all on channel 1.
Fall verteilen(std::size_t reflektoren) {
    constexpr std::size_t GRUPPEN = 3, HOERER_JE_GRUPPE = 1000;
    Fall f;
    f.name = reflektoren > 1 ? "verteilen: 1 Sprecher, 3000 Hoerer auf 3 Reflektoren"
                             : "verteilen: 1 Sprecher, dieselben 3000 Hoerer auf 1 Reflektor";
    f.reflektoren = reflektoren;
    f.stationen.push_back({0, 1, "DL1TLK"});
    f.sprecher.push_back(0);
    for (std::size_t g = 0; g < GRUPPEN; ++g) {
        for (std::size_t i = 0; i < HOERER_JE_GRUPPE; ++i) f.stationen.push_back({g, 1, ruf(g, i)});
    }
    f.hoerer_je_paket = GRUPPEN * HOERER_JE_GRUPPE;
    f.optionen = {"--kanal-max", "4000"};
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const double sekunden = argc > 1 ? std::strtod(argv[1], nullptr) : 20.0;
    if (!(sekunden >= 1.0 && sekunden <= 600.0)) {
        std::fprintf(stderr, "1 bis 600 Sekunden je Fall\n");
        return 2;
    }
    // A second argument picks the cases whose name contains it.
    const std::string auswahl = argc > 2 ? argv[2] : "";
    int fehler = 0;
    for (const Fall& fall :
         {verkehr(3, 100), verkehr(1, 100), verkehr(3, 20), verkehr(1, 20), verteilen(3), verteilen(1)}) {
        if (fall.name.find(auswahl) == std::string::npos) continue;
        const auto e = messen(fall, sekunden);
        if (!e) {
            fehler = 1;
            continue;
        }
        zeigen(fall, *e);
    }
    return fehler;
}
