#pragma once

// A loopback reflector for tests: a UDP server on 127.0.0.1 at a port of the system's choice.
// It records every datagram it receives, in order; signs stations on by their keepalives and
// relays voice to the other stations of the same channel as a real reflector does; and lets a
// test send participant lists, busy notices or any packet to the stations, or drop voice
// packets on their way (for example the next end packet).
//
//     tolven::hilfen::ReflektorAttrappe reflektor;
//     tolven::netz::Knoten knoten("127.0.0.1", reflektor.port(), "DL1ABC", 5);
//     ASSERT_TRUE(reflektor.warten_bis([](auto& d) { return d.size() >= 1; }));
//     reflektor.liste_senden(5, "DL1ABC:1,OE3XYZ");
//
// CMake target: tolven_reflektor_attrappe.

#include "netz/paket.hpp"
#include "netz/sockel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tolven::hilfen {

struct Datagramm {
    netz::Bytes roh;
    std::uint16_t von_port = 0;      // the sender's port on 127.0.0.1
    std::optional<netz::Kopf> kopf;  // set when it is a packet of the protocol
    std::chrono::steady_clock::time_point ankunft;
};

class ReflektorAttrappe {
public:
    using Liste = std::vector<Datagramm>;
    using Bedingung = std::function<bool(const Liste&)>;

    ReflektorAttrappe();
    ~ReflektorAttrappe();
    ReflektorAttrappe(const ReflektorAttrappe&) = delete;
    ReflektorAttrappe& operator=(const ReflektorAttrappe&) = delete;

    std::uint16_t port() const { return port_; }

    // Everything received so far, in order of arrival.
    Liste empfangen() const;
    // The parsed packets of one type, in order of arrival.
    std::vector<netz::Kopf> pakete(int typ) const;
    // Waits until the condition holds over the record, at most `frist`; true if it held.
    bool warten_bis(const Bedingung& bedingung,
                    std::chrono::milliseconds frist = std::chrono::milliseconds(3000)) const;
    // Waits until at least `anzahl` packets of type `typ` have come.
    bool warten_auf(int typ, std::size_t anzahl,
                    std::chrono::milliseconds frist = std::chrono::milliseconds(3000)) const;
    void vergessen();

    // Signed-on stations: port on 127.0.0.1 -> channel of their latest keepalive.
    std::map<std::uint16_t, int> stationen() const;

    // Voice relay to the other stations of the same channel; on from the start.
    void weiterleiten(bool an);
    // The next voice packet with the end flag is recorded but not relayed.
    void naechstes_ende_verwerfen();
    // Voice packets for which the filter says true are recorded but not relayed.
    void verwerfen_wenn(std::function<bool(const netz::Kopf&)> filter);
    std::size_t verworfen() const;

    void senden_an(std::uint16_t port, netz::ByteSicht paket);
    // To every station signed on to `kanal`.
    void an_kanal_senden(int kanal, netz::ByteSicht paket);
    void liste_senden(int kanal, std::string_view text);
    void besetzt_senden(int kanal);

private:
    void laufen();
    bool verwerfen_locked(const netz::Kopf& k);

    netz::Sockel sock_;
    std::uint16_t port_ = 0;
    std::atomic<bool> lauf_{true};

    mutable std::mutex schloss_;
    mutable std::condition_variable neu_;
    Liste empfangen_;
    std::map<std::uint16_t, int> stationen_;
    bool weiterleiten_ = true;
    bool ende_verwerfen_ = false;
    std::function<bool(const netz::Kopf&)> filter_;
    std::size_t verworfen_ = 0;

    std::thread faden_;
};

// Sends one datagram to 127.0.0.1:ziel_port from a fresh socket, that is from a source that is
// not the reflector.
void von_fremd_senden(std::uint16_t ziel_port, netz::ByteSicht paket);

}  // namespace tolven::hilfen
