#pragma once

// Audio devices for the engine's tests and measurements: a microphone that plays a known
// signal and a speaker that keeps every frame with the moment it was played. Both are paced
// by their own frame clock like the real devices. A test connects with the dummy devices and
// then puts these into the engine's device fields, which the audio threads read anew at every
// step.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/ton.hpp"

namespace tolven::pruefung {

using sprechstelle::Bytes;
using Zeitpunkt = std::chrono::steady_clock::time_point;

inline Bytes als_bytes(std::span<const std::int16_t> pcm) {
    Bytes aus(pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const auto w = static_cast<std::uint16_t>(pcm[i]);
        aus[2 * i] = static_cast<std::uint8_t>(w & 0xFF);
        aus[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
    }
    return aus;
}

inline std::vector<std::int16_t> als_proben(std::span<const std::uint8_t> roh) {
    std::vector<std::int16_t> aus(roh.size() / 2);
    for (std::size_t i = 0; i < aus.size(); ++i) {
        aus[i] = static_cast<std::int16_t>(roh[2 * i] | (roh[2 * i + 1] << 8));
    }
    return aus;
}

inline bool still(const Bytes& r) {
    return std::all_of(r.begin(), r.end(), [](std::uint8_t b) { return b == 0; });
}

// A voice-like test signal: three partials under a slow swell, continuous across frames.
inline std::int16_t sprachprobe(std::int64_t n) {
    const double t = static_cast<double>(n) / 8000.0;
    const double huelle = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t);
    const double s = 0.5 * std::sin(2 * M_PI * 310.0 * t) + 0.3 * std::sin(2 * M_PI * 720.0 * t + 0.7) +
                     0.2 * std::sin(2 * M_PI * 1130.0 * t + 1.9);
    return static_cast<std::int16_t>(std::lround(9000.0 * huelle * s));
}

// Frame k: samples that say their own frame number, so a receiver can tell which frame it got
// and that every byte came through (exact only through PCM16).
inline Bytes nummernrahmen(std::int64_t k) {
    std::vector<std::int16_t> pcm(160);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>(((k * 160 + static_cast<std::int64_t>(i)) * 37) % 16001 - 8000 + 1);
    }
    pcm[0] = static_cast<std::int16_t>(1000 + k);
    return als_bytes(pcm);
}

inline Bytes sprachrahmen(std::int64_t k) {
    std::vector<std::int16_t> pcm(160);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = sprachprobe(k * 160 + static_cast<std::int64_t>(i));
    return als_bytes(pcm);
}

class Signalquelle final : public sprechstelle::Tonquelle {
public:
    explicit Signalquelle(std::function<Bytes(std::int64_t)> erzeuger) : erzeuger_(std::move(erzeuger)) {}

    const std::string& geraet() const override { return name_; }
    std::optional<Bytes> rahmen() override {
        takt_.warten();
        std::lock_guard<std::mutex> lk(m_);
        if (zu_) return std::nullopt;
        leser_.insert(std::this_thread::get_id());
        zeiten_.push_back(std::chrono::steady_clock::now());
        return erzeuger_(static_cast<std::int64_t>(zeiten_.size()) - 1);
    }
    int stau() override { return 0; }
    std::string grund() override { return "Signal zu Ende"; }
    void schliessen() override {
        std::lock_guard<std::mutex> lk(m_);
        zu_ = true;
    }

    // Frames handed out so far, and when each was.
    std::int64_t geliefert() const {
        std::lock_guard<std::mutex> lk(m_);
        return static_cast<std::int64_t>(zeiten_.size());
    }
    std::vector<Zeitpunkt> zeiten() const {
        std::lock_guard<std::mutex> lk(m_);
        return zeiten_;
    }
    // How many threads have read from it.
    std::size_t leser() const {
        std::lock_guard<std::mutex> lk(m_);
        return leser_.size();
    }

private:
    std::string name_ = "Signalquelle";
    std::function<Bytes(std::int64_t)> erzeuger_;
    sprechstelle::Takt takt_;
    mutable std::mutex m_;
    bool zu_ = false;
    std::vector<Zeitpunkt> zeiten_;
    std::set<std::thread::id> leser_;
};

// A microphone with a backlog: `anfangs` frames wait when it opens, and with every frame read
// `zuwachs` more arrive (a sound card running ahead, a reader that stalled). Frame k (from 1)
// holds the sample value 1000 × k throughout. After `rahmen_max` frames the next read blocks
// until the device is closed, so the engine's counters hold still for the test to read.
class StauMikrofon final : public sprechstelle::Tonquelle {
public:
    StauMikrofon(int anfangs, int zuwachs, int rahmen_max)
        : wartend_(anfangs), zuwachs_(zuwachs), rahmen_max_(rahmen_max) {}

    const std::string& geraet() const override { return name_; }
    std::optional<Bytes> rahmen() override {
        takt_.warten();
        std::unique_lock<std::mutex> lk(m_);
        stau_beim_lesen_.push_back(wartend_);
        if (gelesen_ == rahmen_max_) {
            neu_.notify_all();
            neu_.wait(lk, [&] { return zu_; });
        }
        if (zu_) return std::nullopt;
        wartend_ += zuwachs_;
        wartend_ = std::max(wartend_ - 1, 0);
        ++gelesen_;
        return als_bytes(std::vector<std::int16_t>(160, static_cast<std::int16_t>(1000 * gelesen_)));
    }
    int stau() override {
        std::lock_guard<std::mutex> lk(m_);
        return wartend_;
    }
    std::string grund() override { return "Stau"; }
    void schliessen() override {
        std::lock_guard<std::mutex> lk(m_);
        zu_ = true;
        neu_.notify_all();
    }

    // Waits until all frames are read and the next read waits.
    bool warten_bis_ausgelesen(std::chrono::milliseconds frist) {
        std::unique_lock<std::mutex> lk(m_);
        return neu_.wait_for(lk, frist, [&] {
            return gelesen_ == rahmen_max_ && stau_beim_lesen_.size() > static_cast<std::size_t>(rahmen_max_);
        });
    }
    // The backlog found at the start of each read.
    std::vector<int> stau_beim_lesen() const {
        std::lock_guard<std::mutex> lk(m_);
        return stau_beim_lesen_;
    }

protected:
    bool rahmen_verwerfen() override {
        std::lock_guard<std::mutex> lk(m_);
        if (wartend_ == 0) return false;
        --wartend_;
        return true;
    }

private:
    std::string name_ = "Stau";
    sprechstelle::Takt takt_;
    mutable std::mutex m_;
    std::condition_variable neu_;
    int wartend_;
    int zuwachs_;
    int rahmen_max_;
    int gelesen_ = 0;
    bool zu_ = false;
    std::vector<int> stau_beim_lesen_;
};

class Mitschnitt final : public sprechstelle::Tonsenke {
public:
    struct Eintrag {
        Bytes daten;
        Zeitpunkt zeit;
    };

    const std::string& geraet() const override { return name_; }
    bool schreiben(std::span<const std::uint8_t> daten) override {
        takt_.warten();
        {
            std::lock_guard<std::mutex> lk(m_);
            if (zu_) return false;
            eintraege_.push_back({Bytes(daten.begin(), daten.end()), std::chrono::steady_clock::now()});
        }
        neu_.notify_all();
        return true;
    }
    std::string grund() override { return "Mitschnitt zu"; }
    void schliessen() override {
        std::lock_guard<std::mutex> lk(m_);
        zu_ = true;
    }

    std::vector<Eintrag> eintraege() const {
        std::lock_guard<std::mutex> lk(m_);
        return eintraege_;
    }
    std::vector<Bytes> rahmen() const {
        std::vector<Bytes> aus;
        for (auto& e : eintraege()) aus.push_back(e.daten);
        return aus;
    }
    // Waits until the condition holds over what was played, at most `frist`.
    bool warten_bis(const std::function<bool(const std::vector<Eintrag>&)>& bedingung,
                    std::chrono::milliseconds frist) const {
        std::unique_lock<std::mutex> lk(m_);
        return neu_.wait_for(lk, frist, [&] { return bedingung(eintraege_); });
    }
    void leeren() {
        std::lock_guard<std::mutex> lk(m_);
        eintraege_.clear();
    }

private:
    std::string name_ = "Mitschnitt";
    sprechstelle::Takt takt_;
    mutable std::mutex m_;
    mutable std::condition_variable neu_;
    bool zu_ = false;
    std::vector<Eintrag> eintraege_;
};

}  // namespace tolven::pruefung
