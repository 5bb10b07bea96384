/*
 * Implements the UDP socket over BSD sockets. Each Sockel owns one IPv4 datagram descriptor,
 * opened in the constructor and closed only in the destructor, and every call converts between
 * Adresse's host-order numbers and the network-order sockaddr_in. Failures of setsockopt and
 * sendto are not reported.
 */
#include "netz/sockel.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolven::netz {

namespace {

sockaddr_in als_sockaddr(Adresse a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ip);
    s.sin_port = htons(a.port);
    return s;
}

Adresse als_adresse(const sockaddr_in& s) { return {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)}; }

int fd(std::intptr_t griff) { return static_cast<int>(griff); }

}  // namespace

// SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
Sockel::Sockel() : griff_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (griff_ < 0)
        throw std::runtime_error(std::string("UDP-Socket nicht anlegbar: ") + std::strerror(errno));
}

Sockel::~Sockel() { ::close(fd(griff_)); }

void Sockel::empfangszeit_setzen(double sekunden) {
    timeval warten{};
    // The time is split into whole seconds and the remaining microseconds: 0.2 s becomes 0 s and
    // 200000 µs.
    warten.tv_sec = static_cast<time_t>(sekunden);
    warten.tv_usec =
        static_cast<suseconds_t>((sekunden - static_cast<double>(warten.tv_sec)) * 1e6);
    ::setsockopt(fd(griff_), SOL_SOCKET, SO_RCVTIMEO, &warten, sizeof warten);
}

void Sockel::empfangspuffer_setzen(int byte) {
    ::setsockopt(fd(griff_), SOL_SOCKET, SO_RCVBUF, &byte, sizeof byte);
}

bool Sockel::binden(Adresse adresse) {
    const sockaddr_in a = als_sockaddr(adresse);
    return ::bind(fd(griff_), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

std::optional<Adresse> Sockel::eigene() const {
    sockaddr_in a{};
    socklen_t laenge = sizeof a;
    if (::getsockname(fd(griff_), reinterpret_cast<sockaddr*>(&a), &laenge) != 0 ||
        a.sin_family != AF_INET) {
        return std::nullopt;
    }
    return als_adresse(a);
}

void Sockel::senden(std::span<const std::uint8_t> paket, Adresse ziel) const {
    // MSG_NOSIGNAL asks the system not to raise SIGPIPE for this send.
    const sockaddr_in a = als_sockaddr(ziel);
    (void)::sendto(fd(griff_), paket.data(), paket.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

std::optional<std::size_t> Sockel::empfangen(std::span<std::uint8_t> puffer, Adresse& von) {
    sockaddr_in a{};
    socklen_t laenge = sizeof a;
    const ssize_t n = ::recvfrom(fd(griff_), puffer.data(), puffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&a), &laenge);
    // A negative result covers both the receive time running out and any error.
    if (n < 0) return std::nullopt;
    // A sender of another family has no IPv4 address to compare with.
    von = a.sin_family == AF_INET ? als_adresse(a) : Adresse{};
    return static_cast<std::size_t>(n);
}

// Only shuts down. The descriptor stays open until the destructor, so a thread still inside
// empfangen does not meet a closed or reused descriptor.
void Sockel::abschalten() { ::shutdown(fd(griff_), SHUT_RDWR); }

std::optional<Adresse> punktadresse(const std::string& text, std::uint16_t port) {
    in_addr a{};
    // inet_pton accepts only a complete dotted address and gives it in network order, hence ntohl.
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return Adresse{ntohl(a.s_addr), port};
}

std::optional<Adresse> aufloesen(const std::string& name, std::uint16_t port, std::string* fehler) {
    addrinfo wunsch{};
    wunsch.ai_family = AF_INET;
    wunsch.ai_socktype = SOCK_DGRAM;
    addrinfo* ergebnis = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &wunsch, &ergebnis);
    if (status != 0 || ergebnis == nullptr) {
        if (fehler)
            *fehler = status != 0 ? std::string(::gai_strerror(status)) : "keine IPv4-Adresse";
        return std::nullopt;
    }
    // No service is asked for, so the port comes from the argument. Only the first result is used,
    // and copying a sockaddr_in is sound because only AF_INET results were requested.
    sockaddr_in a{};
    std::memcpy(&a, ergebnis->ai_addr, sizeof a);
    ::freeaddrinfo(ergebnis);
    return Adresse{ntohl(a.sin_addr.s_addr), port};
}

}  // namespace tolven::netz
