#pragma once

// Stations and a reflector on loopback for the benchmarks. Every station socket has an address
// of its own in 127.0.0.0/8 (all of it is this machine), as stations on a real net have, so a
// limit per address sees them as the different hosts they stand for.

#include "netz/paket.hpp"
#include "reflektor/dienst.hpp"
#include "reflektor/reflektor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolven::bank {

using namespace std::chrono_literals;

inline void dateien_erlauben(std::size_t zahl) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < zahl) {
        r.rlim_cur = std::min<rlim_t>(r.rlim_max, zahl);
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// 127.<gruppe>.x.y for station i of a group; gruppe 0 puts every station on 127.0.0.1.
inline std::uint32_t schleife_ip(std::uint32_t gruppe, std::size_t i) {
    if (gruppe == 0) return INADDR_LOOPBACK;
    return 0x7F000000u | (gruppe << 16) | static_cast<std::uint32_t>(i + 1);
}

inline sockaddr_in schleife(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

inline int station_socket(std::uint32_t ip, bool blockierend = false) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (blockierend ? 0 : SOCK_NONBLOCK), 0);
    if (s < 0) throw std::runtime_error("socket");
    sockaddr_in a = schleife(ip, 0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        throw std::runtime_error("bind " + std::to_string(ip));
    }
    return s;
}

inline bool warten_bis(const std::function<bool()>& bedingung, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Station sockets; a thread empties them as they fill (unless `lesen` is false: then what
// arrives stays in the kernel's buffer and is dropped there, as at a host that ignores it).
class Stationen {
public:
    Stationen(std::size_t zahl, std::uint16_t ziel, std::uint32_t gruppe, bool lesen = true)
        : ziel_(schleife(INADDR_LOOPBACK, ziel)) {
        dateien_erlauben(zahl + 2048);
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < zahl; ++i) {
            const int s = station_socket(schleife_ip(gruppe, i));
            if (lesen) {
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.fd = s;
                epoll_ctl(ep_, EPOLL_CTL_ADD, s, &e);
            }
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

    std::size_t zahl() const { return socks_.size(); }
    void senden(std::size_t i, const netz::Bytes& paket) const {
        (void)::sendto(socks_[i], paket.data(), paket.size(), 0, reinterpret_cast<const sockaddr*>(&ziel_),
                       sizeof ziel_);
    }
    std::uint64_t empfangen() const { return empfangen_.load(); }
    std::uint64_t empfangen_byte() const { return byte_.load(); }
    std::uint64_t listen_byte() const { return listen_byte_.load(); }
    std::uint64_t listen() const { return listen_.load(); }

private:
    void leeren() {
        std::vector<epoll_event> bereit(256);
        std::vector<std::uint8_t> puffer(4096);
        while (lauf_.load()) {
            const int n = epoll_wait(ep_, bereit.data(), static_cast<int>(bereit.size()), 20);
            for (int i = 0; i < n; ++i) {
                ssize_t m;
                while ((m = ::recv(bereit[static_cast<std::size_t>(i)].data.fd, puffer.data(), puffer.size(), 0)) > 0) {
                    empfangen_.fetch_add(1, std::memory_order_relaxed);
                    byte_.fetch_add(static_cast<std::uint64_t>(m), std::memory_order_relaxed);
                    if (m >= 28 && puffer[5] == netz::TYP_LISTE) {
                        listen_.fetch_add(1, std::memory_order_relaxed);
                        listen_byte_.fetch_add(static_cast<std::uint64_t>(m), std::memory_order_relaxed);
                    }
                }
            }
        }
    }

    sockaddr_in ziel_;
    int ep_ = -1;
    std::vector<int> socks_;
    std::atomic<bool> lauf_{true};
    std::atomic<std::uint64_t> empfangen_{0}, byte_{0}, listen_{0}, listen_byte_{0};
    std::thread leerer_;
};

// A reflector on 127.0.0.1 with its loop on a thread of its own, whose CPU time can be read.
class Laufend {
public:
    // With an Aushang the loop hangs out its pictures there (for a web side).
    explicit Laufend(reflektor::Einstellungen e, std::shared_ptr<reflektor::Aushang> aushang = nullptr)
        : dienst("127.0.0.1", 0, std::move(e)) {
        if (aushang) dienst.aushang_setzen(std::move(aushang));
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

private:
    std::atomic<pid_t> tid_{0};
    std::thread faden_;
    clockid_t uhr_{};
};

// A bystander pair: a talker and a listener on one channel, each on an address of its own.
// The talker's packets carry their send time, so the listener measures loss and latency.
class Paar {
public:
    Paar(std::uint16_t ziel, std::uint32_t ip_sprecher, std::uint32_t ip_hoerer, int kanal)
        : ziel_(schleife(INADDR_LOOPBACK, ziel)),
          kanal_(kanal),
          sprecher_(station_socket(ip_sprecher)),
          hoerer_(station_socket(ip_hoerer, true)) {
        timeval warten{0, 20000};
        setsockopt(hoerer_, SOL_SOCKET, SO_RCVTIMEO, &warten, sizeof warten);
        faden_ = std::thread([this] { hoeren(); });
    }
    ~Paar() {
        lauf_.store(false);
        faden_.join();
        ::close(sprecher_);
        ::close(hoerer_);
    }

    void leben() const {
        senden(sprecher_, netz::packen(netz::TYP_LEBEN, kanal_, 2, 0, 0, 0, 0, "DL1TLK", {}, 8, 0, netz::ART_DESKTOP));
        senden(hoerer_, netz::packen(netz::TYP_LEBEN, kanal_, 2, 0, 0, 0, 0, "DL1LSN", {}, 8, 0, netz::ART_DESKTOP));
    }
    // Both have had a list since the last call to leben_zuruecksetzen: signed on.
    bool hoerer_angemeldet() const { return liste_.load(); }
    void sprechen() {
        netz::Bytes nutzlast(3 * 60, 0x5A);
        const std::int64_t jetzt = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(nutzlast.data(), &jetzt, sizeof jetzt);
        senden(sprecher_, netz::packen(netz::TYP_SPRACHE, kanal_, 2, folge_ == 0 ? netz::FLAG_ANFANG : 0, 3, 0x7A1C,
                                       folge_, "DL1TLK", nutzlast, 8, 60, netz::ART_DESKTOP));
        ++folge_;
    }
    int gesendet() const { return folge_; }
    // Share of the talker's packets that did not arrive, and the 99th percentile of the delay
    // of those that did, in milliseconds; call after the talking.
    double verlust() const {
        std::lock_guard<std::mutex> lock(schloss_);
        return folge_ == 0 ? 0.0 : 1.0 - static_cast<double>(folgen_.size()) / folge_;
    }
    double p99_ms() const {
        std::lock_guard<std::mutex> lock(schloss_);
        if (verzug_ns_.empty()) return -1.0;
        std::vector<double> v = verzug_ns_;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(v.size())))] * 1e-6;
    }

private:
    void senden(int s, const netz::Bytes& p) const {
        (void)::sendto(s, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&ziel_), sizeof ziel_);
    }
    void hoeren() {
        std::vector<std::uint8_t> puffer(4096);
        while (lauf_.load()) {
            const ssize_t n = ::recv(hoerer_, puffer.data(), puffer.size(), 0);
            if (n <= 0) continue;
            const std::int64_t jetzt = std::chrono::steady_clock::now().time_since_epoch().count();
            const auto k = netz::entpacken(netz::ByteSicht(puffer.data(), static_cast<std::size_t>(n)));
            if (!k) continue;
            if (k->typ == netz::TYP_LISTE) liste_.store(true);
            if (k->typ != netz::TYP_SPRACHE || k->nutzlast.size() < 8) continue;
            std::int64_t gesendet = 0;
            std::memcpy(&gesendet, k->nutzlast.data(), sizeof gesendet);
            std::lock_guard<std::mutex> lock(schloss_);
            if (folgen_.insert(k->folge).second) verzug_ns_.push_back(static_cast<double>(jetzt - gesendet));
        }
    }

    sockaddr_in ziel_;
    int kanal_;
    int sprecher_, hoerer_;
    int folge_ = 0;
    std::atomic<bool> lauf_{true};
    std::atomic<bool> liste_{false};
    mutable std::mutex schloss_;
    std::set<int> folgen_;
    std::vector<double> verzug_ns_;
    std::thread faden_;
};

// Limits that only the newer reflector has are set where it has them, so that the same
// benchmark measures the reflector before and after.
template <typename E>
void kanal_max_setzen(E& e, std::size_t zahl) {
    if constexpr (requires { e.kanal_max; }) e.kanal_max = zahl;
}

}  // namespace tolven::bank
