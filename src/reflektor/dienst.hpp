#pragma once

#include "gemein/uhr.hpp"
#include "reflektor/ausgang.hpp"
#include "reflektor/lage.hpp"
#include "reflektor/reflektor.hpp"
#include "reflektor/stapel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolven::reflektor {

inline constexpr std::string_view ADRESSE_VORGABE = "0.0.0.0";
// The loop looks at its timers at least this often: the echo's 60 ms grid and the 0.5 s
// silence need no finer step, and an idle reflector wakes only a hundred times a second.
inline constexpr int WARTEN_MS = 10;
// Datagrams taken and sent per system call.
inline constexpr unsigned EMPFANG_STAPEL = 64;
inline constexpr unsigned SENDE_STAPEL = 256;
// Socket buffers asked of the system, for bursts of a busy net.
inline constexpr int SOCKET_PUFFER_BYTE = 4 << 20;
// The picture for the web page is hung out this often, and after a change at most this soon.
inline constexpr double AUSHANG_S = 0.1;
inline constexpr double AUSHANG_EREIGNIS_S = 0.02;

// The reflector on one IPv4 UDP socket: a single-threaded loop of receive, step, send.
// Everything but anhalten and the counters belongs to the thread that calls laufen.
class Dienst {
public:
    // Binds at once; a port that is taken or an address that is not IPv4 raises. Port 0 lets
    // the system choose (tests).
    Dienst(const std::string& adresse, std::uint16_t port, Einstellungen einst = {},
           Protokoll protokoll = {}, Uhr uhr = monoton_s);
    ~Dienst();
    Dienst(const Dienst&) = delete;
    Dienst& operator=(const Dienst&) = delete;

    std::uint16_t port() const { return port_; }

    // Joins a net of reflectors; call before laufen. The loop takes what `eingang` holds at
    // once (it wakes the loop) and gives accepted voice and rosters to `bruecke`, which must
    // outlive the loop. When the loop ends, the rosters go out empty as a goodbye.
    void verbinden(Bruecke* bruecke, std::shared_ptr<Eingang> eingang,
                   Wanduhr wanduhr = wanduhr_system);
    // From now on the loop hangs out its picture there (before laufen).
    void aushang_setzen(std::shared_ptr<Aushang> aushang) { aushang_ = std::move(aushang); }

    // Runs until anhalten.
    void laufen();
    // From any thread or a signal handler: the loop ends within WARTEN_MS.
    void anhalten() noexcept { lauf_.store(false, std::memory_order_relaxed); }

    std::uint64_t empfangen() const { return empfangen_.load(std::memory_order_relaxed); }
    std::uint64_t gesendet() const { return gesendet_.load(std::memory_order_relaxed); }
    std::size_t stationen() const { return stationen_.load(std::memory_order_relaxed); }
    // Messages from the net taken in.
    std::uint64_t fern_empfangen() const { return fern_empfangen_.load(std::memory_order_relaxed); }

private:
    void _empfangen_stapel();
    void _abschicken();
    void _fern_abholen();
    void _aushaengen();

    Stapel stapel_;
    std::uint16_t port_ = 0;
    Uhr uhr_;
    Reflektor reflektor_;
    Ausgang aus_;
    std::atomic<bool> lauf_{true};
    static_assert(std::atomic<bool>::is_always_lock_free,
                  "anhalten is called from a signal handler");

    std::atomic<std::uint64_t> empfangen_{0};
    std::atomic<std::uint64_t> gesendet_{0};
    std::atomic<std::size_t> stationen_{0};
    std::atomic<std::uint64_t> fern_empfangen_{0};

    std::shared_ptr<Eingang> eingang_;
    Bruecke* bruecke_ = nullptr;
    std::uint64_t netz_rein_voll_ = 0;
    std::uint64_t netz_rein_bremse_ = 0;
    std::uint64_t netz_raus_ = 0;  // wakes the loop through the Stapel's handle
    std::vector<FernNachricht> fern_;

    std::shared_ptr<Aushang> aushang_;
    std::shared_ptr<const Lage> lage_;  // the last one hung out
    std::uint64_t lage_stand_ = 0;
    double ausgehaengt_ = -1e300;
};

}  // namespace tolven::reflektor
