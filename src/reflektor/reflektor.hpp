#pragma once

#include "netz/paket.hpp"
#include "reflektor/ausgang.hpp"
#include "reflektor/echo.hpp"
#include "reflektor/lage.hpp"
#include "reflektor/streuung.hpp"
#include "reflektor/verbund.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolven::reflektor {

inline constexpr int KANAELE = 256;
inline constexpr int ECHO_KANAL_VORGABE = 255;
inline constexpr std::string_view ECHO_RUF_VORGABE = "ECHO";

// A station that sent no keepalive for this long is dropped.
inline constexpr double ABMELDEN_S = 30.0;
// Silence, time limits, sign-offs and the repeated lists are looked at this often.
inline constexpr double PRUEFEN_S = 0.01;
// Every channel's list goes out again this often, so that a lost one heals; a change of a
// member's callsign or kind waits for it.
inline constexpr double LISTE_WIEDERHOLEN_S = 10.0;
// A join or a leave sends the channel's list at once, but at most once in this time per
// channel, and a station's own moves at most once in LISTE_WIEDERHOLEN_S: a station hopping
// between channels cannot make lists for hundreds of members out of every keepalive.
inline constexpr double LISTE_AENDERUNG_ABSTAND_S = 5.0;
// A station joining a channel gets that channel's list at once, at most once in this time.
inline constexpr double EIGENE_LISTE_ABSTAND_S = 1.0;
// A transmission holds its channel until its end flag, this long without its packets, ...
inline constexpr double SPRECHER_STILL_S = 0.5;
// ... or until its station has held the channel this long (transmissions closer together
// than HALT_LUECKE_S count as one hold) ...
inline constexpr double SPRECHER_MAX_S = 600.0;
// ... after which that station may not take a channel for this long.
inline constexpr double SPRECHER_SPERRE_S = 10.0;
// A transmission from the same address within this time of its last continues the hold: longer
// than the SPRECHER_STILL_S it takes a silent holder to free the channel, so a second port of
// the same address that waits for that does not start a fresh hold.
inline constexpr double HALT_LUECKE_S = 2.0 * SPRECHER_STILL_S;
// One busy notice per station at most this often.
inline constexpr double BESETZT_ABSTAND_S = 1.0;
// A list datagram never exceeds what a station reads of one datagram.
inline constexpr std::size_t LISTE_MAX_BYTE = 2048;
// Datagrams above this are not of the protocol (a station reads no more).
inline constexpr std::size_t DATAGRAMM_MAX_BYTE = 2048;

// Per source address and port: a station sends about 17 voice packets a second while it talks
// and a keepalive every 5 s; the bucket allows three times that, and a burst of 3 s of voice.
inline constexpr double QUELLE_PAKETE_JE_S = 50.0;
inline constexpr double QUELLE_STOSS_PAKETE = 50.0;
// Bounds on what hostile senders can make the reflector keep.
inline constexpr std::size_t STATIONEN_MAX = 10000;
inline constexpr std::size_t STATIONEN_JE_ADRESSE = 8;
inline constexpr std::size_t KANAL_MAX = 500;
inline constexpr std::size_t ECHO_PLAETZE = 32;
// Holds of IPv4 address and channel kept at once (each ends SPRECHER_SPERRE_S after its last
// voice at most); a new hold beyond them is refused.
inline constexpr std::size_t HALTE_MAX = 2 * STATIONEN_MAX;
// When the table is full, a newcomer takes the place of the station heard least recently if
// that one has been silent longer than a station that keeps its keepalive interval of 5 s
// ever is; one that has sent voice after two missed keepalives.
inline constexpr double ERSETZBAR_NACH_S = 6.0;
inline constexpr double ERSETZBAR_SPRECHER_NACH_S = 12.0;
// Source addresses can be forged: until a station has shown that it receives at its address
// (a keepalive this long after its sign-on, so across a keepalive interval), the reflector
// sends it at most this multiple of the bytes that came from it. A loopback address counts as
// shown at once: no datagram from outside the machine may carry one.
inline constexpr double BESTAETIGT_NACH_S = 4.0;
inline constexpr std::uint64_t UNBESTAETIGT_FAKTOR = 3;
// The output budget: as many datagrams a second as the whole table may send, of this mean
// size (a PCM16 voice packet is 988 bytes); a burst of this share of a second.
inline constexpr double AUSGANG_MITTEL_BYTE = 1000.0;
inline constexpr double AUSGANG_STOSS_S = 0.25;
// Datagrams that do not parse or come from no signed-on station are charged per IPv4
// address to one of this many buckets, so they cannot eat a station's own budget.
// The buckets are picked by a keyed hash, so nobody can choose an address that shares a
// bucket with a given one.
inline constexpr std::size_t FREMD_EIMER = 4096;
// A sign-on that finds its address's bucket empty still passes on a second bucket of its own
// (another key), unless that address has spent it too: a sign-on from an address with no bad
// history gets through, whoever shares its first bucket.
inline constexpr double ANMELDUNG_JE_S = 1.0;
inline constexpr double ANMELDUNG_STOSS = 5.0;
// Operator lines about one station: a burst of this many, then one in this time.
inline constexpr double ZEILEN_STOSS = 5.0;
inline constexpr double ZEILE_ABSTAND_S = 5.0;
// Lines of the whole reflector at most this many a second.
inline constexpr double ZEILEN_JE_S = 100.0;
// Refusals, replacements and drops are counted and reported at most this often.
inline constexpr double BERICHT_S = 10.0;

struct Einstellungen {
    std::optional<int> echo_kanal = ECHO_KANAL_VORGABE;  // none: no echo channel
    std::string echo_ruf{ECHO_RUF_VORGABE};
    double pakete_je_s = QUELLE_PAKETE_JE_S;  // 0: no limit, no output budget either
    double stoss_pakete = QUELLE_STOSS_PAKETE;
    std::size_t stationen_max = STATIONEN_MAX;
    std::size_t stationen_je_adresse = STATIONEN_JE_ADRESSE;
    std::size_t kanal_max = KANAL_MAX;
};

// Datagrams and bytes a second the reflector sends at most, from the per-source limit and the
// table size; none when there is no per-source limit.
struct AusgangsGrenze {
    double pakete_je_s;
    double byte_je_s;
};
std::optional<AusgangsGrenze> ausgangs_grenze(const Einstellungen& e);

// One line for the operator per sign-on, channel move, sign-off and finished transmission,
// and a report of refusals and drops.
using Protokoll = std::function<void(const std::string&)>;

// Display name of a codec id, as the stations name their codecs.
std::string codec_name(int kennung);

// Whether a datagram from this source can be from a station at all: not port 0, nor an
// unspecified, broadcast, multicast or reserved address.
bool moegliche_quelle(Adresse a);

// A token bucket: `stoss` units at once, refilled at `je_s` units a second.
struct Bremse {
    double vorrat = -1.0;  // below 0: not yet used, starts full
    double zuletzt = 0.0;
    bool nehmen(double jetzt, double je_s, double stoss, double menge = 1.0);
};

// What was refused or dropped since the last report.
struct Zaehler {
    std::uint64_t adresse_voll = 0;    // sign-ons over the per-address limit
    std::uint64_t tabelle_voll = 0;    // sign-ons refused, the table full of talkers
    std::uint64_t ersetzt = 0;         // stations replaced by a newcomer, the table full
    std::uint64_t kanal_voll = 0;      // sign-ons and moves onto a full channel
    std::uint64_t unmoeglich = 0;      // datagrams from impossible sources
    std::uint64_t fremd_gebremst = 0;  // junk and unknown sources over their address's budget
    std::uint64_t falscher_ruf = 0;    // voice under another callsign or kind than the sign-on
    std::uint64_t unbestaetigt = 0;    // datagrams held back from addresses not yet confirmed
    std::uint64_t ausgang_pakete = 0;  // datagrams over the output budget
    std::uint64_t ausgang_byte = 0;
    std::uint64_t netz_rein = 0;  // messages of the net dropped on arrival (queue, rate, origin)
    std::uint64_t netz_raus = 0;  // messages to the net dropped (queue full, link down)
    std::uint64_t zeilen = 0;     // operator lines held back
    bool operator==(const Zaehler&) const = default;
};

// The relay itself, without a socket: it takes datagrams with their source and the time,
// and puts what is to be sent into an Ausgang. Single-threaded; the event loop owns it.
class Reflektor {
public:
    explicit Reflektor(Einstellungen e = {}, Protokoll protokoll = {});

    // The reflector's own addresses and port: a datagram claiming to come from one of them is
    // forged, and a station signed on under it would have the reflector send to itself.
    void eigene_adressen(std::vector<Adresse> eigene) { eigene_ = std::move(eigene); }
    // The broadcast addresses of the machine's networks: never a station's source, on any port.
    void rundruf_adressen(std::vector<std::uint32_t> rundrufe) { rundrufe_ = std::move(rundrufe); }

    void empfangen(Adresse von, netz::ByteSicht roh, double jetzt, Ausgang& aus);
    // Timers (silence, time limit, sign-off, lists, echo playback); call at least every 10 ms.
    void takt(double jetzt, Ausgang& aus);

    // Joins a net of reflectors: accepted local voice and the local rosters go to `bruecke`
    // (which must outlive this object), and fern takes what the others send. Start times of
    // transmissions are read off `wanduhr`.
    void verbinden(Bruecke* bruecke, Wanduhr wanduhr = wanduhr_system);
    // A message from another reflector of the net.
    void fern(const FernNachricht& n, double jetzt, Ausgang& aus);
    // The link to the net came or went: one line each way; when it comes, the rosters go out.
    void verbindung(Eingang::Zustand zustand, const std::string& text, double jetzt);
    // A clean stop: every channel's roster goes out empty, so the others drop ours at once.
    void abschied();
    // The link's drop counters since start; the growth goes into the next report.
    void netz_verworfen(std::uint64_t rein, std::uint64_t raus);

    std::size_t stationen() const { return stationen_.size(); }
    const Einstellungen& einstellungen() const { return einst_; }
    // Counted since the last report (the report line clears them).
    const Zaehler& zaehler() const { return zaehler_; }

    // For the web page and the metrics: the counters, and a number that changes whenever
    // what lage_fuellen shows has changed (stations, talkers, last heard).
    const Verkehr& verkehr() const { return verkehr_; }
    std::uint64_t stand() const { return stand_; }
    void lage_fuellen(Lage& lage) const;
    std::size_t sprechende_kanaele() const;
    std::size_t echo_belegt() const { return echos_.size(); }

private:
    struct Station {
        Adresse adresse = 0;
        std::string ruf;        // as it came
        std::string ruf_liste;  // printable ASCII without separators, for the lists
        std::string ruf_zeile;  // without control characters, for the operator's lines
        std::string info;       // client information, the same way, bounded
        netz::Art art = 0;
        int kanal = 0;
        double seit = 0.0;  // on its channel since
        double zuletzt = 0.0;
        double angemeldet = 0.0;
        double besetzt_gemeldet = -1e300;
        double eigene_liste = -1e300;      // when it last got a list of its own on joining
        double liste_ausgeloest = -1e300;  // when its move last sent a channel's list
        bool sprach = false;               // it has sent voice that was relayed or recorded
        // Whether it has shown that it receives at its address; until then what is sent to it
        // is bounded by what came from it.
        bool bestaetigt = false;
        bool liste_offen = false;  // its list on joining waits for that
        std::uint64_t rein_byte = 0;
        std::uint64_t raus_byte = 0;
        Bremse bremse;
        Bremse zeilen;
        std::list<Adresse>::iterator alter;
        // A stream that ended by its end flag takes no channel again; a recorded echo stream
        // is not recorded twice.
        std::uint32_t beendeter_strom = 0;
        std::uint32_t echo_strom = 0;
        // The stream last heard from the station and its start on the wall clock, by which
        // it competes with the other reflectors' talkers; and a stream that lost to an
        // earlier start elsewhere, which takes no channel again.
        std::uint32_t rang_strom = 0;
        std::int64_t rang_beginn_ms = 0;
        std::uint32_t verdraengter_strom = 0;
    };

    struct Durchgang {
        Adresse von = 0;
        std::uint32_t strom_id = 0;
        double beginn = 0.0;  // of its station's hold
        double letztes = 0.0;
        int codec = 0;
        std::size_t rahmen = 0;
        std::string ruf;        // for the operator's line
        std::string ruf_liste;  // for busy notices
        bool fern = false;      // from another reflector of the net
        std::string herkunft;   // that reflector's name
        std::int64_t beginn_ms = 0;
    };

    // Streams of other reflectors that lost, ended or ran out here: their stragglers are dropped.
    struct Vorbei {
        std::string herkunft;
        std::uint32_t strom_id = 0;
    };

    // The hold, per IPv4 address and channel (a new port or callsign does not start a fresh
    // one): since when it holds the channel (transmissions with short gaps counted as one),
    // when it last held it, and until when it may not take it again.
    struct Halt {
        double beginn = 0.0;
        double ende = -1e300;
        double gesperrt_bis = -1e300;
    };

    struct Kanal {
        std::vector<Adresse> mitglieder;  // in order of sign-on
        std::size_t unbestaetigt = 0;     // members that have not yet shown they receive
        bool liste_alt = true;            // membership or a name changed since it was built
        bool aenderung = false;           // a join or leave waits to be sent
        double aenderung_frei = -1e300;   // the next join/leave list goes no earlier
        double naechste_liste = 0.0;
        netz::Bytes liste;  // the list datagram as last built
        std::optional<Durchgang> sprecher;
        std::string eigene_liste;  // the local roster as last given to the net
        std::string lokal;         // the local roster as last built
        // Subscribed in the net; a channel that empties keeps it LISTE_AENDERUNG_ABSTAND_S, so
        // a station hopping in and out does not subscribe and publish with every keepalive.
        bool abonniert = false;
        double leer_seit = 0.0;
        std::array<Vorbei, 8> vorbei{};
        std::size_t vorbei_stelle = 0;
    };

    void _leben(Adresse von, const netz::Kopf& k, double jetzt, Ausgang& aus);
    // Whether a newcomer from `von` may sign on; makes room by the rules for a full table.
    bool _platz_fuer(Adresse von, const netz::Kopf& k, double jetzt);
    void _sprache(Station& s, const netz::Kopf& k, netz::ByteSicht roh, double jetzt, Ausgang& aus);
    void _echo(Station& s, const netz::Kopf& k, std::size_t stueck_byte, std::size_t rahmen,
               double jetzt, Ausgang& aus);
    void _echo_zeile(Station& s, const Echo& e, double jetzt);
    void _besetzt(Station& s, const std::string& sprecher_ruf, double jetzt, Ausgang& aus);
    void _freigeben(Kanal& kanal, int nummer, std::string_view grund, double jetzt);
    // Ends the channel's hold when its silence or its time limit is over.
    void _ablaufen(Kanal& kanal, int nummer, double jetzt);
    // A join or leave marks the channel's list as changed; with `liste` its list also goes out
    // at the next step that LISTE_AENDERUNG_ABSTAND_S allows, else with the regular one.
    void _beitreten(Station& s, int kanal, double jetzt, Ausgang& aus, bool liste);
    void _verlassen(Station& s, double jetzt, bool liste);
    void _liste_aendern(int nummer, bool senden);
    void _abmelden(Adresse a, const std::string& grund, double jetzt);
    void _liste_bauen(Kanal& kanal, int nummer);
    void _liste_senden(Kanal& kanal, int nummer, double jetzt, Ausgang& aus);
    void _pruefen(double jetzt, Ausgang& aus);
    void _echos(double jetzt, Ausgang& aus);
    void _berichten(double jetzt);
    // Every datagram of the relay leaves through here, charged to the output budget.
    bool _raus(Adresse ziel, Ausgang::Stueck stueck, double jetzt, Ausgang& aus);
    // To a station: also within what an address not yet confirmed may get.
    bool _raus(Station& s, Ausgang::Stueck stueck, double jetzt, Ausgang& aus);
    bool _raus(Station& s, netz::ByteSicht daten, double jetzt, Ausgang& aus);
    // To every member of a channel but `ausser`.
    void _an_alle(Kanal& c, Ausgang::Stueck stueck, double jetzt, Ausgang& aus, Adresse ausser = 0);
    void _bestaetigen(Station& s);
    static std::uint64_t _halt_schluessel(Adresse a, int kanal) {
        return (static_cast<std::uint64_t>(ipv4_von(a)) << 8) | static_cast<std::uint64_t>(kanal);
    }
    // A line for the operator, within the station's and the reflector's line budgets.
    void _zeile(const std::string& text, double jetzt, Station* s = nullptr);
    void _fern_sprache(Kanal& kanal, const FernNachricht& n, double jetzt, Ausgang& aus);
    Rang _rang(const Durchgang& d) const;
    // The holder of the channel gives way to a stream that goes before it.
    void _verdraengen(Kanal& kanal, int nummer, const std::string& sieger_ruf, double jetzt,
                      Ausgang& aus);
    void _vorbei_merken(Kanal& kanal, const std::string& herkunft, std::uint32_t strom_id);
    bool _ist_vorbei(const Kanal& kanal, const std::string& herkunft, std::uint32_t strom_id) const;
    bool _im_netz(int kanal) const { return bruecke_ != nullptr && !_ist_echo(kanal); }
    bool _ist_echo(int kanal) const { return einst_.echo_kanal && *einst_.echo_kanal == kanal; }
    Bremse& _fremd(Adresse von);
    Bremse& _anmeldung(Adresse von);

    Einstellungen einst_;
    Protokoll protokoll_;
    std::optional<AusgangsGrenze> grenze_;
    std::vector<Adresse> eigene_;
    std::vector<std::uint32_t> rundrufe_;
    std::unordered_map<Adresse, Station, Streuung> stationen_;
    // The stations of each IPv4 address.
    std::unordered_map<std::uint32_t, std::vector<Adresse>, Streuung> je_adresse_;
    std::list<Adresse> nach_alter_;  // least recently heard first: keepalive times only rise
    std::array<Kanal, KANAELE> kanaele_;
    std::vector<int> neue_listen_;  // channels whose join/leave list may be due
    double naechste_pruefung_ = 0.0;
    std::unordered_map<Adresse, Echo, Streuung> echos_;
    std::vector<Bremse> fremd_;
    std::vector<Bremse> anmeldung_;
    // When an IPv4 address (by keyed bucket) last got a list of its own on joining, whatever
    // its ports.
    std::vector<double> eigene_liste_je_ip_;
    std::unordered_map<std::uint64_t, Halt, Streuung> halte_;
    Bremse ausgang_pakete_;
    Bremse ausgang_byte_;
    Bremse zeilen_;
    Zaehler zaehler_;
    double naechster_bericht_ = -1.0;
    std::mt19937 zufall_;
    Verkehr verkehr_;
    std::uint64_t stand_ = 0;
    Zuletzt zuletzt_;

    Bruecke* bruecke_ = nullptr;
    Wanduhr wanduhr_;
    FernListen fern_listen_;
    double naechstes_ablaufen_ = 0.0;
    double naechstes_fern_ablaufen_ = 0.0;
    std::optional<Eingang::Zustand> verbindung_;
    std::uint64_t netz_rein_bisher_ = 0;
    std::uint64_t netz_raus_bisher_ = 0;
};

}  // namespace tolven::reflektor
