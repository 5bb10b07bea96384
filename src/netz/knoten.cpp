#include "netz/knoten.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tolven::netz {

namespace {

std::uint64_t adresse_packen(const sockaddr_in& a) {
    return (std::uint64_t{a.sin_addr.s_addr} << 16) | a.sin_port;
}

sockaddr_in adresse_entpacken(std::uint64_t gepackt) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = static_cast<in_addr_t>(gepackt >> 16);
    a.sin_port = static_cast<in_port_t>(gepackt & 0xFFFF);
    return a;
}

constexpr double LEBEN_BLICK_S = 0.2;

// ASCII only, whatever the locale: other bytes go on the wire as "?" anyway.
std::string gross(std::string_view text) {
    std::string aus(text);
    for (char& z : aus) {
        if (z >= 'a' && z <= 'z') z = static_cast<char>(z - 'a' + 'A');
    }
    return aus;
}

}  // namespace

double steady_sekunden() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Knoten::Knoten(std::string server, std::uint16_t port, std::string_view ruf, int kanal,
               int codec_kennung, std::size_t nutzlast_laenge, int art, std::string_view zusatz,
               Uhr uhr)
    : server_(std::move(server)),
      port_(port),
      ruf_(gross(ruf)),
      art_(art),
      zusatz_(zusatz.begin(), zusatz.end()),
      uhr_(std::move(uhr)),
      kanal_(kanal & 0xFF),
      codec_kennung_(codec_kennung),
      nutzlast_laenge_(nutzlast_laenge),
      teilnehmer_(std::make_shared<const Teilnehmerliste>()),
      zufall_(std::random_device{}()),
      empfang_(codec_kennung) {
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) {
        throw std::runtime_error(std::string("UDP-Socket nicht anlegbar: ") + std::strerror(errno));
    }
    timeval warten{};
    warten.tv_usec = static_cast<suseconds_t>(EMPFANG_WARTEN_S * 1e6);
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &warten, sizeof warten);
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &SOCKET_PUFFER_BYTE, sizeof SOCKET_PUFFER_BYTE);

    // A dotted address needs no lookup; a host name is resolved by the keepalive thread, so
    // that a slow name service never holds up the caller.
    in_addr adresse{};
    if (::inet_pton(AF_INET, server_.c_str(), &adresse) == 1) {
        sockaddr_in a{};
        a.sin_addr = adresse;
        a.sin_port = htons(port_);
        ziel_.store(adresse_packen(a));
    }
    try {
        faden_ = std::thread(&Knoten::_empfangen, this);
        leben_faden_ = std::thread(&Knoten::_leben, this);
    } catch (...) {
        schliessen();
        if (faden_.joinable()) faden_.join();
        ::close(sock_);
        throw;
    }
}

Knoten::~Knoten() {
    schliessen();
    if (faden_.joinable()) faden_.join();
    if (leben_faden_.joinable()) leben_faden_.join();
    ::close(sock_);
}

void Knoten::schliessen() {
    {
        std::lock_guard<std::mutex> lock(leben_schloss_);
        if (!lauf_.exchange(false)) return;
    }
    leben_wecker_.notify_all();
    // Wakes the receive thread at once; the descriptor itself is closed once both threads have
    // ended, so that no thread can ever use a number the system has handed out again.
    ::shutdown(sock_, SHUT_RDWR);
}

void Knoten::_ziel_aufloesen() {
    addrinfo wunsch{};
    wunsch.ai_family = AF_INET;
    wunsch.ai_socktype = SOCK_DGRAM;
    addrinfo* ergebnis = nullptr;
    if (::getaddrinfo(server_.c_str(), nullptr, &wunsch, &ergebnis) != 0 || ergebnis == nullptr) return;
    sockaddr_in a{};
    std::memcpy(&a, ergebnis->ai_addr, sizeof a);
    ::freeaddrinfo(ergebnis);
    a.sin_port = htons(port_);
    ziel_.store(adresse_packen(a));
}

void Knoten::_senden(ByteSicht paket) {
    const std::uint64_t ziel = ziel_.load();
    if (ziel == 0 || !lauf_.load()) return;
    const sockaddr_in a = adresse_entpacken(ziel);
    // Lost datagrams are the receivers' business (concealment, silence end); nothing is retried.
    (void)::sendto(sock_, paket.data(), paket.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                   sizeof a);
}

void Knoten::_lebenszeichen(ByteSicht zusatz) {
    _senden(packen(TYP_LEBEN, kanal_.load(), codec_kennung_.load(), 0, 0, 0, 0, ruf_, zusatz,
                   TTL_VORGABE, 0, art_));
}

void Knoten::_leben() {
    std::unique_lock<std::mutex> lock(leben_schloss_);
    while (lauf_.load()) {
        if (ziel_.load() == 0) {
            lock.unlock();
            _ziel_aufloesen();
            lock.lock();
            if (!lauf_.load()) break;
        }
        // Due on the node's own clock, which tests step by hand: no single wait is longer than
        // LEBEN_BLICK_S, so such a step is seen within that time.
        const double faellig = uhr_() + LEBEN_S;
        _lebenszeichen(zusatz_);
        for (double rest = LEBEN_S; lauf_.load() && (rest = faellig - uhr_()) > 0;) {
            leben_wecker_.wait_for(lock, std::chrono::duration<double>(std::min(rest, LEBEN_BLICK_S)));
        }
    }
}

void Knoten::kanal_wechseln(int kanal) {
    kanal_.store(kanal & 0xFF);
    _lebenszeichen({});
}

void Knoten::codec_setzen(int kennung, std::size_t nutzlast_laenge) {
    codec_kennung_.store(kennung);
    nutzlast_laenge_.store(nutzlast_laenge);
}

void Knoten::_empfangen() {
    std::array<std::uint8_t, EMPFANG_PUFFER_BYTE> puffer{};
    while (lauf_.load()) {
        sockaddr_in von{};
        socklen_t von_laenge = sizeof von;
        const ssize_t n = ::recvfrom(sock_, puffer.data(), puffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&von), &von_laenge);
        if (!lauf_.load()) break;
        if (n < 0) {
            _durchgang_pruefen();
            continue;
        }
        const std::uint64_t ziel = ziel_.load();
        const bool vom_reflektor = ziel != 0 && von.sin_family == AF_INET && adresse_packen(von) == ziel;
        const auto k = vom_reflektor ? entpacken(ByteSicht(puffer.data(), static_cast<std::size_t>(n)))
                                     : std::nullopt;
        if (k && k->kanal == kanal_.load()) {
            switch (k->typ) {
                case TYP_SPRACHE: _sprache(*k); break;
                case TYP_LISTE: _liste_lesen(k->nutzlast); break;
                case TYP_BESETZT: besetzt_.store(true); break;
                default: break;
            }
        }
        // Dropped datagrams are followed by the end check as well: arriving faster than the
        // receive time-out, stray traffic would otherwise keep a broken-off transmission open.
        _durchgang_pruefen();
    }
}

void Knoten::_sprache(const Kopf& k) {
    const double jetzt = uhr_();
    std::lock_guard<std::mutex> lock(schloss_);
    empfang_.sprache(k, jetzt);
}

void Knoten::_durchgang_pruefen() {
    const double jetzt = uhr_();
    std::lock_guard<std::mutex> lock(schloss_);
    empfang_.durchgang_pruefen(jetzt);
}

void Knoten::_liste_lesen(ByteSicht nutzlast) {
    auto neu = std::make_shared<const Teilnehmerliste>(liste_lesen(nutzlast));
    std::lock_guard<std::mutex> lock(liste_schloss_);
    teilnehmer_.swap(neu);
}

std::shared_ptr<const Teilnehmerliste> Knoten::teilnehmer() const {
    std::lock_guard<std::mutex> lock(liste_schloss_);
    return teilnehmer_;
}

std::optional<Bytes> Knoten::abholen() {
    const double jetzt = uhr_();
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.abholen(jetzt);
}

std::optional<EndeArt> Knoten::ende_abholen() {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.ende_abholen();
}

std::size_t Knoten::wartet() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.wartet();
}

std::optional<std::string> Knoten::spricht_jemand() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.spricht_jemand();
}

bool Knoten::sprecher_wechsel() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.sprecher_wechsel();
}

void Knoten::durchgang_beginnen() {
    std::uniform_int_distribution<std::uint32_t> verteilung(1, 0xFFFFFFFFu);
    folge_ = 0;
    sammler_.clear();
    sammler_zahl_ = 0;
    // The start time before the id, so that whoever sees the new id also sees its start.
    sende_beginn_.store(uhr_());
    strom_id_.store(verteilung(zufall_));
}

void Knoten::sprechen(ByteSicht haeppchen) {
    sammler_.insert(sammler_.end(), haeppchen.begin(), haeppchen.end());
    if (++sammler_zahl_ >= RAHMEN_JE_PAKET) _paket_los(folge_ == 0 ? FLAG_ANFANG : 0);
}

void Knoten::durchgang_beenden() {
    if (strom_id_.load() == 0) return;
    _paket_los(FLAG_ENDE | (folge_ == 0 ? FLAG_ANFANG : 0));
    strom_id_.store(0);
}

bool Knoten::zeit_abgelaufen() const {
    if (strom_id_.load() == 0) return false;
    return uhr_() - sende_beginn_.load() > DURCHGANG_MAX_S;
}

void Knoten::_paket_los(int flags) {
    const Bytes paket = packen(TYP_SPRACHE, kanal_.load(), codec_kennung_.load(), flags, sammler_zahl_,
                               strom_id_.load(), folge_, ruf_, sammler_, TTL_VORGABE,
                               static_cast<int>(std::min<std::size_t>(nutzlast_laenge_.load(), 256)), art_);
    sammler_.clear();
    sammler_zahl_ = 0;
    ++folge_;
    _senden(paket);
}

}  // namespace tolven::netz
