#pragma once

// Reflectors joined into one net through NATS: the message format, the hand-over queue from
// the client's thread to the relay loop, the order of competing talkers and the rosters of the
// other reflectors. Nothing here talks to NATS; anbindung.hpp does.

#include "netz/paket.hpp"
#include "reflektor/streuung.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolven::reflektor {

inline constexpr std::string_view NETZ_VORGABE = "tolven";
// Net and reflector names: one subject token (net) or one header value (name).
inline constexpr std::size_t NAME_MAX_BYTE = 64;

// Header names of a voice message; the payload is the datagram.
inline constexpr const char* KOPF_HERKUNFT = "Tolven-Herkunft";
inline constexpr const char* KOPF_BEGINN = "Tolven-Beginn";
inline constexpr const char* KOPF_STROM = "Tolven-Strom";

// Own rosters go out on every change and again this often; another reflector's roster stands
// this long after its last one.
inline constexpr double TEILNEHMER_WIEDERHOLEN_S = 10.0;
inline constexpr double FERN_LISTE_LEBEN_S = 30.0;

// Messages waiting between the client's thread and the relay loop, either way.
inline constexpr std::size_t WARTESCHLANGE_MAX = 4096;
// Per origin: 256 channels with one talker each are about 4300 packets a second, and a
// roster per channel every 10 s; a reflector that sends more is flooding.
inline constexpr double HERKUNFT_NACHRICHTEN_JE_S = 5000.0;
inline constexpr double HERKUNFT_STOSS = 5000.0;
// Origins the rate limits and the rosters keep apart; a flood of invented names goes no further.
inline constexpr std::size_t HERKUENFTE_MAX = 64;
// The other reflectors' rosters together, counted with a small overhead per entry.
inline constexpr std::size_t FERN_LISTEN_MAX_BYTE = 4u << 20;
inline constexpr std::size_t FERN_EINTRAG_ZUSCHLAG_BYTE = 32;
// An origin's claimed start time is believed within these bounds of our own wall clock;
// outside them its voice is dropped (its clock is broken, or it lies).
inline constexpr std::int64_t BEGINN_VORAUS_MAX_MS = 5000;
// (A transmission lasts at most 600 s at its origin.)
inline constexpr std::int64_t BEGINN_ALTER_MAX_MS = 605000;

// Milliseconds of the wall clock (since 1970) at a monotonic time; start times of transmissions
// are compared across machines on it.
using Wanduhr = std::function<std::int64_t(double jetzt)>;
std::int64_t wanduhr_system(double jetzt);

// One subject token: letters, digits, "-" and "_".
bool netz_gueltig(std::string_view netz);
// Printable ASCII without blanks.
bool name_gueltig(std::string_view name);

std::string betreff_kanal(std::string_view netz, int kanal);
std::string betreff_teilnehmer(std::string_view netz, int kanal);

struct FernNachricht {
    enum class Art { sprache, teilnehmer };
    Art art = Art::sprache;
    int kanal = 0;
    std::string herkunft;
    std::int64_t beginn_ms = 0;  // voice: the stream's start at its origin
    netz::Bytes daten;           // voice: the datagram; roster: the list text
};

// Header lookup of a delivered message: the value, or none when the header is missing.
using KopfLeser = std::function<std::optional<std::string_view>(const char* name)>;

// Reads a message as NATS delivered it. Anything not exactly of our form gives nothing: a
// subject outside the net, a channel number with a sign or leading zeros, a missing or bad
// origin, a voice payload that is not one voice packet of the subject's channel, a start time
// that is not a plain decimal, a stream header that does not match the packet, an oversized
// payload.
std::optional<FernNachricht> nachricht_lesen(std::string_view netz, std::string_view betreff,
                                             const KopfLeser& kopf, netz::ByteSicht daten);

// Reads a roster text into list entries "RUF:art": callsigns made safe for the list and cut to
// RUF_MAX, kinds 0 to 255 (anything else reads as 0), empty callsigns skipped.
std::vector<std::string> teilnehmer_lesen(netz::ByteSicht text);

// The order of competing transmissions across the net: the earlier start wins, then the lower
// stream id, then the lower origin name. Every reflector judges the same facts the same way.
struct Rang {
    std::int64_t beginn_ms = 0;
    std::uint32_t strom_id = 0;
    std::string_view herkunft;
};
bool geht_vor(const Rang& a, const Rang& b);

// A token bucket per origin, with at most HERKUENFTE_MAX origins; origins quiet for a while
// make room for new ones.
class HerkunftBremsen {
public:
    HerkunftBremsen(double je_s, double stoss) : je_s_(je_s), stoss_(stoss) {}
    bool nehmen(const std::string& herkunft, double jetzt);

private:
    struct Eimer {
        double vorrat = 0.0;
        double zuletzt = 0.0;
    };
    double je_s_;
    double stoss_;
    std::unordered_map<std::string, Eimer, Streuung> bremsen_;
};

// What the client's thread hands to the relay loop: messages, bounded, and the link's state.
// Full, it drops the oldest voice first (a late voice packet is worth nothing), a roster only
// when there is no voice left to drop; each drop is counted. Thread-safe.
class Eingang {
public:
    enum class Zustand { verbunden, getrennt };

    explicit Eingang(std::size_t max = WARTESCHLANGE_MAX, double je_s = HERKUNFT_NACHRICHTEN_JE_S,
                     double stoss = HERKUNFT_STOSS);

    // Called after every hand-over, under the queue's lock: wakes the relay loop; must not wait.
    void wecker_setzen(std::function<void()> wecker);
    // From now on only these origins are taken (before the client starts); empty: every one.
    void vertrauen(std::vector<std::string> namen);

    // From the client's thread: false when the origin's rate limit drops it.
    bool ablegen(FernNachricht n, double jetzt);
    void zustand_melden(Zustand z, std::string text);

    // From the relay loop: everything waiting, in order of arrival, replacing `ziel`'s content.
    void abholen(std::vector<FernNachricht>& ziel);
    // The link's changes since the last call, in order (each with its text for the operator).
    std::vector<std::pair<Zustand, std::string>> zustaende_abholen();

    std::uint64_t verworfen_voll() const;
    // Over an origin's rate, no room for a new origin, or an origin not trusted.
    std::uint64_t verworfen_bremse() const;

private:
    void _wecken();

    mutable std::mutex schloss_;
    std::size_t max_;
    std::deque<FernNachricht> schlange_;
    std::vector<std::pair<Zustand, std::string>> zustaende_;
    HerkunftBremsen bremsen_;
    std::vector<std::string> vertraut_;
    std::uint64_t verworfen_voll_ = 0;
    std::uint64_t verworfen_bremse_ = 0;
    std::function<void()> wecker_;
};

// The rosters of the other reflectors by channel, each standing FERN_LISTE_LEBEN_S after its
// last one; an empty roster (a channel left, a reflector's goodbye) clears that origin at once.
class FernListen {
public:
    // Returns whether the channel's remote entries changed. A roster that would take the
    // rosters beyond FERN_LISTEN_MAX_BYTE together is dropped and counted.
    bool setzen(const std::string& herkunft, int kanal, std::vector<std::string> eintraege,
                double jetzt);
    // Whether this origin has a roster on the channel.
    bool kennt(const std::string& herkunft, int kanal) const;
    // Drops the rosters that are too old and names the channels that changed.
    void ablaufen(double jetzt, std::vector<int>& geaendert);
    // Forgets a channel (no local station listens there any more).
    void vergessen(int kanal);
    // Appends the channel's remote entries, origins in name order, to a list text, as long as
    // the text stays within `max_byte` (entries that do not fit are left out).
    void anhaengen(int kanal, std::string& text, std::size_t max_byte) const;
    std::uint64_t verworfen() const { return verworfen_; }
    std::size_t belegt_byte() const { return belegt_; }

private:
    struct Liste {
        std::vector<std::string> eintraege;
        double zuletzt = 0.0;
    };
    static std::size_t _groesse(const std::vector<std::string>& eintraege);
    std::array<std::map<std::string, Liste>, 256> kanaele_;
    std::size_t belegt_ = 0;
    std::uint64_t verworfen_ = 0;
};

// What the relay rules hand to the net. Implementations never block the caller: they queue.
class Bruecke {
public:
    virtual ~Bruecke() = default;
    // This reflector's name in the net.
    virtual const std::string& name() const = 0;
    // A voice packet accepted from a local station, as forwarded (TTL decremented).
    virtual void sprache(int kanal, netz::ByteSicht roh, std::int64_t beginn_ms) = 0;
    // The local roster of a channel; empty when no local station is left there.
    virtual void teilnehmer(int kanal, std::string_view text) = 0;
    // Whether this reflector wants the channel's voice and rosters.
    virtual void abonnieren(int kanal, bool an) = 0;
    // Outgoing messages dropped since start.
    virtual std::uint64_t verworfen() const { return 0; }
};

}  // namespace tolven::reflektor
