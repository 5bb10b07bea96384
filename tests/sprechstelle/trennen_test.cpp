// How the engine takes down audio and threads on each platform, and the engine on the
// PortAudio backend end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "hilfen/warten.hpp"
#include "netz/paket.hpp"
#include "portaudio/portaudio_attrappe.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/sprechstelle_innen.hpp"
#include "sprechstelle/ton_portaudio.hpp"

namespace tolven::sprechstelle {
namespace {

using namespace std::chrono_literals;
using detail::Innen;
using hilfen::PortAudioAttrappe;
using hilfen::ReflektorAttrappe;
using hilfen::warten_bis;

constexpr int KANAL = 3;

// A microphone whose read blocks like a read from arecord: it returns a frame when let go and
// nothing once closed. It counts the closes and whether one came while a thread was inside.
class SperrMikrofon final : public Tonquelle {
public:
    const std::string& geraet() const override { return name_; }
    std::optional<Bytes> rahmen() override {
        std::unique_lock<std::mutex> lk(m_);
        ++drinnen_;
        wecker_.notify_all();
        wecker_.wait(lk, [&] { return zu_ > 0 || los_; });
        --drinnen_;
        if (zu_ > 0) return std::nullopt;
        return STILLE;
    }
    int stau() override { return 0; }
    std::string grund() override { return "zu"; }
    void schliessen() override {
        std::lock_guard<std::mutex> lk(m_);
        ++zu_;
        wecker_.notify_all();
    }
    void warten_bis_drinnen() {
        std::unique_lock<std::mutex> lk(m_);
        wecker_.wait(lk, [&] { return drinnen_ > 0; });
    }
    void loslassen() {
        std::lock_guard<std::mutex> lk(m_);
        los_ = true;
        wecker_.notify_all();
    }
    int geschlossen() {
        std::lock_guard<std::mutex> lk(m_);
        return zu_;
    }

private:
    std::string name_ = "sperrt";
    std::mutex m_;
    std::condition_variable wecker_;
    int drinnen_ = 0;
    int zu_ = 0;
    bool los_ = false;
};

// A speaker paced by its own clock that notes whether it was closed under a writing thread.
class WachLautsprecher final : public Tonsenke {
public:
    const std::string& geraet() const override { return name_; }
    bool schreiben(std::span<const std::uint8_t>) override {
        ++drinnen_;
        ++geschrieben_;
        takt_.warten();
        const bool offen = zu_.load() == 0;
        --drinnen_;
        return offen;
    }
    std::string grund() override { return "zu"; }
    void schliessen() override {
        if (drinnen_.load() > 0) unter_faden_ = true;
        ++zu_;
    }
    int geschlossen() const { return zu_.load(); }
    int geschrieben() const { return geschrieben_.load(); }
    bool unter_faden() const { return unter_faden_.load(); }

private:
    std::string name_ = "wacht";
    Takt takt_;
    std::atomic<int> drinnen_{0};
    std::atomic<int> zu_{0};
    std::atomic<int> geschrieben_{0};
    std::atomic<bool> unter_faden_{false};
};

class Trennen : public ::testing::Test {
protected:
    void verbinden(bool erst_warten) {
        Innen::erst_warten(station_) = erst_warten;
        station_.verbinden("127.0.0.1", reflektor_.port(), "ALPHA", KANAL, "pcm", "default", "default", true);
        Innen::aufnahme(station_).setzen(mikro_);
        Innen::wiedergabe(station_).setzen(lautsprecher_);
        mikro_->warten_bis_drinnen();
        // The receive thread writes to this speaker from its next step on.
        ASSERT_TRUE(warten_bis([&] { return lautsprecher_->geschrieben() >= 2; }));
    }

    ReflektorAttrappe reflektor_;
    std::shared_ptr<SperrMikrofon> mikro_ = std::make_shared<SperrMikrofon>();
    std::shared_ptr<WachLautsprecher> lautsprecher_ = std::make_shared<WachLautsprecher>();
    Sprechstelle station_;
};

TEST_F(Trennen, LinuxClosesTheDevicesFirstToFreeABlockedRead) {
    verbinden(false);
    const auto vorher = std::chrono::steady_clock::now();
    station_.trennen();
    EXPECT_LT(std::chrono::steady_clock::now() - vorher, 1000ms);
    EXPECT_EQ(mikro_->geschlossen(), 1);
    EXPECT_EQ(lautsprecher_->geschlossen(), 1);
    EXPECT_FALSE(station_.verbunden());
    EXPECT_EQ(Innen::tonfehler(station_).lesen(), "");
}

TEST_F(Trennen, WindowsAndMacWaitForTheThreadsAndCloseOnlyOnceBothHaveEnded) {
    verbinden(true);
    mikro_->loslassen();
    station_.trennen();
    EXPECT_EQ(mikro_->geschlossen(), 1);
    EXPECT_EQ(lautsprecher_->geschlossen(), 1);
    EXPECT_FALSE(lautsprecher_->unter_faden());
    EXPECT_EQ(Innen::aufnahme(station_).lesen(), nullptr);
    EXPECT_EQ(Innen::wiedergabe(station_).lesen(), nullptr);
    EXPECT_EQ(Innen::tonfehler(station_).lesen(), "");
}

TEST_F(Trennen, WindowsAndMacLeaveTheDevicesOfAThreadStillInsideUnclosed) {
    verbinden(true);
    const auto vorher = std::chrono::steady_clock::now();
    station_.trennen();
    EXPECT_GE(std::chrono::steady_clock::now() - vorher, 1400ms);
    EXPECT_EQ(mikro_->geschlossen(), 0);
    EXPECT_EQ(lautsprecher_->geschlossen(), 0);
    EXPECT_EQ(Innen::aufnahme(station_).lesen(), nullptr);
    EXPECT_EQ(Innen::wiedergabe(station_).lesen(), nullptr);
    EXPECT_FALSE(station_.verbunden());
    // The thread left behind ends at its next step without a word and without closing.
    mikro_->loslassen();
    EXPECT_TRUE(warten_bis([&] { return mikro_.use_count() == 1; }));
    EXPECT_EQ(mikro_->geschlossen(), 0);
    EXPECT_EQ(Innen::tonfehler(station_).lesen(), "");
}

// Two stations on the PortAudio backend over the stand-in, paced like hardware: what the one
// records reaches the other's speaker frame for frame through PCM16.
TEST(SprechstellePortAudio, RecordsSendsAndPlaysThroughTheBackend) {
    ReflektorAttrappe reflektor;
    PortAudioAttrappe pa_a, pa_b;
    for (auto* pa : {&pa_a, &pa_b}) {
        pa->geraete = {{"Karte", 1, 1, 0}};
        pa->host_apis = {"MME"};
        pa->vorgabe_eingang = 0;
        pa->vorgabe_ausgang = 0;
        pa->getaktet = true;
    }
    Sprechstelle a, b;
    Innen::erst_warten(a) = Innen::erst_warten(b) = true;
    a.verbinden("127.0.0.1", reflektor.port(), "ALPHA", KANAL, "pcm", "default", "default", true);
    b.verbinden("127.0.0.1", reflektor.port(), "BRAVO", KANAL, "pcm", "default", "default", true);
    Innen::aufnahme(a).setzen(std::make_shared<portaudio::Aufnahme>("0: Karte [MME]", pa_a));
    Innen::wiedergabe(b).setzen(std::make_shared<portaudio::Wiedergabe>("Karte", pa_b));
    ASSERT_TRUE(warten_bis([&] { return reflektor.stationen().size() == 2; }));
    ASSERT_TRUE(warten_bis([&] { return pa_a.mit_strom(0, [](auto& s) { return s.gelesen; }) >= 2; }));

    a.taste(true);
    ASSERT_TRUE(warten_bis([&] { return pa_a.mit_strom(0, [](auto& s) { return s.gelesen; }) >= 40; }));
    a.taste(false);
    ASSERT_TRUE(
        warten_bis([&] { return b.zustand().sprecher == std::nullopt && Innen::kn(b).lesen()->wartet() == 0; }));
    a.trennen();
    b.trennen();

    // The frames B played that came from A: consecutive numbers of A's reads.
    std::vector<int> nummern;
    for (const auto& rahmen : pa_b.strom(0).geschrieben) {
        if (rahmen == STILLE || rahmen.size() != RAHMEN_BYTE) continue;
        const int k = rahmen[0] | (rahmen[1] << 8);
        if (rahmen == PortAudioAttrappe::lesefrage(k)) nummern.push_back(k);
    }
    // A lost piece is repeated and a backlog cut, so numbers may stand twice or jump ahead,
    // but never go back.
    ASSERT_GE(std::set<int>(nummern.begin(), nummern.end()).size(), 30u);
    EXPECT_TRUE(std::is_sorted(nummern.begin(), nummern.end()));
    // Both streams were stopped and closed after the threads had ended.
    EXPECT_EQ(pa_a.strom(0).verlauf, (std::vector<std::string>{"starten", "anhalten", "schliessen"}));
    EXPECT_EQ(pa_b.strom(0).verlauf, (std::vector<std::string>{"starten", "anhalten", "schliessen"}));
}

}  // namespace
}  // namespace tolven::sprechstelle
