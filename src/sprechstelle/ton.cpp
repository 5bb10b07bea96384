#include "sprechstelle/ton.hpp"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <unistd.h>

namespace tolven::sprechstelle {

namespace {

// Guards the caller against a device that delivers faster than real time.
constexpr int ABRAEUMEN_MAX = 250;

void schlafen_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

}  // namespace

int Tonquelle::abraeumen(int behalten) {
    int verworfen_jetzt = 0;
    while (stau() > behalten && verworfen_jetzt < ABRAEUMEN_MAX) {
        if (!rahmen_verwerfen()) break;
        ++verworfen_jetzt;
    }
    verworfen_ += verworfen_jetzt;
    return verworfen_jetzt;
}

Takt::Takt() : Takt(monoton_s, schlafen_s) {}

Takt::Takt(Uhr uhr, Schlafen schlafen) : uhr_(std::move(uhr)), schlafen_(std::move(schlafen)) {}

void Takt::warten() {
    const double jetzt = uhr_();
    if (!faellig_) faellig_ = jetzt;
    // The next step follows from the previous due time, so the caller's own work does not add up.
    *faellig_ += SCHRITT_S;
    const double rest = *faellig_ - jetzt;
    if (rest > 0) {
        schlafen_(rest);
    } else if (rest < -NEU_ANKERN_S) {
        faellig_ = jetzt;
    }
}

TonAttrappe::TonAttrappe(std::string geraet, Takt takt)
    : name_(std::move(geraet)), takt_(std::move(takt)) {}

std::optional<Bytes> TonAttrappe::rahmen() {
    takt_.warten();
    return STILLE;
}

bool TonAttrappe::schreiben(std::span<const std::uint8_t>) {
    takt_.warten();
    return true;
}

std::optional<Bytes> _voll_lesen(int strom, std::size_t anzahl) {
    Bytes daten(anzahl);
    std::size_t da = 0;
    while (da < anzahl) {
        const ssize_t n = ::read(strom, daten.data() + da, anzahl - da);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the stream just as its end does: the device is of no further use.
        if (n <= 0) return std::nullopt;
        da += static_cast<std::size_t>(n);
    }
    return daten;
}

}  // namespace tolven::sprechstelle
