#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The node's UDP socket over IPv4. The system's calls live in one file per platform:
// sockel_posix.cpp (BSD sockets) and sockel_windows.cpp (Winsock).
namespace tolven::netz {

// An IPv4 address and a port, both as plain numbers (127.0.0.1 is 0x7F000001).
struct Adresse {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    bool operator==(const Adresse&) const = default;
};

inline constexpr std::uint32_t SCHLEIFE_IP = 0x7F000001;  // 127.0.0.1

// An address and port packed into one number, ip << 16 | port: it fits an atomic, so both
// change together, and serves as a key; 0 is no address.
using GepackteAdresse = std::uint64_t;

inline constexpr GepackteAdresse gepackt(std::uint32_t ip, std::uint16_t port) {
    return (GepackteAdresse{ip} << 16) | port;
}
inline constexpr GepackteAdresse gepackt(Adresse a) { return gepackt(a.ip, a.port); }
inline constexpr std::uint32_t ipv4_von(GepackteAdresse g) {
    return static_cast<std::uint32_t>(g >> 16);
}
inline constexpr std::uint16_t port_von(GepackteAdresse g) {
    return static_cast<std::uint16_t>(g & 0xFFFF);
}
inline constexpr Adresse entpackt(GepackteAdresse g) { return {ipv4_von(g), port_von(g)}; }

class Sockel {
public:
    // Throws std::runtime_error "UDP-Socket nicht anlegbar: " and the system's text.
    Sockel();
    ~Sockel();
    Sockel(const Sockel&) = delete;
    Sockel& operator=(const Sockel&) = delete;

    // How long `empfangen` waits at most.
    void empfangszeit_setzen(double sekunden);
    // The receive buffer asked of the system; a refusal is harmless.
    void empfangspuffer_setzen(int byte);
    // Binds to the address; false on failure.
    bool binden(Adresse adresse);
    // The address the socket is bound to, once it is.
    std::optional<Adresse> eigene() const;
    // One datagram; errors are ignored, as nothing is retried.
    void senden(std::span<const std::uint8_t> paket, Adresse ziel) const;
    // One datagram into `puffer` with its sender; nothing after the receive time, on an error
    // or once the socket is shut down.
    std::optional<std::size_t> empfangen(std::span<std::uint8_t> puffer, Adresse& von);
    // Ends waiting receives for good; the handle itself is released by the destructor.
    void abschalten();

private:
    std::intptr_t griff_;
};

// The address of a dotted IPv4 text, without any lookup.
std::optional<Adresse> punktadresse(const std::string& text, std::uint16_t port);
// The first IPv4 address of a host name from the system's resolver. When there is none and
// `fehler` is given, it gets the resolver's own text for why.
std::optional<Adresse> aufloesen(const std::string& name, std::uint16_t port,
                                 std::string* fehler = nullptr);

}  // namespace tolven::netz
