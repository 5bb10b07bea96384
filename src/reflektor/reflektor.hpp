#pragma once

#include "netz/paket.hpp"
#include "reflektor/ausgang.hpp"
#include "reflektor/echo.hpp"
#include "reflektor/lage.hpp"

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
// Every channel's list goes out again this often, so that a lost one heals.
inline constexpr double LISTE_WIEDERHOLEN_S = 10.0;
// A transmission holds its channel until its end flag, this long without its packets, ...
inline constexpr double SPRECHER_STILL_S = 0.5;
// ... or at most this long.
inline constexpr double SPRECHER_MAX_S = 600.0;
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
inline constexpr std::size_t ECHO_PLAETZE = 32;

struct Einstellungen {
    std::optional<int> echo_kanal = ECHO_KANAL_VORGABE;  // none: no echo channel
    std::string echo_ruf{ECHO_RUF_VORGABE};
    double pakete_je_s = QUELLE_PAKETE_JE_S;  // 0: no limit
    double stoss_pakete = QUELLE_STOSS_PAKETE;
    std::size_t stationen_max = STATIONEN_MAX;
};

// One line for the operator per sign-on, channel move, sign-off and finished transmission.
using Protokoll = std::function<void(const std::string&)>;

// Display name of a codec id, as the stations name their codecs.
std::string codec_name(int kennung);

// A token bucket: `stoss` packets at once, refilled at `je_s` packets a second.
struct Bremse {
    double vorrat = -1.0;  // below 0: not yet used, starts full
    double zuletzt = 0.0;
    bool nehmen(double jetzt, double je_s, double stoss);
};

// The relay itself, without a socket: it takes datagrams with their source and the time,
// and puts what is to be sent into an Ausgang. Single-threaded; the event loop owns it.
class Reflektor {
public:
    explicit Reflektor(Einstellungen e = {}, Protokoll protokoll = {});

    void empfangen(Adresse von, netz::ByteSicht roh, double jetzt, Ausgang& aus);
    // Timers (silence, time limit, sign-off, lists, echo playback); call at least every 10 ms.
    void takt(double jetzt, Ausgang& aus);

    std::size_t stationen() const { return stationen_.size(); }
    const Einstellungen& einstellungen() const { return einst_; }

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
        int art = 0;
        int kanal = 0;
        double seit = 0.0;  // on its channel since
        double zuletzt = 0.0;
        double besetzt_gemeldet = -1e300;
        Bremse bremse;
        std::list<Adresse>::iterator alter;
        // A stream that ended by its end flag takes no channel again; one cut at the time
        // limit gets busy notices; a recorded echo stream is not recorded twice.
        std::uint32_t beendeter_strom = 0;
        std::uint32_t gesperrter_strom = 0;
        std::uint32_t echo_strom = 0;
    };

    struct Durchgang {
        Adresse von = 0;
        std::uint32_t strom_id = 0;
        double beginn = 0.0;
        double letztes = 0.0;
        int codec = 0;
        std::size_t rahmen = 0;
        std::string ruf;        // for the operator's line
        std::string ruf_liste;  // for busy notices
    };

    struct Kanal {
        std::vector<Adresse> mitglieder;  // in order of sign-on
        bool liste_neu = false;           // membership or a name changed: rebuild and send now
        double naechste_liste = 0.0;
        netz::Bytes liste;  // the list datagram as last built
        std::optional<Durchgang> sprecher;
    };

    void _leben(Adresse von, const netz::Kopf& k, double jetzt);
    void _sprache(Station& s, const netz::Kopf& k, netz::ByteSicht roh, double jetzt, Ausgang& aus);
    void _echo(Station& s, const netz::Kopf& k, std::size_t stueck_byte, double jetzt,
               Ausgang& aus);
    void _echo_zeile(const Station& s, const Echo& e);
    void _besetzt(Station& s, const std::string& sprecher_ruf, double jetzt, Ausgang& aus);
    void _freigeben(Kanal& kanal, int nummer, std::string_view grund);
    // Ends the channel's hold when its silence or its time limit is over.
    void _ablaufen(Kanal& kanal, int nummer, double jetzt);
    void _beitreten(Station& s, int kanal);
    void _verlassen(Station& s);
    void _abmelden(Adresse a);
    void _liste_bauen(Kanal& kanal, int nummer);
    void _liste_faellig(int nummer);
    void _liste_senden(Kanal& kanal, double jetzt, Ausgang& aus);
    void _pruefen(double jetzt, Ausgang& aus);
    void _echos(double jetzt, Ausgang& aus);
    void _zeile(const std::string& text) const;
    bool _ist_echo(int kanal) const { return einst_.echo_kanal && *einst_.echo_kanal == kanal; }

    Einstellungen einst_;
    Protokoll protokoll_;
    std::unordered_map<Adresse, Station> stationen_;
    std::list<Adresse> nach_alter_;  // least recently heard first: keepalive times only rise
    std::array<Kanal, KANAELE> kanaele_;
    std::vector<int> neue_listen_;  // channels whose list is to be rebuilt and sent
    double naechste_pruefung_ = 0.0;
    std::unordered_map<Adresse, Echo> echos_;
    std::mt19937 zufall_;
    Verkehr verkehr_;
    std::uint64_t stand_ = 0;
    Zuletzt zuletzt_;
};

}  // namespace tolven::reflektor
