#include "reflektor/dienst.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolven::reflektor {

namespace {

// Where datagrams to this socket go: its own address, or with the wildcard every IPv4 address
// of the machine (and all of 127/8, which the relay rules treat as one).
std::vector<Adresse> eigene(const sockaddr_in& gebunden) {
    const std::uint16_t port = ntohs(gebunden.sin_port);
    const std::uint32_t ip = ntohl(gebunden.sin_addr.s_addr);
    if (ip != INADDR_ANY) return {adresse(ip, port)};
    std::vector<Adresse> alle{adresse(INADDR_LOOPBACK, port)};
    ifaddrs* liste = nullptr;
    if (::getifaddrs(&liste) == 0) {
        for (const ifaddrs* i = liste; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            alle.push_back(adresse(ntohl(a->sin_addr.s_addr), port));
        }
        ::freeifaddrs(liste);
    }
    return alle;
}

}  // namespace

Dienst::Dienst(const std::string& adresse, std::uint16_t port, Einstellungen einst,
               Protokoll protokoll, Uhr uhr)
    : uhr_(std::move(uhr)), reflektor_(std::move(einst), std::move(protokoll)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, adresse.c_str(), &a.sin_addr) != 1) {
        throw std::invalid_argument("keine IPv4-Adresse: " + adresse);
    }
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0)
        throw std::runtime_error(std::string("UDP-Socket nicht anlegbar: ") + std::strerror(errno));
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &SOCKET_PUFFER_BYTE, sizeof SOCKET_PUFFER_BYTE);
    ::setsockopt(sock_, SOL_SOCKET, SO_SNDBUF, &SOCKET_PUFFER_BYTE, sizeof SOCKET_PUFFER_BYTE);
    // The receive call itself waits for the first datagram, so an idle loop needs no poll.
    timeval warten{0, WARTEN_MS * 1000};
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &warten, sizeof warten);
    socklen_t laenge = sizeof a;
    if (::bind(sock_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &laenge) != 0) {
        const int fehler = errno;
        ::close(sock_);
        throw std::runtime_error(adresse + ':' + std::to_string(port) +
                                 " nicht belegbar: " + std::strerror(fehler));
    }
    port_ = ntohs(a.sin_port);
    reflektor_.eigene_adressen(eigene(a));

    // One byte more than a datagram may have, so that a longer one shows as truncated.
    rein_puffer_.resize(EMPFANG_STAPEL * (DATAGRAMM_MAX_BYTE + 1));
    rein_kopf_.resize(EMPFANG_STAPEL);
    rein_iov_.resize(EMPFANG_STAPEL);
    rein_von_.resize(EMPFANG_STAPEL);
    raus_kopf_.resize(SENDE_STAPEL);
    raus_iov_.resize(SENDE_STAPEL);
    raus_an_.resize(SENDE_STAPEL);
}

Dienst::~Dienst() { ::close(sock_); }

void Dienst::laufen() {
    while (lauf_.load(std::memory_order_relaxed)) {
        _empfangen_stapel();
        reflektor_.takt(uhr_(), aus_);
        _abschicken();
        stationen_.store(reflektor_.stationen(), std::memory_order_relaxed);
        if (aushang_) _aushaengen();
    }
}

void Dienst::_aushaengen() {
    const double jetzt = uhr_();
    const bool neu = !lage_ || reflektor_.stand() != lage_stand_;
    const double abstand = jetzt - ausgehaengt_;
    if (abstand < AUSHANG_S && !(neu && abstand >= AUSHANG_EREIGNIS_S)) return;
    ausgehaengt_ = jetzt;
    if (neu) {
        auto lage = std::make_shared<Lage>();
        reflektor_.lage_fuellen(*lage);
        lage_ = std::move(lage);
        lage_stand_ = reflektor_.stand();
    }
    auto bild = std::make_shared<Lagebild>();
    bild->lage = lage_;
    bild->verkehr = reflektor_.verkehr();
    bild->verkehr.raus = gesendet_.load(std::memory_order_relaxed);
    bild->stationen = reflektor_.stationen();
    bild->sprechende_kanaele = reflektor_.sprechende_kanaele();
    bild->echo_belegt = reflektor_.echo_belegt();
    bild->jetzt = jetzt;
    bild->wand = std::chrono::system_clock::now();
    aushang_->aushaengen(std::move(bild));
}

void Dienst::_empfangen_stapel() {
    for (unsigned i = 0; i < EMPFANG_STAPEL; ++i) {
        rein_iov_[i] = {rein_puffer_.data() + i * (DATAGRAMM_MAX_BYTE + 1), DATAGRAMM_MAX_BYTE + 1};
        rein_kopf_[i] = {};
        rein_kopf_[i].msg_hdr.msg_iov = &rein_iov_[i];
        rein_kopf_[i].msg_hdr.msg_iovlen = 1;
        rein_kopf_[i].msg_hdr.msg_name = &rein_von_[i];
        rein_kopf_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    // Waits up to WARTEN_MS for the first datagram, then takes what else is there.
    const int n = ::recvmmsg(sock_, rein_kopf_.data(), EMPFANG_STAPEL, MSG_WAITFORONE, nullptr);
    if (n <= 0) return;
    const double jetzt = uhr_();
    for (int i = 0; i < n; ++i) {
        const msghdr& h = rein_kopf_[static_cast<std::size_t>(i)].msg_hdr;
        const sockaddr_in& von = rein_von_[static_cast<std::size_t>(i)];
        if (h.msg_namelen != sizeof(sockaddr_in) || von.sin_family != AF_INET) continue;
        // Oversized datagrams are cut by the kernel and flagged; the relay rules drop (and
        // count) them by their length.
        const std::size_t laenge = (h.msg_flags & MSG_TRUNC)
                                       ? DATAGRAMM_MAX_BYTE + 1
                                       : rein_kopf_[static_cast<std::size_t>(i)].msg_len;
        reflektor_.empfangen(
            adresse(ntohl(von.sin_addr.s_addr), ntohs(von.sin_port)),
            netz::ByteSicht(static_cast<const std::uint8_t*>(h.msg_iov->iov_base), laenge), jetzt,
            aus_);
    }
    empfangen_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
}

void Dienst::_abschicken() {
    const auto& sendungen = aus_.sendungen();
    std::size_t i = 0;
    while (i < sendungen.size()) {
        const std::size_t zahl = std::min<std::size_t>(SENDE_STAPEL, sendungen.size() - i);
        for (std::size_t j = 0; j < zahl; ++j) {
            const Ausgang::Sendung& s = sendungen[i + j];
            sockaddr_in& an = raus_an_[j];
            an = {};
            an.sin_family = AF_INET;
            an.sin_addr.s_addr = htonl(ipv4_von(s.ziel));
            an.sin_port = htons(port_von(s.ziel));
            raus_iov_[j] = {const_cast<std::uint8_t*>(aus_.zeiger(s.stueck)), s.stueck.laenge};
            raus_kopf_[j] = {};
            raus_kopf_[j].msg_hdr.msg_name = &an;
            raus_kopf_[j].msg_hdr.msg_namelen = sizeof an;
            raus_kopf_[j].msg_hdr.msg_iov = &raus_iov_[j];
            raus_kopf_[j].msg_hdr.msg_iovlen = 1;
        }
        const int n =
            ::sendmmsg(sock_, raus_kopf_.data(), static_cast<unsigned>(zahl), MSG_NOSIGNAL);
        if (n > 0) {
            gesendet_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            i += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The first datagram of the batch could not go (an unreachable station, say):
            // it is lost like any datagram on the way, and the rest still go.
            ++i;
        }
    }
    aus_.leeren();
}

}  // namespace tolven::reflektor
