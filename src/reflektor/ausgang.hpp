#pragma once

#include "netz/paket.hpp"
#include "netz/sockel.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolven::reflektor {

// The reflector names a station by its IPv4 address and UDP port packed into one number.
using Adresse = netz::GepackteAdresse;
using netz::ipv4_von;
using netz::port_von;

inline constexpr Adresse adresse(std::uint32_t ipv4, std::uint16_t port) {
    return netz::gepackt(ipv4, port);
}

// "127.0.0.1:41000"
std::string adresse_text(Adresse a);

// The datagrams one step of the reflector wants sent. A packet for many receivers is stored
// once and named by every sending, so a fan-out to a thousand stations copies it once.
// Cleared after every send; its buffers keep their capacity, so a busy loop allocates nothing.
class Ausgang {
public:
    struct Stueck {
        std::uint32_t anfang = 0;
        std::uint32_t laenge = 0;
    };
    struct Sendung {
        Adresse ziel;
        Stueck stueck;
    };

    Stueck ablegen(netz::ByteSicht daten);
    // Valid until the next ablegen.
    std::uint8_t* zeiger(Stueck s) { return speicher_.data() + s.anfang; }
    const std::uint8_t* zeiger(Stueck s) const { return speicher_.data() + s.anfang; }

    void senden(Adresse ziel, Stueck s) { sendungen_.push_back({ziel, s}); }
    void senden(Adresse ziel, netz::ByteSicht daten) { senden(ziel, ablegen(daten)); }

    const std::vector<Sendung>& sendungen() const { return sendungen_; }
    bool leer() const { return sendungen_.empty(); }
    void leeren();

private:
    netz::Bytes speicher_;
    std::vector<Sendung> sendungen_;
};

}  // namespace tolven::reflektor
