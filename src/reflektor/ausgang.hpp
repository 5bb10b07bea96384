#pragma once

#include "netz/paket.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolven::reflektor {

// An IPv4 address and UDP port in one value, both in host byte order: address << 16 | port.
using Adresse = std::uint64_t;

inline constexpr Adresse adresse(std::uint32_t ipv4, std::uint16_t port) {
    return (Adresse{ipv4} << 16) | port;
}
inline constexpr std::uint32_t ipv4_von(Adresse a) { return static_cast<std::uint32_t>(a >> 16); }
inline constexpr std::uint16_t port_von(Adresse a) {
    return static_cast<std::uint16_t>(a & 0xFFFF);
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
