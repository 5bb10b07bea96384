#pragma once

#include "netz/paket.hpp"
#include "netz/sockel.hpp"
#include "netz/zitterpuffer.hpp"
#include "gemein/uhr.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace tolven::netz {

inline constexpr double LEBEN_S = 5.0;
inline constexpr double DURCHGANG_MAX_S = 600.0;
inline constexpr double EMPFANG_WARTEN_S = 0.2;
inline constexpr std::size_t EMPFANG_PUFFER_BYTE = 2048;
// Without a single datagram from the reflector for this long, it counts as not answering. Our
// reflector sends every station its list at least every 10 s, so two lists in a row are lost.
inline constexpr double ANTWORT_FRIST_S = 25.0;
// Socket receive buffer asked of the system: a few hundred milliseconds of a busy channel, so a
// receive thread kept off the processor for a while loses nothing.
inline constexpr int SOCKET_PUFFER_BYTE = 1 << 20;

// The station's side of one reflector connection: signs on and keeps signed on, sends one
// transmission at a time, and takes in the transmissions of others through its jitter buffer.
//
// Threads: its own receive and keepalive threads; the caller's send thread (transmit calls, which
// the caller serialises), receive thread (abholen, ende_abholen) and window thread (the rest).
class Knoten {
public:
    Knoten(std::string server, std::uint16_t port, std::string_view ruf, int kanal = 0,
           int codec_kennung = 0, std::size_t nutzlast_laenge = 320, Art art = ART_REPEATER,
           std::string_view zusatz = {}, Uhr uhr = monoton_s);
    ~Knoten();
    Knoten(const Knoten&) = delete;
    Knoten& operator=(const Knoten&) = delete;

    // Returns at once; no keepalive leaves after it. The destructor waits for both threads.
    void schliessen();
    bool laeuft() const { return lauf_.load(); }

    void durchgang_beginnen();
    void sprechen(ByteSicht haeppchen);
    void durchgang_beenden();
    bool zeit_abgelaufen() const;

    std::optional<Bytes> abholen();
    std::optional<EndeArt> ende_abholen();
    std::optional<Durchgangsende> bericht_abholen();
    std::size_t wartet() const;
    std::optional<std::string> spricht_jemand() const;
    bool sprecher_wechsel() const;
    int empfang_codec() const { return empfang_.empfang_codec(); }
    std::uint64_t verloren() const { return empfang_.verloren(); }
    std::uint64_t verschleiert() const { return empfang_.verschleiert(); }
    std::uint64_t uebersprungen() const { return empfang_.uebersprungen(); }

    // The callsigns of the reflector's last list with their kinds, replaced whole.
    std::shared_ptr<const Teilnehmerliste> teilnehmer() const;
    bool besetzt() const { return besetzt_.load(); }
    // False once ANTWORT_FRIST_S have passed since construction or since the reflector's last
    // datagram; the participant list is emptied then. True again with the next datagram.
    bool antwortet() const;
    // False until the first datagram from the reflector has come: a reflector that answers a
    // sign-on does so at once, so this lasts while it is not there (or not yet).
    bool hat_geantwortet() const { return hat_geantwortet_.load(); }
    // Why the reflector's host name does not resolve, in the resolver's words; empty once it
    // resolved, and for a dotted address.
    std::string aufloese_fehler() const;
    void besetzt_loeschen() { besetzt_.store(false); }

    int kanal() const { return kanal_.load(); }
    // Moves to another channel and tells the reflector at once with a keepalive without
    // client information; the scheduled keepalives carry the new channel from now on.
    void kanal_wechseln(int kanal);
    int codec_kennung() const { return codec_kennung_.load(); }
    std::size_t nutzlast_laenge() const { return nutzlast_laenge_.load(); }
    // Only between transmissions: the next one and every keepalive carry the new codec.
    void codec_setzen(int kennung, std::size_t nutzlast_laenge);

    const std::string& ruf() const { return ruf_; }
    Art art() const { return art_; }

private:
    void _empfangen();
    void _leben();
    void _sprache(const Kopf& k);
    void _durchgang_pruefen();
    void _liste_lesen(ByteSicht nutzlast);
    void _paket_los(int flags);
    void _lebenszeichen(ByteSicht zusatz);
    void _senden(ByteSicht paket);
    void _ziel_aufloesen();
    void _stille_pruefen();

    const std::string server_;
    const std::uint16_t port_;
    const std::string ruf_;
    const Art art_;
    const Bytes zusatz_;
    const Uhr uhr_;
    Sockel sock_;

    // IPv4 address and port of the reflector packed, 0 until the name resolved.
    std::atomic<GepackteAdresse> ziel_{0};

    std::atomic<int> kanal_;
    std::atomic<int> codec_kennung_;
    std::atomic<std::size_t> nutzlast_laenge_;
    std::atomic<bool> besetzt_{false};
    // A lock of its own, held only to swap or copy the pointer: libstdc++ 12's atomic
    // shared_ptr is not understood by the thread sanitizer.
    mutable std::mutex liste_schloss_;
    std::shared_ptr<const Teilnehmerliste> teilnehmer_;
    std::atomic<bool> lauf_{true};
    // When the reflector last sent anything, on the node's clock.
    std::atomic<double> letzte_antwort_;
    std::atomic<bool> hat_geantwortet_{false};
    mutable std::mutex fehler_schloss_;
    std::string aufloese_fehler_;

    // Transmit state: the caller serialises the transmit calls; zeit_abgelaufen reads the atomics.
    std::atomic<std::uint32_t> strom_id_{0};
    std::atomic<double> sende_beginn_{0.0};
    std::uint16_t folge_ = 0;
    Bytes sammler_;
    int sammler_zahl_ = 0;
    std::mt19937 zufall_;

    mutable std::mutex schloss_;
    Zitterpuffer empfang_;

    // Lets schliessen wake the keepalive thread and keeps it from sending once lauf_ is false.
    std::mutex leben_schloss_;
    std::condition_variable leben_wecker_;

    std::thread faden_;
    std::thread leben_faden_;
};

}  // namespace tolven::netz
