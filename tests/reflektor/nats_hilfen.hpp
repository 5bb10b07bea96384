#pragma once

// A nats-server of the test's own on 127.0.0.1 (alone or as one node of a cluster), and a
// reflector joined to a net through it, run by its own loop thread.

#include "hilfen/prozess.hpp"
#include "netz_hilfen.hpp"
#include "reflektor/anbindung.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tolven::reflektor::pruefung {

// A TCP port nobody listens on right now.
inline std::uint16_t freier_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &laenge) != 0) {
        if (s >= 0) ::close(s);
        throw std::runtime_error("kein freier Port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

inline bool nimmt_an(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// One nats-server process; stopped by its pid (SIGTERM, then SIGKILL) and waited for.
class NatsServer {
public:
    // `routen`: the cluster ports of the other nodes; empty for a server alone.
    explicit NatsServer(std::uint16_t port, std::uint16_t cluster_port = 0, std::vector<std::uint16_t> routen = {})
        : port_(port), cluster_port_(cluster_port), routen_(std::move(routen)) {
        starten();
    }
    ~NatsServer() { anhalten(); }
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

    void starten() {
        if (pid_ > 0) return;
        std::vector<std::string> argumente{NATS_SERVER, "-a", "127.0.0.1", "-p", std::to_string(port_)};
        if (cluster_port_ != 0) {
            argumente.insert(argumente.end(), {"--cluster_name", "tolven-probe", "--cluster",
                                               "nats://127.0.0.1:" + std::to_string(cluster_port_)});
            std::string routen;
            for (auto r : routen_) {
                if (!routen.empty()) routen += ',';
                routen += "nats://127.0.0.1:";
                routen += std::to_string(r);
            }
            if (!routen.empty()) argumente.insert(argumente.end(), {"--routes", routen});
        }
        pid_ = hilfen::starten(argumente, hilfen::NIRGENDS, hilfen::NIRGENDS);
        if (!warten_bis([this] { return nimmt_an(port_); }, std::chrono::milliseconds(5000)))
            throw std::runtime_error("nats-server nimmt nicht an");
    }

    void anhalten() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool weg =
            warten_bis([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::milliseconds(3000));
        if (!weg) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    std::uint16_t port_;
    std::uint16_t cluster_port_;
    std::vector<std::uint16_t> routen_;
    pid_t pid_ = -1;
};

// A reflector on 127.0.0.1 in a net: its loop thread, its NATS link, its lines.
class NetzReflektor {
public:
    NetzReflektor(std::string name, std::vector<std::string> server, Wanduhr wanduhr = wanduhr_system,
                  Einstellungen einst = {})
        : eingang_(std::make_shared<Eingang>()),
          anbindung_(einstellungen(std::move(name), std::move(server)), eingang_),
          dienst_(
              "127.0.0.1", 0, std::move(einst),
              [this](const std::string& z) {
                  std::lock_guard<std::mutex> lock(schloss_);
                  zeilen_.push_back(z);
              },
              [this] { return monoton_s() + versatz_.load(); }) {
        dienst_.verbinden(&anbindung_, eingang_, std::move(wanduhr));
        faden_ = std::thread([this] { dienst_.laufen(); });
    }
    ~NetzReflektor() { anhalten(); }

    // A clean stop: the loop ends, its goodbye goes out, the link closes.
    void anhalten() {
        if (!faden_.joinable()) return;
        dienst_.anhalten();
        faden_.join();
        anbindung_.schliessen(1.0);
    }

    // Moves the reflector's clock on (not the wall clock): a changed channel's list, which
    // goes out at most every 5 s, comes sooner.
    void vorspulen(double s) { versatz_.store(versatz_.load() + s); }

    std::uint16_t port() const { return dienst_.port(); }
    std::size_t stationen() const { return dienst_.stationen(); }
    const NatsAnbindung& anbindung() const { return anbindung_; }
    std::vector<std::string> zeilen() const {
        std::lock_guard<std::mutex> lock(schloss_);
        return zeilen_;
    }
    std::size_t zeilen_mit(std::string_view anfang) const {
        const auto z = zeilen();
        return static_cast<std::size_t>(
            std::count_if(z.begin(), z.end(), [&](const std::string& s) { return s.starts_with(anfang); }));
    }

    bool zeile_kam(const std::string& text, std::chrono::milliseconds frist = 3000ms) const {
        return warten_bis(
            [&] {
                const auto z = zeilen();
                return std::find(z.begin(), z.end(), text) != z.end();
            },
            frist);
    }

    std::unique_ptr<Roh> station(std::string_view ruf, int kanal) {
        const std::size_t vorher = stationen();
        auto r = std::make_unique<Roh>(port());
        r->leben(ruf, kanal);
        if (!warten_bis([&] { return stationen() == vorher + 1; }))
            throw std::runtime_error("Station nicht angemeldet");
        return r;
    }

private:
    static NatsEinstellungen einstellungen(std::string name, std::vector<std::string> server) {
        NatsEinstellungen e;
        e.server = std::move(server);
        e.name = std::move(name);
        e.netz = "probe";
        e.warten_min_s = 0.05;
        e.warten_max_s = 0.2;
        e.verbinden_frist_s = 0.5;
        e.zufaellig = false;  // the first server first: the tests know which node it is on
        return e;
    }

    mutable std::mutex schloss_;
    std::vector<std::string> zeilen_;
    std::atomic<double> versatz_{0.0};
    std::shared_ptr<Eingang> eingang_;
    NatsAnbindung anbindung_;
    Dienst dienst_;
    std::thread faden_;
};

// Whether a station gets a list with the text `erwartet` within `frist`. Meanwhile the clocks
// of `spulen` run five times as fast, so that lists held back for 5 s come within a second
// (stations stay signed on for 30 s of those clocks: a test keeps its waits few).
inline bool liste_kommt(Roh& station, const std::string& erwartet, std::vector<NetzReflektor*> spulen,
                        std::chrono::milliseconds frist = 5000ms) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    for (;;) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        if (rest.count() <= 0) return false;
        const auto k = station.warten_auf(netz::TYP_LISTE, std::min<std::chrono::milliseconds>(rest, 50ms));
        if (k && std::string(k->nutzlast.begin(), k->nutzlast.end()) == erwartet) return true;
        if (!k) {
            for (auto* r : spulen) r->vorspulen(0.2);
        }
    }
}

}  // namespace tolven::reflektor::pruefung
