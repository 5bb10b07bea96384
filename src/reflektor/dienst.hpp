#pragma once

#include "netz/knoten.hpp"
#include "reflektor/ausgang.hpp"
#include "reflektor/reflektor.hpp"
#include "reflektor/stapel.hpp"

#include <atomic>
#include <cstdint>
#include <string>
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

    // Runs until anhalten.
    void laufen();
    // From any thread or a signal handler: the loop ends within WARTEN_MS.
    void anhalten() noexcept { lauf_.store(false, std::memory_order_relaxed); }

    std::uint64_t empfangen() const { return empfangen_.load(std::memory_order_relaxed); }
    std::uint64_t gesendet() const { return gesendet_.load(std::memory_order_relaxed); }
    std::size_t stationen() const { return stationen_.load(std::memory_order_relaxed); }

private:
    void _empfangen_stapel();
    void _abschicken();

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
};

}  // namespace tolven::reflektor
