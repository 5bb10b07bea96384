/*
 * Implements the UDP socket over Winsock, behaving as the BSD-socket version does. Winsock is
 * started once for the process before the first socket or lookup. Each socket is made
 * non-inheritable and told not to report refused datagrams, and a datagram longer than the receive
 * buffer is returned cut rather than as an error. Addresses convert between host-order Adresse and
 * network-order sockaddr_in.
 */
#include "netz/sockel.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "gemein/systemtext_windows.hpp"
#include "netz/winsock.hpp"

// Stops Winsock from failing the next receive of a UDP socket with WSAECONNRESET after a
// datagram was refused (ICMP port unreachable): the receive loop would spin on it while the
// reflector is down.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tolven::netz {

std::string winsock_fehlertext(int code) {
    const std::string aus = systemtext(static_cast<DWORD>(code));
    // The result is the system's text for the code, or "Winsock-Fehler" when it has none, followed
    // by the code in parentheses.
    return (aus.empty() ? std::string("Winsock-Fehler") : aus) + " (" + std::to_string(code) + ")";
}

// Started at the first socket or lookup, whichever part of the program comes first.
int winsock_bereit() {
    static std::once_flag einmal;
    static int ergebnis = 0;
    // call_once runs WSAStartup exactly once even with concurrent callers. Later calls return its
    // saved result, so a failed start is never retried.
    std::call_once(einmal, [] {
        WSADATA daten{};
        ergebnis = WSAStartup(MAKEWORD(2, 2), &daten);
    });
    return ergebnis;
}

namespace {

sockaddr_in als_sockaddr(Adresse a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ip);
    s.sin_port = htons(a.port);
    return s;
}

Adresse als_adresse(const sockaddr_in& s) { return {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)}; }

SOCKET sock(std::intptr_t griff) { return static_cast<SOCKET>(griff); }

std::intptr_t neuer_socket() {
    // A failed start is reported with WSAStartup's own return code.
    if (const int code = winsock_bereit(); code != 0) {
        throw std::runtime_error("UDP-Socket nicht anlegbar: " + winsock_fehlertext(code));
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("UDP-Socket nicht anlegbar: " +
                                 winsock_fehlertext(WSAGetLastError()));
    // Not inherited by child processes.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    BOOL melden = FALSE;
    DWORD zurueck = 0;
    // FALSE switches the reporting off; the call's result is not checked.
    WSAIoctl(s, SIO_UDP_CONNRESET, &melden, sizeof melden, nullptr, 0, &zurueck, nullptr, nullptr);
    return static_cast<std::intptr_t>(s);
}

}  // namespace

Sockel::Sockel() : griff_(neuer_socket()) {}

Sockel::~Sockel() { ::closesocket(sock(griff_)); }

void Sockel::empfangszeit_setzen(double sekunden) {
    // Winsock takes milliseconds, so 0.2 s becomes 200. Anything under 1 ms becomes 0, which
    // Winsock treats as waiting without limit.
    const DWORD ms = static_cast<DWORD>(sekunden * 1000.0);
    ::setsockopt(sock(griff_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                 sizeof ms);
}

void Sockel::empfangspuffer_setzen(int byte) {
    ::setsockopt(sock(griff_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&byte),
                 sizeof byte);
}

bool Sockel::binden(Adresse adresse) {
    const sockaddr_in a = als_sockaddr(adresse);
    return ::bind(sock(griff_), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

std::optional<Adresse> Sockel::eigene() const {
    sockaddr_in a{};
    int laenge = sizeof a;
    if (::getsockname(sock(griff_), reinterpret_cast<sockaddr*>(&a), &laenge) != 0 ||
        a.sin_family != AF_INET) {
        return std::nullopt;
    }
    return als_adresse(a);
}

void Sockel::senden(std::span<const std::uint8_t> paket, Adresse ziel) const {
    const sockaddr_in a = als_sockaddr(ziel);
    (void)::sendto(sock(griff_), reinterpret_cast<const char*>(paket.data()),
                   static_cast<int>(paket.size()), 0, reinterpret_cast<const sockaddr*>(&a),
                   sizeof a);
}

std::optional<std::size_t> Sockel::empfangen(std::span<std::uint8_t> puffer, Adresse& von) {
    sockaddr_in a{};
    int laenge = sizeof a;
    const int n =
        ::recvfrom(sock(griff_), reinterpret_cast<char*>(puffer.data()),
                   static_cast<int>(puffer.size()), 0, reinterpret_cast<sockaddr*>(&a), &laenge);
    // A datagram longer than the buffer is cut to it, as BSD sockets do; Winsock reports the
    // cut as an error.
    const bool abgeschnitten = n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE;
    if (n == SOCKET_ERROR && !abgeschnitten) return std::nullopt;
    von = a.sin_family == AF_INET ? als_adresse(a) : Adresse{};
    // A 3000-byte datagram into a 2048-byte buffer fails with WSAEMSGSIZE, yet its first 2048
    // bytes are in the buffer, so 2048 is returned.
    return abgeschnitten ? puffer.size() : static_cast<std::size_t>(n);
}

// SD_BOTH ends sending and receiving; the handle itself is closed only by the destructor.
void Sockel::abschalten() { ::shutdown(sock(griff_), SD_BOTH); }

std::optional<Adresse> punktadresse(const std::string& text, std::uint16_t port) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return Adresse{ntohl(a.s_addr), port};
}

std::optional<Adresse> aufloesen(const std::string& name, std::uint16_t port, std::string* fehler) {
    // Lookups may come before any socket, so Winsock is started here too.
    if (winsock_bereit() != 0) {
        if (fehler) *fehler = "Winsock nicht bereit";
        return std::nullopt;
    }
    addrinfo wunsch{};
    wunsch.ai_family = AF_INET;
    wunsch.ai_socktype = SOCK_DGRAM;
    addrinfo* ergebnis = nullptr;
    // No service is asked for, so the port is taken from the argument and only the first IPv4
    // result is used. gai_strerrorA gives the narrow text.
    const int status = ::getaddrinfo(name.c_str(), nullptr, &wunsch, &ergebnis);
    if (status != 0 || ergebnis == nullptr) {
        if (fehler)
            *fehler = status != 0 ? std::string(::gai_strerrorA(status)) : "keine IPv4-Adresse";
        return std::nullopt;
    }
    sockaddr_in a{};
    std::memcpy(&a, ergebnis->ai_addr, sizeof a);
    ::freeaddrinfo(ergebnis);
    return Adresse{ntohl(a.sin_addr.s_addr), port};
}

}  // namespace tolven::netz
