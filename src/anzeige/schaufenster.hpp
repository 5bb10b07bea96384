#pragma once

// The reflector's web side: a read-only page, its live events, JSON and metrics over HTTP,
// served by threads of its own from the pictures the relay loop hangs out. Nothing here is
// ever waited for by the loop.

#include "anzeige/darstellung.hpp"
#include "reflektor/lage.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolven::anzeige {

// Connections served at once, one thread each; event streams count among them.
inline constexpr std::size_t VERBINDUNGEN_MAX = 64;
// Event streams at once; the rest is kept for the page, the API and the metrics.
inline constexpr std::size_t EREIGNIS_STROEME_MAX = 56;
// Of these, one client address holds at most so many: one client cannot lock out the others.
inline constexpr std::size_t VERBINDUNGEN_JE_ADRESSE = 16;
inline constexpr std::size_t EREIGNIS_STROEME_JE_ADRESSE = 8;
// The whole request head (request line and header lines) must come within this time and size.
inline constexpr double KOPF_FRIST_S = 5.0;
inline constexpr std::size_t KOPF_MAX_BYTE = 8192;
inline constexpr std::size_t KOPFZEILEN_MAX = 48;
// A request may carry at most this much body (the server takes none).
inline constexpr std::size_t INHALT_MAX_BYTE = 1024;
// A reader that takes nothing for this long is dropped.
inline constexpr double SCHREIB_FRIST_S = 5.0;
// An idle event stream gets a comment this often, so dead readers are found and proxies stay.
inline constexpr double HERZSCHLAG_S = 15.0;
// How often the web side looks for a new picture.
inline constexpr double SCHAUEN_S = 0.1;

struct WebEinstellungen {
    std::string adresse = "127.0.0.1";
    std::uint16_t port = 0;  // 0: the system chooses (tests)
    std::size_t verbindungen_max = VERBINDUNGEN_MAX;
    std::size_t ereignis_stroeme_max = EREIGNIS_STROEME_MAX;
    std::size_t verbindungen_je_adresse = VERBINDUNGEN_JE_ADRESSE;
    std::size_t ereignis_stroeme_je_adresse = EREIGNIS_STROEME_JE_ADRESSE;
    // Host names under which the page is reached besides IP addresses and "localhost"; a
    // request naming another host is refused (a page of another site that has its name
    // resolve to this address must not read it).
    std::vector<std::string> namen;
    double kopf_frist_s = KOPF_FRIST_S;
    std::size_t kopf_max_byte = KOPF_MAX_BYTE;
    std::size_t kopfzeilen_max = KOPFZEILEN_MAX;
    double schreib_frist_s = SCHREIB_FRIST_S;
    double herzschlag_s = HERZSCHLAG_S;
};

// "127.0.0.1:8080", "[::1]:8080": address and port, or nothing when it is not of that form
// (an IPv4 or IPv6 address in digits, a port from 0 to 65535; 0: the system chooses).
std::optional<std::pair<std::string, std::uint16_t>> adresse_lesen(std::string_view text);

// Whether a request's Host header names this server: an IP address in digits, "localhost" or
// one of `namen` (letters compared without case), each with or without a port.
bool host_erlaubt(std::string_view host, const std::vector<std::string>& namen);

class Schaufenster {
public:
    // Binds at once (a taken port raises std::runtime_error) and serves until destroyed.
    Schaufenster(std::shared_ptr<const reflektor::Aushang> aushang, WebEinstellungen einst);
    ~Schaufenster();
    Schaufenster(const Schaufenster&) = delete;
    Schaufenster& operator=(const Schaufenster&) = delete;

    std::uint16_t port() const;
    HttpZahlen zahlen() const;

    struct Innen;

private:
    std::unique_ptr<Innen> innen_;
};

}  // namespace tolven::anzeige
