/*
 * Runs a UDP peer on the loopback address. The constructor binds a port the system chooses and
 * starts a receive thread; the destructor stops that thread and joins it. The thread appends every
 * datagram to a record guarded by schloss_, updates the station map from keepalives and relays
 * voice to the other stations of the sender's channel, then wakes waiters through neu_. The test
 * thread reads the record, waits on it and changes the relay switches under the same mutex, and
 * sends go out on the same socket from either thread.
 */
#include "reflektor_attrappe.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace tolven::hilfen {

namespace {

void senden_ueber(const netz::Sockel& sock, std::uint16_t port, netz::ByteSicht paket) {
    sock.senden(paket, {netz::SCHLEIFE_IP, port});
}

}  // namespace

ReflektorAttrappe::ReflektorAttrappe() {
    // Port 0 lets the system choose the port. The bound address is read only after a successful
    // bind, so a failed bind and an unreadable address both end in the exception.
    const auto eigene = sock_.binden({netz::SCHLEIFE_IP, 0}) ? sock_.eigene() : std::nullopt;
    if (!eigene) throw std::runtime_error("reflector bind on 127.0.0.1 failed");
    port_ = eigene->port;
    sock_.empfangszeit_setzen(0.1);
    faden_ = std::thread(&ReflektorAttrappe::laufen, this);
}

ReflektorAttrappe::~ReflektorAttrappe() {
    // lauf_ is cleared before the socket is shut down, so a receive woken by the shutdown finds
    // the loop ended and records or relays nothing further.
    lauf_.store(false);
    sock_.abschalten();
    faden_.join();
}

void ReflektorAttrappe::laufen() {
    std::array<std::uint8_t, 65536> puffer{};
    while (lauf_.load()) {
        netz::Adresse von;
        const auto n = sock_.empfangen(puffer, von);
        // A failed receive records nothing. Checking lauf_ again after a receive drops a datagram
        // that arrived while the reflector was stopping.
        if (!n || !lauf_.load()) continue;
        Datagramm d;
        d.roh.assign(puffer.begin(), puffer.begin() + static_cast<std::ptrdiff_t>(*n));
        d.von_port = von.port;
        d.kopf = netz::entpacken(d.roh);
        d.ankunft = std::chrono::steady_clock::now();

        std::vector<std::uint16_t> empfaenger;
        {
            std::lock_guard<std::mutex> lock(schloss_);
            // The latest keepalive wins: a station that sends one on another channel is moved
            // there. Keys are ports, so each port holds one station.
            if (d.kopf && d.kopf->typ == netz::TYP_LEBEN) stationen_[d.von_port] = d.kopf->kanal;
            if (d.kopf && d.kopf->typ == netz::TYP_SPRACHE && weiterleiten_) {
                const auto station = stationen_.find(d.von_port);
                // Voice is relayed only from a port signed on to the very channel in its header,
                // and never back to the sender itself.
                const bool angemeldet = station != stationen_.end() && station->second == d.kopf->kanal;
                if (angemeldet && !verwerfen_locked(*d.kopf)) {
                    for (const auto& [port, kanal] : stationen_) {
                        if (port != d.von_port && kanal == d.kopf->kanal) empfaenger.push_back(port);
                    }
                }
            }
            // Dropped voice, unrelayed voice and unparsable datagrams (kopf empty) are recorded
            // too, so a test sees everything that arrived.
            empfangen_.push_back(d);
        }
        neu_.notify_all();
        // Sends run after the lock is released, from the copied port list, so waiters and the
        // test's setters are not held up by them.
        for (std::uint16_t port : empfaenger) senden_ueber(sock_, port, d.roh);
    }
}

// Called with schloss_ held. The filter is asked first, and the one-shot end drop is spent only on
// a packet the filter let through. So if the filter already drops an end packet, ende_verwerfen_
// stays set for the next one.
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
    // The predicate is checked before the first wait, so a record that already satisfies it
    // returns true at once.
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

// Clears only the record; stations, switches, filter and the drop count remain.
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
    // stationen() hands back a copy, so the sends run without the lock held.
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
    const netz::Sockel sock;
    senden_ueber(sock, ziel_port, paket);
}

}  // namespace tolven::hilfen
