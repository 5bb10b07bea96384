#pragma once

#include "netz/paket.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolven::netz {

inline constexpr std::size_t VORHALT_RAHMEN = 4;
inline constexpr std::size_t MAX_PUFFER_RAHMEN = 10;
inline constexpr double DURCHGANG_STILL_S = 0.2;

// How an incoming transmission ended: its end flag came, or it broke off into silence.
enum class EndeArt { sauber, abriss };

// "sauber" or "abriss", the names the roger beep is chosen by.
std::string_view ende_text(EndeArt art);

// Receive side of one node: files the pieces of incoming voice packets under their frame
// numbers and hands them out one per 20 ms frame. Not locked itself; `Knoten` holds its lock
// around every call. The counters and the codec id may be read from other threads.
class Zitterpuffer {
public:
    explicit Zitterpuffer(int eigener_codec = 0) : empfang_codec_(eigener_codec) {}

    // Files one voice packet that arrived at `jetzt` (seconds, monotonic).
    void sprache(const Kopf& k, double jetzt);
    // End check: after every accepted packet and on every receive time-out.
    void durchgang_pruefen(double jetzt);

    std::optional<Bytes> abholen(double jetzt);
    std::optional<EndeArt> ende_abholen();

    std::size_t wartet() const { return puffer_.size(); }
    std::optional<std::string> spricht_jemand() const { return sprecher_; }
    bool sprecher_wechsel() const { return wechsel_; }

    int empfang_codec() const { return empfang_codec_.load(std::memory_order_relaxed); }
    std::uint64_t verloren() const { return verloren_.load(std::memory_order_relaxed); }
    std::uint64_t verschleiert() const { return verschleiert_.load(std::memory_order_relaxed); }
    std::uint64_t uebersprungen() const { return uebersprungen_.load(std::memory_order_relaxed); }

private:
    std::int64_t folge_entfalten(std::uint16_t folge) const;

    // Frame numbers are sequence number x 3 + index, with the 16-bit sequence number unwrapped
    // against the transmission's latest packet, so a wrap past 65535 keeps counting upwards.
    std::map<std::int64_t, Bytes> puffer_;
    std::int64_t naechster_ = 0;
    bool spielt_ = false;
    std::optional<Bytes> letztes_haeppchen_;
    bool strom_ende_ = false;
    std::optional<EndeArt> ende_art_;
    std::optional<std::string> sprecher_;
    std::string sprecher_zuletzt_;
    bool wechsel_ = false;
    std::optional<std::uint32_t> empfang_strom_;
    double empfang_letztes_ = 0.0;
    std::int64_t letzte_folge_ = 0;
    // Frames below this are not filed: set when a transmission that broke off into silence
    // goes on after all, so that what was already passed over is not played twice.
    std::int64_t boden_ = 0;

    // The transmission that ended last, so that its stragglers do not start a phantom one.
    struct Vorgaenger {
        std::uint32_t strom_id;
        bool fortsetzbar;  // ended by silence, not by its end flag or another stream
        std::int64_t naechster;
        std::int64_t letzte_folge;
    };
    std::optional<Vorgaenger> vorgaenger_;
    void vorgaenger_setzen(const Vorgaenger& v);
    // The transmissions that ended before it: a straggler of theirs that comes after another
    // transmission, late or duplicated on its way, is dropped as well.
    static constexpr std::size_t FRUEHERE_MERKEN = 16;
    std::deque<std::uint32_t> fruehere_;

    std::atomic<int> empfang_codec_;
    std::atomic<std::uint64_t> verloren_{0};
    std::atomic<std::uint64_t> verschleiert_{0};
    std::atomic<std::uint64_t> uebersprungen_{0};
};

}  // namespace tolven::netz
