#pragma once

// A reflector on 127.0.0.1 at a port of the system's choice, run by its own loop thread on a
// clock the test moves, and a raw station socket for what the node does not show (headers,
// TTL, busy notices, bad datagrams).

#include "hilfen/warten.hpp"
#include "netz/knoten.hpp"
#include "netz/paket.hpp"
#include "reflektor/dienst.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolven::reflektor::pruefung {

using namespace std::chrono_literals;
using hilfen::warten_bis;

// Starts far from zero like a real monotonic clock.
struct ProbeUhr {
    std::atomic<double> t{1000.0};
    Uhr uhr() {
        return [this] { return t.load(); };
    }
    void setzen(double s) { t.store(s); }
};

class Laufender {
public:
    explicit Laufender(Einstellungen einst = {}, Uhr uhr = monoton_s)
        : dienst_(
              "127.0.0.1", 0, std::move(einst),
              [this](const std::string& zeile) {
                  std::lock_guard<std::mutex> lock(schloss_);
                  zeilen_.push_back(zeile);
              },
              std::move(uhr)),
          faden_([this] { dienst_.laufen(); }) {}
    ~Laufender() {
        dienst_.anhalten();
        faden_.join();
    }

    std::uint16_t port() const { return dienst_.port(); }
    std::size_t stationen() const { return dienst_.stationen(); }
    // Datagrams taken in and dealt with so far.
    std::uint64_t empfangen() const { return dienst_.empfangen(); }
    std::vector<std::string> zeilen() const {
        std::lock_guard<std::mutex> lock(schloss_);
        return zeilen_;
    }
    bool zeile_kam(const std::string& text, std::chrono::milliseconds frist = 3000ms) const {
        return warten_bis(
            [&] {
                const auto z = zeilen();
                return std::find(z.begin(), z.end(), text) != z.end();
            },
            frist);
    }

private:
    mutable std::mutex schloss_;
    std::vector<std::string> zeilen_;
    Dienst dienst_;
    std::thread faden_;
};

// A station socket on 127.0.0.1 that sends what the test builds and keeps what comes back.
class Roh {
public:
    // `ip`: the station's own address; all of 127/8 is this machine, so stations can stand
    // for different hosts.
    explicit Roh(std::uint16_t ziel_port, std::uint32_t ip = INADDR_LOOPBACK) : ziel_port_(ziel_port) {
        sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock_ < 0) throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        socklen_t laenge = sizeof a;
        if (::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &laenge) != 0) {
            ::close(sock_);
            throw std::runtime_error("bind");
        }
        port_ = ntohs(a.sin_port);
    }
    ~Roh() { ::close(sock_); }
    Roh(const Roh&) = delete;
    Roh& operator=(const Roh&) = delete;

    std::uint16_t port() const { return port_; }

    void senden(const netz::Bytes& paket) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(ziel_port_);
        (void)::sendto(sock_, paket.data(), paket.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    // Desktop, as the voice the tests send: the reflector relays voice only under the identity
    // of the sign-on.
    void leben(std::string_view ruf, int kanal, netz::Art art = netz::ART_DESKTOP) const {
        senden(netz::packen(netz::TYP_LEBEN, kanal, 0, 0, 0, 0, 0, ruf, {}, 8, 0, art));
    }

    // The next datagram within `frist`, or none.
    std::optional<netz::Bytes> naechstes(std::chrono::milliseconds frist = 2000ms) {
        pollfd p{sock_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(frist.count())) <= 0) return std::nullopt;
        netz::Bytes puffer(65536);
        const ssize_t n = ::recv(sock_, puffer.data(), puffer.size(), 0);
        if (n < 0) return std::nullopt;
        puffer.resize(static_cast<std::size_t>(n));
        return puffer;
    }
    // The next packet of type `typ` within `frist`; packets of other types on the way are passed.
    std::optional<netz::Kopf> warten_auf(int typ, std::chrono::milliseconds frist = 2000ms) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        for (;;) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
            if (rest.count() <= 0) return std::nullopt;
            const auto roh = naechstes(rest);
            if (!roh) return std::nullopt;
            const auto k = netz::entpacken(*roh);
            if (k && k->typ == typ) return k;
        }
    }
    // Everything that comes within `frist`.
    std::vector<netz::Kopf> sammeln(std::chrono::milliseconds frist) {
        std::vector<netz::Kopf> aus;
        const auto ende = std::chrono::steady_clock::now() + frist;
        for (;;) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
            if (rest.count() <= 0) return aus;
            const auto roh = naechstes(rest);
            if (!roh) return aus;
            if (auto k = netz::entpacken(*roh)) aus.push_back(*k);
        }
    }
    void leeren() { sammeln(50ms); }

private:
    int sock_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t ziel_port_;
};

inline std::vector<netz::Kopf> vom_typ(const std::vector<netz::Kopf>& alle, int typ) {
    std::vector<netz::Kopf> aus;
    std::copy_if(alle.begin(), alle.end(), std::back_inserter(aus), [typ](const auto& k) { return k.typ == typ; });
    return aus;
}

}  // namespace tolven::reflektor::pruefung
