/*
 * Linux side of Stapel: one UDP socket bound in the constructor, read with recvmmsg and written
 * with sendmmsg through header, iovec and address arrays that are allocated once in Innen and
 * rebuilt before every call. empfangen fills eingang_ with views into rein_puffer, one slot of
 * DATAGRAMM_MAX_BYTE + 1 bytes per datagram, so each view lasts only until the next empfangen.
 * Once wecker has been asked for, empfangen waits in poll on the socket and an eventfd together
 * instead of in the receive call. The eventfd then stays open until the destructor closes it.
 */
#include "reflektor/stapel.hpp"

#include "reflektor/dienst.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tolven::reflektor {

// The rein_ arrays have EMPFANG_STAPEL entries and the raus_ arrays SENDE_STAPEL, sized in the
// constructor. Entry i of a kopf array points at entry i of the matching iov and address arrays,
// so each group must keep one length.
struct Stapel::Innen {
    int sock = -1;
    int wecker = -1;  // eventfd, once asked for: something beside the socket wants the loop
    // The address as getsockname reports it after bind, so a requested port of 0 shows the port
    // the system chose; eigene reads its IP.
    sockaddr_in gebunden{};
    std::vector<std::uint8_t> rein_puffer;
    std::vector<mmsghdr> rein_kopf;
    std::vector<iovec> rein_iov;
    std::vector<sockaddr_in> rein_von;
    std::vector<mmsghdr> raus_kopf;
    std::vector<iovec> raus_iov;
    std::vector<sockaddr_in> raus_an;
};

Stapel::Stapel(const std::string& adresse, std::uint16_t port)
    : innen_(std::make_unique<Innen>()), eingang_(std::make_unique<Datagramm[]>(EMPFANG_STAPEL)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, adresse.c_str(), &a.sin_addr) != 1) {
        throw std::invalid_argument("keine IPv4-Adresse: " + adresse);
    }
    int& sock = innen_->sock;
    sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        throw std::runtime_error(std::string("UDP-Socket nicht anlegbar: ") + std::strerror(errno));
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &SOCKET_PUFFER_BYTE, sizeof SOCKET_PUFFER_BYTE);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &SOCKET_PUFFER_BYTE, sizeof SOCKET_PUFFER_BYTE);
    // The receive call itself waits for the first datagram, so an idle loop needs no poll.
    timeval warten{0, WARTEN_MS * 1000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &warten, sizeof warten);
    socklen_t laenge = sizeof a;
    // getsockname learns the real port when 0 was asked for. The socket is closed here because a
    // constructor that throws runs no destructor.
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &laenge) != 0) {
        const int fehler = errno;
        ::close(sock);
        throw std::runtime_error(adresse + ':' + std::to_string(port) +
                                 " nicht belegbar: " + std::strerror(fehler));
    }
    port_ = ntohs(a.sin_port);
    innen_->gebunden = a;

    // One byte more than a datagram may have, so that a longer one shows as truncated.
    innen_->rein_puffer.resize(EMPFANG_STAPEL * (DATAGRAMM_MAX_BYTE + 1));
    innen_->rein_kopf.resize(EMPFANG_STAPEL);
    innen_->rein_iov.resize(EMPFANG_STAPEL);
    innen_->rein_von.resize(EMPFANG_STAPEL);
    innen_->raus_kopf.resize(SENDE_STAPEL);
    innen_->raus_iov.resize(SENDE_STAPEL);
    innen_->raus_an.resize(SENDE_STAPEL);
}

Stapel::~Stapel() {
    if (innen_->wecker >= 0) ::close(innen_->wecker);
    ::close(innen_->sock);
}

// The eventfd is made on the first call only. Every later call returns a writer to the same
// descriptor, and once it exists empfangen takes the poll path.
std::function<void()> Stapel::wecker() {
    if (innen_->wecker < 0) {
        innen_->wecker = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (innen_->wecker < 0)
            throw std::runtime_error(std::string("eventfd nicht anlegbar: ") +
                                     std::strerror(errno));
    }
    const int fd = innen_->wecker;
    // Each call adds 1 to the eventfd counter. The descriptor is non-blocking, so the call never
    // waits, and a failed write is ignored.
    return [fd] {
        const std::uint64_t eins = 1;
        (void)!::write(fd, &eins, sizeof eins);
    };
}

// A bound address answers alone. With the wildcard the list starts with loopback and adds each
// interface's IPv4 address without removing repeats; if getifaddrs fails it stays just loopback.
std::vector<Adresse> Stapel::eigene() const {
    const std::uint32_t ip = ntohl(innen_->gebunden.sin_addr.s_addr);
    if (ip != INADDR_ANY) return {adresse(ip, port_)};
    std::vector<Adresse> alle{adresse(INADDR_LOOPBACK, port_)};
    ifaddrs* liste = nullptr;
    if (::getifaddrs(&liste) == 0) {
        for (const ifaddrs* i = liste; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            alle.push_back(adresse(ntohl(a->sin_addr.s_addr), port_));
        }
        ::freeifaddrs(liste);
    }
    return alle;
}

std::vector<std::uint32_t> Stapel::rundrufe() const {
    std::vector<std::uint32_t> alle;
    ifaddrs* liste = nullptr;
    if (::getifaddrs(&liste) != 0) return alle;
    for (const ifaddrs* i = liste; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr ||
            i->ifa_addr->sa_family != AF_INET)
            continue;
        const std::uint32_t ip =
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const std::uint32_t maske =
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        if (maske != 0xFFFFFFFFu && maske != 0xFFFFFFFEu) alle.push_back(ip | ~maske);
    }
    ::freeifaddrs(liste);
    return alle;
}

std::size_t Stapel::empfangen() {
    Innen& in = *innen_;
    eingang_zahl_ = 0;
    for (unsigned i = 0; i < EMPFANG_STAPEL; ++i) {
        in.rein_iov[i] = {in.rein_puffer.data() + i * (DATAGRAMM_MAX_BYTE + 1),
                          DATAGRAMM_MAX_BYTE + 1};
        // The kernel writes msg_namelen, msg_flags and msg_len back into each header, so every
        // header is reset and refilled before reuse.
        in.rein_kopf[i] = {};
        in.rein_kopf[i].msg_hdr.msg_iov = &in.rein_iov[i];
        in.rein_kopf[i].msg_hdr.msg_iovlen = 1;
        in.rein_kopf[i].msg_hdr.msg_name = &in.rein_von[i];
        in.rein_kopf[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    // Waits up to WARTEN_MS for the first datagram, then takes what else is there. With a
    // wake-up handle the wait also ends when it is called.
    int schalter = MSG_WAITFORONE;
    if (in.wecker >= 0) {
        pollfd p[2] = {{in.sock, POLLIN, 0}, {in.wecker, POLLIN, 0}};
        if (::poll(p, 2, WARTEN_MS) <= 0) return 0;
        // Reading the eventfd returns its counter and resets it to zero, so several wake-ups
        // before one loop pass collapse into one.
        if (p[1].revents & POLLIN) {
            std::uint64_t zahl = 0;
            (void)!::read(in.wecker, &zahl, sizeof zahl);
        }
        if (!(p[0].revents & POLLIN)) return 0;
        // poll has already seen data on the socket, so the receive must not wait a second time.
        schalter = MSG_DONTWAIT;
    }
    const int n = ::recvmmsg(in.sock, in.rein_kopf.data(), EMPFANG_STAPEL, schalter, nullptr);
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        const msghdr& h = in.rein_kopf[static_cast<std::size_t>(i)].msg_hdr;
        const sockaddr_in& von = in.rein_von[static_cast<std::size_t>(i)];
        // Skipped datagrams still count in the returned n, so the result can be larger than
        // eingang().size().
        if (h.msg_namelen != sizeof(sockaddr_in) || von.sin_family != AF_INET) continue;
        // Oversized datagrams are cut by the kernel and flagged; the relay rules drop (and
        // count) them by their length.
        const std::size_t laenge = (h.msg_flags & MSG_TRUNC)
                                       ? DATAGRAMM_MAX_BYTE + 1
                                       : in.rein_kopf[static_cast<std::size_t>(i)].msg_len;
        eingang_[eingang_zahl_++] = {
            adresse(ntohl(von.sin_addr.s_addr), ntohs(von.sin_port)),
            netz::ByteSicht(static_cast<const std::uint8_t*>(h.msg_iov->iov_base), laenge)};
    }
    return static_cast<std::size_t>(n);
}

std::size_t Stapel::senden(const Ausgang& aus) {
    Innen& in = *innen_;
    const auto& sendungen = aus.sendungen();
    std::size_t gesendet = 0;
    std::size_t i = 0;
    // If sendmmsg sends only n of zahl, the next batch starts at the datagram that stopped it;
    // that one then fails first and is skipped. Example: zahl 8 and the fourth cannot go: n is 3,
    // i moves by 3, the next call fails at once and i moves by 1.
    while (i < sendungen.size()) {
        const std::size_t zahl = std::min<std::size_t>(SENDE_STAPEL, sendungen.size() - i);
        for (std::size_t j = 0; j < zahl; ++j) {
            const Ausgang::Sendung& s = sendungen[i + j];
            sockaddr_in& an = in.raus_an[j];
            an = {};
            an.sin_family = AF_INET;
            an.sin_addr.s_addr = htonl(ipv4_von(s.ziel));
            an.sin_port = htons(port_von(s.ziel));
            // sendmmsg only reads these bytes; the cast is needed because iovec's base field is
            // not const.
            in.raus_iov[j] = {const_cast<std::uint8_t*>(aus.zeiger(s.stueck)), s.stueck.laenge};
            in.raus_kopf[j] = {};
            in.raus_kopf[j].msg_hdr.msg_name = &an;
            in.raus_kopf[j].msg_hdr.msg_namelen = sizeof an;
            in.raus_kopf[j].msg_hdr.msg_iov = &in.raus_iov[j];
            in.raus_kopf[j].msg_hdr.msg_iovlen = 1;
        }
        const int n =
            ::sendmmsg(in.sock, in.raus_kopf.data(), static_cast<unsigned>(zahl), MSG_NOSIGNAL);
        if (n > 0) {
            gesendet += static_cast<std::size_t>(n);
            i += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The first datagram of the batch could not go (an unreachable station, say):
            // it is lost like any datagram on the way, and the rest still go.
            ++i;
        }
    }
    return gesendet;
}

}  // namespace tolven::reflektor
