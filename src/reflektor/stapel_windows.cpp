#include "reflektor/stapel.hpp"

#include "netz/winsock.hpp"
#include "reflektor/dienst.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>
#include <vector>

// Stops Winsock from failing the next receive with WSAECONNRESET after a datagram to a station
// was refused (ICMP port unreachable): one station gone would cost the loop a receive.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tolven::reflektor {

// Winsock has no recvmmsg or sendmmsg: the batch is a loop over one datagram per call on a
// socket that never blocks, after one select that waits for the first.

struct Stapel::Innen {
    SOCKET sock = INVALID_SOCKET;
    sockaddr_in gebunden{};
    std::vector<std::uint8_t> rein_puffer;
};

Stapel::Stapel(const std::string& adresse, std::uint16_t port)
    : innen_(std::make_unique<Innen>()), eingang_(std::make_unique<Datagramm[]>(EMPFANG_STAPEL)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, adresse.c_str(), &a.sin_addr) != 1) {
        throw std::invalid_argument("keine IPv4-Adresse: " + adresse);
    }
    if (const int code = netz::winsock_bereit(); code != 0)
        throw std::runtime_error("UDP-Socket nicht anlegbar: " + netz::winsock_fehlertext(code));
    SOCKET& sock = innen_->sock;
    sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock == INVALID_SOCKET)
        throw std::runtime_error("UDP-Socket nicht anlegbar: " +
                                 netz::winsock_fehlertext(WSAGetLastError()));
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&SOCKET_PUFFER_BYTE),
                 sizeof SOCKET_PUFFER_BYTE);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&SOCKET_PUFFER_BYTE),
                 sizeof SOCKET_PUFFER_BYTE);
    BOOL melden = FALSE;
    DWORD zurueck = 0;
    WSAIoctl(sock, SIO_UDP_CONNRESET, &melden, sizeof melden, nullptr, 0, &zurueck, nullptr,
             nullptr);
    u_long nicht_blockieren = 1;
    ::ioctlsocket(sock, FIONBIO, &nicht_blockieren);
    int laenge = sizeof a;
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &laenge) != 0) {
        const int fehler = WSAGetLastError();
        ::closesocket(sock);
        throw std::runtime_error(adresse + ':' + std::to_string(port) +
                                 " nicht belegbar: " + netz::winsock_fehlertext(fehler));
    }
    port_ = ntohs(a.sin_port);
    innen_->gebunden = a;
    // One byte more than a datagram may have, so that a longer one shows as cut.
    innen_->rein_puffer.resize(EMPFANG_STAPEL * (DATAGRAMM_MAX_BYTE + 1));
}

Stapel::~Stapel() { ::closesocket(innen_->sock); }

// Nothing beside the socket feeds the loop here (no net on this platform), so there is nothing
// to wake it for: the loop looks again after WARTEN_MS at the latest anyway.
std::function<void()> Stapel::wecker() {
    return [] {};
}

// The interfaces' broadcast addresses are not looked up here; 255.255.255.255 and the rest of
// 240/4 are refused everywhere.
std::vector<std::uint32_t> Stapel::rundrufe() const { return {}; }

std::vector<Adresse> Stapel::eigene() const {
    const std::uint32_t ip = ntohl(innen_->gebunden.sin_addr.s_addr);
    if (ip != INADDR_ANY) return {adresse(ip, port_)};
    std::vector<Adresse> alle{adresse(INADDR_LOOPBACK, port_)};
    // The machine's own IPv4 addresses, as its name resolves.
    char name[256] = {};
    addrinfo wunsch{};
    wunsch.ai_family = AF_INET;
    addrinfo* liste = nullptr;
    if (::gethostname(name, sizeof name - 1) == 0 &&
        ::getaddrinfo(name, nullptr, &wunsch, &liste) == 0) {
        for (const addrinfo* i = liste; i != nullptr; i = i->ai_next) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ai_addr);
            alle.push_back(adresse(ntohl(a->sin_addr.s_addr), port_));
        }
        ::freeaddrinfo(liste);
    }
    return alle;
}

std::size_t Stapel::empfangen() {
    Innen& in = *innen_;
    eingang_zahl_ = 0;
    fd_set lesbar;
    FD_ZERO(&lesbar);
    FD_SET(in.sock, &lesbar);
    timeval warten{0, WARTEN_MS * 1000};
    if (::select(0, &lesbar, nullptr, nullptr, &warten) <= 0) return 0;
    std::size_t genommen = 0;
    while (genommen < EMPFANG_STAPEL) {
        std::uint8_t* platz = in.rein_puffer.data() + genommen * (DATAGRAMM_MAX_BYTE + 1);
        sockaddr_in von{};
        int von_laenge = sizeof von;
        const int n = ::recvfrom(in.sock, reinterpret_cast<char*>(platz),
                                 static_cast<int>(DATAGRAMM_MAX_BYTE + 1), 0,
                                 reinterpret_cast<sockaddr*>(&von), &von_laenge);
        if (n == SOCKET_ERROR) {
            // Winsock reports a datagram longer than the buffer as an error after taking it:
            // it counts as taken and is dropped whole. Anything else ends the batch.
            if (WSAGetLastError() == WSAEMSGSIZE) {
                ++genommen;
                continue;
            }
            break;
        }
        ++genommen;
        if (static_cast<std::size_t>(n) > DATAGRAMM_MAX_BYTE || von_laenge != sizeof von ||
            von.sin_family != AF_INET)
            continue;
        eingang_[eingang_zahl_++] = {adresse(ntohl(von.sin_addr.s_addr), ntohs(von.sin_port)),
                                     netz::ByteSicht(platz, static_cast<std::size_t>(n))};
    }
    return genommen;
}

std::size_t Stapel::senden(const Ausgang& aus) {
    std::size_t gesendet = 0;
    for (const Ausgang::Sendung& s : aus.sendungen()) {
        sockaddr_in an{};
        an.sin_family = AF_INET;
        an.sin_addr.s_addr = htonl(ipv4_von(s.ziel));
        an.sin_port = htons(port_von(s.ziel));
        // A full send buffer or an unreachable station loses this datagram alone.
        if (::sendto(innen_->sock, reinterpret_cast<const char*>(aus.zeiger(s.stueck)),
                     static_cast<int>(s.stueck.laenge), 0, reinterpret_cast<const sockaddr*>(&an),
                     sizeof an) != SOCKET_ERROR)
            ++gesendet;
    }
    return gesendet;
}

}  // namespace tolven::reflektor
