#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netz/knoten.hpp"
#include "sprechstelle/piep.hpp"
#include "sprechstelle/geraete.hpp"
#include "sprechstelle/ton.hpp"
#include "stimme/codec.hpp"

namespace tolven::sprechstelle {

// How long trennen waits for each audio thread before leaving it to end on its own.
inline constexpr double FADEN_WARTEN_S = 1.5;
// Ended incoming transmissions kept for a holder that asks for them; older ones make room.
inline constexpr std::size_t ENDEN_MERKEN = 32;

// A value that one thread replaces whole while others read it; the lock is held
// only for the copy, never across work.
template <class T>
class Geteilt {
public:
    Geteilt() = default;
    explicit Geteilt(T anfang) : wert_(std::move(anfang)) {}

    T lesen() const {
        std::lock_guard<std::mutex> lk(m_);
        return wert_;
    }
    void setzen(T neu) {
        std::lock_guard<std::mutex> lk(m_);
        wert_ = std::move(neu);
    }
    void leeren() { setzen(T{}); }
    // The value, leaving the empty one in its place.
    T nehmen() {
        std::lock_guard<std::mutex> lk(m_);
        return std::exchange(wert_, T{});
    }

private:
    mutable std::mutex m_;
    T wert_{};
};

using CodecZeiger = std::shared_ptr<stimme::Codec>;

// One decoder per codec id for the whole connection. The receive thread and the
// snapshot both fill it; an entry once stored is never replaced, so two threads
// building the same id at once keep the first.
class Dekoder {
public:
    CodecZeiger holen(int kennung) const;
    CodecZeiger eintragen(int kennung, CodecZeiger neu);
    void leeren();
    std::map<int, CodecZeiger> kopie() const;

private:
    mutable std::mutex m_;
    std::map<int, CodecZeiger> tafel_;
};

// The state snapshot, member for member in the order the window and the headless
// program read it. Text from the network (speaker, participants) is cleaned of control
// characters here, once, so every view shows it as it is.
struct Zustand {
    bool verbunden = false;
    bool sende = false;
    std::optional<std::string> sprecher;
    std::vector<std::pair<std::string, std::string>> teilnehmer;  // callsign, kind name
    int kanal = 0;
    std::size_t puffer = 0;
    double pegel_ein = 0.0;
    double pegel_aus = 0.0;
    double sendedauer = 0.0;
    std::uint64_t verloren = 0;
    std::uint64_t verschleiert = 0;
    std::uint64_t uebersprungen = 0;
    std::uint64_t verworfen = 0;
    std::string codec;
    std::string empfang_codec;
    std::string hinweis;
    std::string tonfehler;
    // Connected, and nothing has come from the reflector for netz::ANTWORT_FRIST_S.
    bool keine_antwort = false;
    // Connected, nothing has come from the reflector yet, and its time is not up.
    bool wartet_auf_reflektor = false;
    // Why the reflector's name does not resolve; empty when it did or while disconnected.
    std::string reflektor_fehler;
};

// An incoming transmission that has ended: who spoke, in which codec (its display name), for
// how long, and how it ended ("sauber" or "abriss"). The callsign is cleaned like Zustand's.
struct Empfangsende {
    std::string ruf;
    std::string codec;
    double dauer_s = 0.0;
    std::string art;
};

// The devices verbinden opens by name, or the silent dummies.
std::shared_ptr<Tonquelle> mikrofon_oeffnen(const std::string& geraet, bool attrappe);
std::shared_ptr<Tonsenke> lautsprecher_oeffnen(const std::string& geraet, bool attrappe);

// How verbinden opens its devices; tests hand in their own.
struct Geraetebau {
    std::function<std::shared_ptr<Tonquelle>(const std::string& geraet, bool attrappe)> mikrofon =
        mikrofon_oeffnen;
    std::function<std::shared_ptr<Tonsenke>(const std::string& geraet, bool attrappe)>
        lautsprecher = lautsprecher_oeffnen;
};

namespace detail {
struct Innen;
}

class Sprechstelle {
public:
    explicit Sprechstelle(Uhr uhr = monoton_s, Geraetebau geraetebau = {});
    ~Sprechstelle();
    Sprechstelle(const Sprechstelle&) = delete;
    Sprechstelle& operator=(const Sprechstelle&) = delete;

    bool verbunden() const;
    void verbinden(const std::string& server, int port, const std::string& ruf, int kanal,
                   const std::string& codec_name, const std::string& mikrofon = "default",
                   const std::string& lautsprecher = "default", bool attrappe = false,
                   const stimme::Bytes& klient_info = {});
    void trennen() noexcept;
    void taste(bool an);
    void kanal_setzen(int nr);
    void codec_wechseln(const std::string& name);
    Zustand zustand();

    // The notice and the audio-failure text, taken and cleared in one step, so that a text the
    // threads write meanwhile is kept for the next call rather than cleared unseen.
    std::string hinweis_abholen();
    std::string tonfehler_abholen();
    // The incoming transmissions that ended since the last call, oldest first; at most
    // ENDEN_MERKEN of them.
    std::vector<Empfangsende> enden_abholen();

    // The beep settings for the next end of an incoming transmission; replaced whole.
    void piep_setzen(const PiepEinst& einst);

private:
    // Tests and measurements reach the fields below through this, holders never.
    friend struct detail::Innen;

    void _senden(std::uint64_t nummer);
    void _empfangen(std::uint64_t nummer);
    CodecZeiger _dekoder(int kennung);
    std::string _codec_name(int kennung);
    void _ton_abbauen() noexcept;
    bool _laeuft(std::uint64_t nummer) const;
    void _faden_starten(void (Sprechstelle::*koerper)(std::uint64_t), std::uint64_t nummer);

    Geteilt<std::shared_ptr<netz::Knoten>> kn_;
    CodecZeiger codec_;
    Dekoder dekoder_;
    Geteilt<std::shared_ptr<Tonquelle>> aufnahme_;
    Geteilt<std::shared_ptr<Tonsenke>> wiedergabe_;

    struct Faden {
        std::thread faden;
        std::future<void> fertig;
    };
    std::vector<Faden> faeden_;

    std::atomic<bool> lauf_{false};
    std::atomic<bool> sende_{false};
    std::atomic<double> sende_seit_{0.0};
    std::atomic<double> pegel_ein_{0.0};
    std::atomic<double> pegel_aus_{0.0};
    Geteilt<std::string> hinweis_;
    Geteilt<std::string> tonfehler_;
    mutable std::mutex enden_schloss_;
    std::deque<Empfangsende> enden_;
    Geteilt<PiepEinst> piep_einst_{PIEP_VORGABEN};

    // Not re-entrant on purpose: the transmitting flag, the node's transmission and
    // the sending codec change together under it, and nothing under it calls taste.
    std::mutex schloss_;

    // The clock of sende_seit and of the node's time limit.
    Uhr uhr_;

    // Whether trennen waits for the audio threads before it closes the devices (PortAudio)
    // or closes them first to free a blocked read (ALSA tools); the backend's choice, which
    // tests of the other platform's order may change before verbinden.
    bool erst_warten_ = ERST_WARTEN;

    std::deque<Bytes> piep_rest_;
    Geraetebau geraetebau_;

    // The sending codec doubles as the decoder of its own id; at the moment the key
    // goes down one frame may still be decoding while the first one is encoded.
    std::mutex wandler_schloss_;

    // Each connection has its own number, so a thread left over from an earlier one
    // never picks up the devices of the next.
    std::atomic<std::uint64_t> verbindung_{0};

    // Threads that outlived their wait in trennen. They still use this engine's
    // fields, so the engine joins them before it goes away.
    std::vector<Faden> nachzuegler_;
    void _nachzuegler_ernten(bool alle) noexcept;
};

}  // namespace tolven::sprechstelle
