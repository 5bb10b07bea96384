#include "reflektor_attrappe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tolven::hilfen {

namespace {

sockaddr_in schleife(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

void senden_ueber(int sock, std::uint16_t port, netz::ByteSicht paket) {
    const sockaddr_in a = schleife(port);
    (void)::sendto(sock, paket.data(), paket.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                   sizeof a);
}

}  // namespace

ReflektorAttrappe::ReflektorAttrappe() {
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) throw std::runtime_error(std::string("reflector socket: ") + std::strerror(errno));
    sockaddr_in a = schleife(0);
    socklen_t laenge = sizeof a;
    if (::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &laenge) != 0) {
        ::close(sock_);
        throw std::runtime_error(std::string("reflector bind: ") + std::strerror(errno));
    }
    port_ = ntohs(a.sin_port);
    timeval warten{0, 100000};
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &warten, sizeof warten);
    faden_ = std::thread(&ReflektorAttrappe::laufen, this);
}

ReflektorAttrappe::~ReflektorAttrappe() {
    lauf_.store(false);
    ::shutdown(sock_, SHUT_RDWR);
    faden_.join();
    ::close(sock_);
}

void ReflektorAttrappe::laufen() {
    std::array<std::uint8_t, 65536> puffer{};
    while (lauf_.load()) {
        sockaddr_in von{};
        socklen_t laenge = sizeof von;
        const ssize_t n = ::recvfrom(sock_, puffer.data(), puffer.size(), 0, reinterpret_cast<sockaddr*>(&von), &laenge);
        if (n < 0 || !lauf_.load()) continue;
        Datagramm d;
        d.roh.assign(puffer.begin(), puffer.begin() + n);
        d.von_port = ntohs(von.sin_port);
        d.kopf = netz::entpacken(d.roh);
        d.ankunft = std::chrono::steady_clock::now();

        std::vector<std::uint16_t> empfaenger;
        {
            std::lock_guard<std::mutex> lock(schloss_);
            if (d.kopf && d.kopf->typ == netz::TYP_LEBEN) stationen_[d.von_port] = d.kopf->kanal;
            if (d.kopf && d.kopf->typ == netz::TYP_SPRACHE && weiterleiten_) {
                const auto station = stationen_.find(d.von_port);
                const bool angemeldet = station != stationen_.end() && station->second == d.kopf->kanal;
                if (angemeldet && !verwerfen_locked(*d.kopf)) {
                    for (const auto& [port, kanal] : stationen_) {
                        if (port != d.von_port && kanal == d.kopf->kanal) empfaenger.push_back(port);
                    }
                }
            }
            empfangen_.push_back(d);
        }
        neu_.notify_all();
        for (std::uint16_t port : empfaenger) senden_ueber(sock_, port, d.roh);
    }
}

bool ReflektorAttrappe::verwerfen_locked(const netz::Kopf& k) {
    bool weg = filter_ && filter_(k);
    if (!weg && ende_verwerfen_ && (k.flags & netz::FLAG_ENDE)) {
        ende_verwerfen_ = false;
        weg = true;
    }
    if (weg) ++verworfen_;
    return weg;
}

ReflektorAttrappe::Liste ReflektorAttrappe::empfangen() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfangen_;
}

std::vector<netz::Kopf> ReflektorAttrappe::pakete(int typ) const {
    std::lock_guard<std::mutex> lock(schloss_);
    std::vector<netz::Kopf> aus;
    for (const auto& d : empfangen_) {
        if (d.kopf && d.kopf->typ == typ) aus.push_back(*d.kopf);
    }
    return aus;
}

bool ReflektorAttrappe::warten_bis(const Bedingung& bedingung, std::chrono::milliseconds frist) const {
    std::unique_lock<std::mutex> lock(schloss_);
    return neu_.wait_for(lock, frist, [&] { return bedingung(empfangen_); });
}

bool ReflektorAttrappe::warten_auf(int typ, std::size_t anzahl, std::chrono::milliseconds frist) const {
    return warten_bis(
        [&](const Liste& liste) {
            std::size_t n = 0;
            for (const auto& d : liste) n += d.kopf && d.kopf->typ == typ;
            return n >= anzahl;
        },
        frist);
}

void ReflektorAttrappe::vergessen() {
    std::lock_guard<std::mutex> lock(schloss_);
    empfangen_.clear();
}

std::map<std::uint16_t, int> ReflektorAttrappe::stationen() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return stationen_;
}

void ReflektorAttrappe::weiterleiten(bool an) {
    std::lock_guard<std::mutex> lock(schloss_);
    weiterleiten_ = an;
}

void ReflektorAttrappe::naechstes_ende_verwerfen() {
    std::lock_guard<std::mutex> lock(schloss_);
    ende_verwerfen_ = true;
}

void ReflektorAttrappe::verwerfen_wenn(std::function<bool(const netz::Kopf&)> filter) {
    std::lock_guard<std::mutex> lock(schloss_);
    filter_ = std::move(filter);
}

std::size_t ReflektorAttrappe::verworfen() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return verworfen_;
}

void ReflektorAttrappe::senden_an(std::uint16_t port, netz::ByteSicht paket) { senden_ueber(sock_, port, paket); }

void ReflektorAttrappe::an_kanal_senden(int kanal, netz::ByteSicht paket) {
    for (const auto& [port, station_kanal] : stationen()) {
        if (station_kanal == kanal) senden_an(port, paket);
    }
}

void ReflektorAttrappe::liste_senden(int kanal, std::string_view text) {
    const netz::Bytes nutzlast(text.begin(), text.end());
    an_kanal_senden(kanal, netz::packen(netz::TYP_LISTE, kanal, 0, 0, 0, 0, 0, "", nutzlast));
}

void ReflektorAttrappe::besetzt_senden(int kanal) {
    an_kanal_senden(kanal, netz::packen(netz::TYP_BESETZT, kanal, 0, 0, 0, 0, 0, ""));
}

void von_fremd_senden(std::uint16_t ziel_port, netz::ByteSicht paket) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    senden_ueber(sock, ziel_port, paket);
    ::close(sock);
}

}  // namespace tolven::hilfen
