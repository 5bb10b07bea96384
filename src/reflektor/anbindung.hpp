#pragma once

// The link of one reflector to the net's NATS servers. The relay loop hands it voice, rosters
// and channel wishes through a bounded queue and never waits; a thread of its own connects,
// subscribes and publishes. What NATS delivers is read strictly on the client's delivery
// thread and handed to the relay loop through an Eingang.

#include "gemein/uhr.hpp"
#include "reflektor/verbund.hpp"

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolven::reflektor {

struct NatsEinstellungen {
    std::vector<std::string> server;  // nats://host:port, tls://..., as the client takes them
    std::string netz{NETZ_VORGABE};
    std::string name;
    std::string zugang;  // credentials file (JWT and NKey seed), or empty
    std::string tls_ca;  // CA certificates for TLS, or empty
    // Reconnects wait warten_min_s, doubled after each failed round up to warten_max_s.
    double warten_min_s = 0.25;
    double warten_max_s = 8.0;
    // The servers are tried in a random order, so that reflectors spread over a cluster.
    bool zufaellig = true;
    // One connection attempt may take this long.
    double verbinden_frist_s = 2.0;
};

// "host:port" out of a server URL, without scheme and without user and password.
std::string server_ohne_zugang(std::string_view url);

class NatsAnbindung final : public Bruecke {
public:
    // Checks the settings (a bad net or name, an unreadable CA file raise std::invalid_argument)
    // and starts connecting in the background; an unreachable server is reported through
    // `eingang`, never raised.
    NatsAnbindung(NatsEinstellungen einst, std::shared_ptr<Eingang> eingang, Uhr uhr = monoton_s);
    ~NatsAnbindung() override;
    NatsAnbindung(const NatsAnbindung&) = delete;
    NatsAnbindung& operator=(const NatsAnbindung&) = delete;

    const std::string& name() const override { return einst_.name; }
    void sprache(int kanal, netz::ByteSicht roh, std::int64_t beginn_ms) override;
    void teilnehmer(int kanal, std::string_view text) override;
    void abonnieren(int kanal, bool an) override;

    // Publishes what is queued, waits up to `frist_s` for the server to have it, and closes.
    void schliessen(double frist_s = 1.0);

    // Outgoing messages dropped: queue full or link down.
    std::uint64_t verworfen() const override { return verworfen_.load(std::memory_order_relaxed); }
    std::uint64_t veroeffentlicht() const {
        return veroeffentlicht_.load(std::memory_order_relaxed);
    }

    struct Empfang;  // what the delivery callbacks need, kept alive by each subscription
    struct Zustand;  // the client's handles, owned by the link's thread

private:
    struct Ausgehend {
        FernNachricht::Art art;
        int kanal;
        std::int64_t beginn_ms;
        netz::Bytes daten;
    };

    void _ablegen(Ausgehend a);
    void _laufen();
    bool _verbinden();
    // Whether every wished subscription now stands.
    bool _abos_abgleichen(const std::bitset<256>& wunsch);
    void _veroeffentlichen(const Ausgehend& a);

    NatsEinstellungen einst_;
    std::shared_ptr<Empfang> empfang_;
    std::unique_ptr<Zustand> zustand_;
    std::vector<std::string> betreff_kanal_;
    std::vector<std::string> betreff_teilnehmer_;

    std::mutex schloss_;
    std::condition_variable wecker_;
    std::deque<Ausgehend> schlange_;
    std::bitset<256> wunsch_;
    bool wunsch_neu_ = false;
    bool halt_ = false;
    double schluss_frist_s_ = 1.0;

    std::unique_ptr<std::shared_ptr<Empfang>> huelle_;  // the connection callbacks' closure

    std::atomic<std::uint64_t> verworfen_{0};
    std::atomic<std::uint64_t> veroeffentlicht_{0};
    std::thread faden_;
};

}  // namespace tolven::reflektor
