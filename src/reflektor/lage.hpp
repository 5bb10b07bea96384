#pragma once

// What the reflector shows to the outside (web page, metrics): a picture of its stations,
// talkers and last transmissions that the relay loop hangs out now and then, and that other
// threads read without ever holding up the loop.

#include "netz/paket.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolven::reflektor {

// Transmissions kept for "last heard".
inline constexpr std::size_t ZULETZT_MAX = 100;
// Stations listed by name in one picture; the counts stay exact beyond it.
inline constexpr std::size_t LAGE_STATIONEN_MAX = 2000;
// Client information is kept at most this long (cut at a character boundary).
inline constexpr std::size_t INFO_MAX_BYTE = 200;

// How a transmission ended.
enum class Ende { sauber, abriss, zeitlimit };

// Texts in it have no control characters and are well-formed UTF-8; no addresses.
struct StationBild {
    std::string ruf;
    netz::Art art = 0;
    std::string info;
    double seit = 0.0;  // on this channel since, monotonic seconds
};

struct SprecherBild {
    std::string ruf;
    int codec = 0;
    double beginn = 0.0;
};

struct KanalBild {
    int kanal = 0;
    std::size_t stationen = 0;          // all of them
    std::vector<StationBild> gelistet;  // in order of sign-on, as many as fit the bound
    std::optional<SprecherBild> sprecher;
};

struct Gehoert {
    std::string ruf;
    int kanal = 0;
    int codec = 0;
    double dauer_s = 0.0;
    Ende ende = Ende::sauber;
    bool echo = false;     // a recording on the echo channel
    double zeit = 0.0;     // when it ended, monotonic seconds
    std::string herkunft;  // the reflector it came from; empty: this one
};

// The last transmissions, oldest dropped first.
class Zuletzt {
public:
    void eintragen(Gehoert g);
    // Newest first.
    std::vector<Gehoert> liste() const;
    std::size_t groesse() const { return zahl_; }

private:
    std::array<Gehoert, ZULETZT_MAX> ring_{};
    std::size_t naechster_ = 0;
    std::size_t zahl_ = 0;
};

// Counters since start. A datagram dropped is counted under exactly one reason.
struct Verkehr {
    std::uint64_t rein = 0;            // datagrams taken in
    std::uint64_t raus = 0;            // datagrams sent (filled in by the loop)
    std::uint64_t fehlerhaft = 0;      // too long, not a packet, unknown type, bad fields
    std::uint64_t bremse = 0;          // over the per-source rate
    std::uint64_t falscher_kanal = 0;  // voice for another channel than the station's
    std::uint64_t besetzt = 0;         // voice while another station holds the channel
    std::uint64_t unbekannt = 0;       // voice from a source that is not signed on
    std::uint64_t voll = 0;            // sign-on or move refused: address, channel or table full
    std::uint64_t nachzuegler = 0;     // voice of a stream that has already ended
    std::uint64_t unmoeglich = 0;      // from the reflector's own or an impossible address
    std::uint64_t falscher_ruf = 0;    // voice under another callsign or kind than the sign-on
    std::uint64_t unbestaetigt = 0;    // datagrams to send held back: address not yet confirmed
    std::uint64_t ausgang = 0;         // datagrams to send held back by the output budget
    std::uint64_t fern_listen = 0;     // rosters of the net dropped: no room left for them
    std::uint64_t durchgaenge = 0;     // transmissions finished
    std::uint64_t echo_aufnahmen = 0;  // echo recordings begun
};

struct Lage {
    std::vector<KanalBild> kanaele;  // channels with stations, in ascending order
    std::size_t stationen = 0;
    std::vector<Gehoert> zuletzt;  // newest first
};

struct Lagebild {
    std::shared_ptr<const Lage> lage;  // replaced only when it changed
    Verkehr verkehr;
    std::size_t stationen = 0;
    std::size_t sprechende_kanaele = 0;
    std::size_t echo_belegt = 0;
    // Messages of the net dropped since start: arriving (queue full, origin over its rate or
    // not admitted) and leaving (queue full or link down).
    std::uint64_t netz_rein_voll = 0;
    std::uint64_t netz_rein_bremse = 0;
    std::uint64_t netz_raus = 0;
    double jetzt = 0.0;                          // the loop's monotonic clock when it was hung out
    std::chrono::system_clock::time_point wand;  // the wall clock at the same moment
};

// The notice board between the relay loop and its readers: replaced whole, read whole. A few
// reads a second: a plain lock around the pointer's copy costs nothing, and every thread
// checker understands it.
class Aushang {
public:
    void aushaengen(std::shared_ptr<const Lagebild> bild) {
        std::shared_ptr<const Lagebild> alt;
        std::lock_guard<std::mutex> lock(schloss_);
        alt = std::exchange(bild_, std::move(bild));  // the old one is freed after the unlock
    }
    // Null until the loop has hung out its first picture.
    std::shared_ptr<const Lagebild> lesen() const {
        std::lock_guard<std::mutex> lock(schloss_);
        return bild_;
    }

private:
    mutable std::mutex schloss_;
    std::shared_ptr<const Lagebild> bild_;
};

}  // namespace tolven::reflektor
