#pragma once

#include "netz/paket.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolven::netz {

inline constexpr std::size_t VORHALT_RAHMEN = 4;
inline constexpr std::size_t MAX_PUFFER_RAHMEN = 10;
// The most the buffer ever holds, whatever arrives: the backlog limit and two packets of jitter.
inline constexpr std::size_t PUFFER_GRENZE_RAHMEN = MAX_PUFFER_RAHMEN + 2 * RAHMEN_JE_PAKET;
inline constexpr double DURCHGANG_STILL_S = 0.2;
// One frame of voice, 20 ms.
inline constexpr double RAHMEN_DAUER_S = 0.020;
// Ended streams remembered so that their late or repeated packets start no phantom transmission.
inline constexpr std::size_t BEENDETE_MERKEN = 16;

// How an incoming transmission ended: its end flag came, or it broke off into silence.
enum class EndeArt { sauber, abriss };

// "sauber" or "abriss", the names the roger beep is chosen by.
std::string_view ende_text(EndeArt art);

// What is told of an incoming transmission when it ends: how, who spoke, in which codec, and
// how long, counted in frames by the packets' sequence numbers.
struct Durchgangsende {
    EndeArt art = EndeArt::sauber;
    std::string ruf;
    int codec = 0;
    double dauer_s = 0.0;
};

// Receive side of one node: files the pieces of incoming voice packets under their frame
// numbers and hands them out one per 20 ms frame. Not locked itself; `Knoten` holds its lock
// around every call. The counters and the codec id may be read from other threads.
//
// Everything here comes from the network, so every part of it is bounded: at most
// PUFFER_GRENZE_RAHMEN pieces, one running transmission, BEENDETE_MERKEN ended streams.
class Zitterpuffer {
public:
    explicit Zitterpuffer(int eigener_codec = 0) : empfang_codec_(eigener_codec) {}

    // Files one voice packet that arrived at `jetzt` (seconds, monotonic).
    void sprache(const Kopf& k, double jetzt);
    // End check: after every accepted packet and on every receive time-out.
    void durchgang_pruefen(double jetzt);

    std::optional<Bytes> abholen(double jetzt);
    std::optional<EndeArt> ende_abholen();
    // The same end, with who spoke and for how long; either call takes it.
    std::optional<Durchgangsende> bericht_abholen();

    std::size_t wartet() const { return laufend_ ? laufend_->puffer.size() : 0; }
    std::optional<std::string> spricht_jemand() const;
    bool sprecher_wechsel() const { return wechsel_; }

    int empfang_codec() const { return empfang_codec_.load(std::memory_order_relaxed); }
    std::uint64_t verloren() const { return verloren_.load(std::memory_order_relaxed); }
    std::uint64_t verschleiert() const { return verschleiert_.load(std::memory_order_relaxed); }
    std::uint64_t uebersprungen() const { return uebersprungen_.load(std::memory_order_relaxed); }

private:
    // The incoming transmission being received. Frame numbers are sequence number x 3 + index,
    // the 16-bit sequence number unwrapped against the highest one so far.
    struct Durchgang {
        std::uint32_t strom_id = 0;
        std::string ruf;
        std::map<std::int64_t, Bytes> puffer;
        // The next frame to hand out; before playing starts, the lowest that may be filed.
        std::int64_t naechster = 0;
        bool spielt = false;
        std::optional<Bytes> letztes_haeppchen;
        // Once the end flag has come: the frame number after the end packet's last piece.
        std::optional<std::int64_t> ende_bei;
        std::int64_t letzte_folge = 0;
        // Arrival of the latest packet; long past once the end flag has come.
        double letztes_paket = 0.0;
    };

    // What is kept of a stream once its transmission has ended.
    struct Beendet {
        std::uint32_t strom_id = 0;
        std::int64_t letzte_folge = 0;
        bool mit_endflag = false;
    };

    void beginnen(const Kopf& k, std::int64_t folge, std::int64_t boden);
    void einordnen(const Kopf& k, std::int64_t folge, double jetzt);
    void ueberspringen(std::int64_t ziel);
    void beenden();
    const Beendet* beendet(std::uint32_t strom_id) const;

    std::optional<Durchgang> laufend_;
    std::array<std::optional<Beendet>, BEENDETE_MERKEN> beendete_{};
    std::size_t beendete_pos_ = 0;
    std::optional<Durchgangsende> ende_;
    std::string sprecher_zuletzt_;
    bool wechsel_ = false;

    std::atomic<int> empfang_codec_;
    std::atomic<std::uint64_t> verloren_{0};
    std::atomic<std::uint64_t> verschleiert_{0};
    std::atomic<std::uint64_t> uebersprungen_{0};
};

}  // namespace tolven::netz
