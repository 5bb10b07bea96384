// The window as a screen reader sees it: the real program on a private X server with the
// AT-SPI bus, signed on to the loopback reflector. The tree is printed once (ctest -V) as the
// reader finds it.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alsa/alsa_attrappe.hpp"
#include "heim/heim.hpp"
#include "netz/paket.hpp"
#include "prozess.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "zugang/zugang_sitzung.hpp"

namespace tolven::dovoderu {
namespace {

using namespace std::chrono_literals;
using hilfen::Knoten;
using hilfen::Objekt;

// Written into the settings file, sent with the member lists and compared against the Channel
// field; the German announcement in the last test expects this same 7.
constexpr int KANAL = 7;

// Each test gets a fresh temporary home, ALSA helper and reflector; only the AT-SPI session is
// shared across the whole suite.
class ZugangFenster : public ::testing::Test {
protected:
    // Created once for the suite and reached through a static pointer, so events and state carry
    // over between tests unless they are cleared.
    static void SetUpTestSuite() { sitzung_ = new hilfen::ZugangSitzung; }
    static void TearDownTestSuite() {
        delete sitzung_;
        sitzung_ = nullptr;
    }

    // Starts the program with a settings file for the loopback reflector.
    void starten(const std::string& sprache = "en") {
        // The settings file goes under the temporary home, so the program reads it there rather
        // than from the real user's configuration.
        const auto ordner = heim_.pfad() / ".config" / "tolven";
        std::filesystem::create_directories(ordner);
        // The port comes from this test's reflector; the callsign DL1ZUG matches the one
        // `verbinden` puts in the member list.
        std::ofstream(ordner / "sprechstelle.json") << "{\"server\": \"127.0.0.1\", \"port\": " << reflektor_.port()
                                                    << ", \"ruf\": \"DL1ZUG\", \"kanal\": " << KANAL
                                                    << ", \"codec\": \"pcm\", \"sprache\": \"" << sprache << "\"}";
        pid_ = hilfen::starten({DOVODERU_PROGRAMM}, hilfen::NIRGENDS, hilfen::WIE_HIER, hilfen::NIRGENDS);
        // Looks the program up on the AT-SPI bus by its pid, waiting up to 20 s.
        app_ = sitzung_->programm_finden(pid_, 20s);
        ASSERT_TRUE(app_) << "the program did not appear on the AT-SPI bus";
        // The window's children are there once the first poll has named the status field.
        ASSERT_TRUE(sitzung_->warten_bis([&] { return finden("status bar").has_value(); }, 10s));
    }

    void TearDown() override {
        // The accessible reference is dropped first; SIGTERM and then waitpid reap the program so
        // no process outlives the test. pid_ stays −1 when `starten` never ran.
        app_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Read afresh on each call, so every poll through `finden` or `muss` sees the current state.
    std::vector<Knoten> baum() const { return hilfen::baum(app_); }

    // The first object with this role (and name, when given).
    std::optional<Knoten> finden(const std::string& rolle, const std::string& name = "") const {
        // Returns the first match in tree order; an empty name matches any name. For example,
        // `finden("status bar")` returns whichever of "disconnected" and "Message" comes first.
        for (Knoten& k : baum())
            if (k.rolle == rolle && (name.empty() || k.name == name)) return k;
        return std::nullopt;
    }

    Knoten muss(const std::string& rolle, const std::string& name = "") const {
        auto k = finden(rolle, name);
        // Throws instead of asserting so it can be used inside value-returning lambdas; the
        // message carries the whole tree for diagnosis.
        if (!k) throw std::runtime_error("no " + rolle + " \"" + name + "\" in\n" + hilfen::baum_text(baum()));
        return *k;
    }

    // Gives the window the X input focus (there is no window manager) and then the control.
    void fokussieren(const std::string& rolle, const std::string& name) {
        // Without a window manager, nothing gives the window X focus, so xdotool focuses the
        // visible window whose name starts with "Tolven" and waits until it has it.
        ASSERT_EQ(hilfen::ausfuehren_status(
                      {"xdotool", "search", "--onlyvisible", "--name", "^Tolven", "windowfocus", "--sync"}),
                  0);
        const Knoten k = muss(rolle, name);
        AtspiComponent* komponente = atspi_accessible_get_component_iface(k.objekt.get());
        ASSERT_NE(komponente, nullptr);
        atspi_component_grab_focus(komponente, nullptr);
        // Releases the component interface taken above.
        g_object_unref(komponente);
        // Focus arrives asynchronously, so the tree is polled for the "focused" state for up to 3
        // s.
        ASSERT_TRUE(sitzung_->warten_bis([&] { return muss(rolle, name).zustaende.count("focused") > 0; }, 3s))
            << rolle << " " << name << " takes no focus";
    }

    void druecken(const Knoten& k) {
        AtspiAction* aktion = atspi_accessible_get_action_iface(k.objekt.get());
        ASSERT_NE(aktion, nullptr) << k.rolle << " " << k.name;
        // Runs action 0 of the object and expects the call to succeed.
        EXPECT_TRUE(atspi_action_do_action(aktion, 0, nullptr));
        g_object_unref(aktion);
    }

    bool gedrueckt(const std::string& name) const {
        // A missing button counts as not pressed.
        auto k = finden("push button", name);
        return k && k->zustaende.count("pressed") > 0;
    }

    void verbinden() {
        druecken(muss("push button", "Connect"));
        // One TYP_LEBEN packet at the reflector shows the program has contacted it; the member
        // list sent next contains only this station.
        ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1, 5s));
        reflektor_.liste_senden(KANAL, "DL1ZUG:1");
        ASSERT_TRUE(sitzung_->warten_bis(
            [&] {
                // The transmit button must both lose "disabled" and gain "enabled" before the
                // connection counts as established.
                return !muss("push button", PTT).zustaende.count("disabled") &&
                       muss("push button", PTT).zustaende.count("enabled");
            },
            5s))
            << hilfen::baum_text(baum());
    }

    // The English accessible name of the transmit button; after the language change in the last
    // test it reads differently.
    static constexpr const char* PTT = "Transmit (hold the space bar)";

    static hilfen::ZugangSitzung* sitzung_;
    hilfen::TempHeim heim_;
    hilfen::AlsaAttrappe alsa_;
    hilfen::ReflektorAttrappe reflektor_;
    // −1 means no program was started, so TearDown has nothing to kill.
    pid_t pid_ = -1;
    Objekt app_;
};

hilfen::ZugangSitzung* ZugangFenster::sitzung_ = nullptr;

std::size_t sprachpakete(const hilfen::ReflektorAttrappe& reflektor, int flag = 0) {
    std::size_t n = 0;
    // With flag 0, every voice packet counts; otherwise only those carrying any of the given flag
    // bits.
    for (const auto& k : reflektor.pakete(netz::TYP_SPRACHE))
        if (flag == 0 || (k.flags & flag)) ++n;
    return n;
}

// Three PCM16 frames of silence-free signal as one voice payload.
netz::Bytes nutzlast() {
    netz::Bytes n;
    // 3 × 160 = 480 samples: a square wave of period 40, with 20 samples at +8000 followed by 20
    // at −8000.
    for (int i = 0; i < 3 * 160; ++i) {
        const auto wert = static_cast<std::int16_t>((i % 40 < 20) ? 8000 : -8000);
        // Little-endian PCM16, low byte first: 960 bytes in all.
        n.push_back(static_cast<std::uint8_t>(wert & 0xff));
        n.push_back(static_cast<std::uint8_t>((wert >> 8) & 0xff));
    }
    return n;
}

TEST_F(ZugangFenster, JedesBedienelementHatRolleNameUndZustand) {
    starten();
    const auto alle = baum();
    std::cout << "Accessibility tree of the main window, disconnected:\n" << hilfen::baum_text(alle);

    // Every object a reader can land on has a name; a drop-down list says its value as its
    // name on Linux and is named by its label through the "labelled by" relation.
    for (const Knoten& k : alle) {
        // Only objects a reader can land on are checked, meaning those that are focusable or have
        // actions; lists, list items and the application are left out.
        if (!k.zustaende.count("focusable") && k.aktionen.empty()) continue;
        if (k.rolle == "list" || k.rolle == "list item" || k.rolle == "application") continue;
        // A combo box's name is its current value, so it has to get its label through the
        // "labelled by" relation instead.
        const std::string& name = k.rolle == "combo box" ? k.beschriftet_von : k.name;
        EXPECT_FALSE(name.empty()) << k.rolle << " without a name";
    }

    struct Erwartet {
        const char* rolle;
        const char* name;
        const char* beschriftet_von;
    };
    // Each row gives a role, a name and the expected "labelled by" name, where an empty string
    // means no label relation; a missing object stops the test.
    for (const Erwartet& e : std::vector<Erwartet>{
             {"frame", "Tolven \u00b7 PC Client at the Reflector  \u00b7  v1.4.0", ""},
             {"text", "Reflector address", "Address"},
             {"text", "Reflector port", "Port"},
             {"text", "Callsign", "Callsign"},
             {"spin button", "Channel", "Channel"},
             {"combo box", "pcm", "Codec"},
             {"combo box", "English", "Language"},
             {"slider", "Roger beep volume", "Volume"},
             {"check box", "Roger beep", ""},
             {"push button", "Connect", ""},
             {"push button", "Switch to the light theme", ""},
             {"push button", PTT, ""},
             {"progress bar", "Microphone level", "Microphone"},
             {"progress bar", "Receive level", "Receive"},
             {"status bar", "disconnected", ""},
             {"status bar", "Message", ""},
             {"tree", "On this channel", ""},
         }) {
        auto k = finden(e.rolle, e.name);
        ASSERT_TRUE(k) << e.rolle << " \"" << e.name << "\" missing";
        EXPECT_EQ(k->beschriftet_von, e.beschriftet_von) << e.name;
    }
    const Knoten ptt = muss("push button", PTT);
    EXPECT_TRUE(ptt.zustaende.count("disabled") || !ptt.zustaende.count("enabled"))
        << "transmitting is not possible while disconnected";
    EXPECT_FALSE(ptt.beschreibung.empty());
    // Before connecting, the receive level reads 0.
    EXPECT_EQ(muss("progress bar", "Receive level").wert, "0");
}

TEST_F(ZugangFenster, SendetasteSchaltetUeberDieAktionUndSendetMitDerTastatur) {
    starten();
    verbinden();
    std::cout << "Accessibility tree of the main window, connected:\n" << hilfen::baum_text(baum());

    // First press: transmitting, "pressed", voice at the reflector.
    druecken(muss("push button", PTT));
    // The action toggles transmission on and off rather than acting as a momentary press.
    ASSERT_TRUE(sitzung_->warten_bis([&] { return gedrueckt(PTT); }, 3s));
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_SPRACHE, 3, 5s));
    // While the over is still running, no voice packet may carry the end flag yet.
    EXPECT_EQ(sprachpakete(reflektor_, netz::FLAG_ENDE), 0u);
    // Second press: the over ends with the end flag, as a released key ends it.
    druecken(muss("push button", PTT));
    ASSERT_TRUE(sitzung_->warten_bis([&] { return !gedrueckt(PTT); }, 3s));
    // Packets without a parsed header are skipped; any voice packet with the end flag ends the
    // wait.
    ASSERT_TRUE(reflektor_.warten_bis(
        [](const auto& d) {
            for (const auto& x : d)
                if (x.kopf && x.kopf->typ == netz::TYP_SPRACHE && (x.kopf->flags & netz::FLAG_ENDE)) return true;
            return false;
        },
        3s));

    // The second PTT key, held with the focus in a text field, transmits as the space bar does.
    const std::size_t vorher = sprachpakete(reflektor_);
    // Putting the focus in the Channel field shows that F12 does not go into the text control.
    fokussieren("spin button", "Channel");
    for (const char* taste : {"keydown", "keyup"}) {
        ASSERT_EQ(hilfen::ausfuehren_status({"xdotool", taste, "F12"}), 0);
        if (std::string(taste) == "keydown") {
            ASSERT_TRUE(sitzung_->warten_bis([&] { return gedrueckt(PTT); }, 3s)) << "F12 does not transmit";
        }
        // After each key step, the reflector's voice count must reach two more than it was before
        // F12.
        ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_SPRACHE, vorher + 2, 5s));
    }
    ASSERT_TRUE(sitzung_->warten_bis([&] { return !gedrueckt(PTT); }, 3s));
    // The field still shows the channel, so no key text reached it.
    EXPECT_EQ(muss("spin button", "Channel").text, std::to_string(KANAL)) << "F12 typed into the field";
}

TEST_F(ZugangFenster, AnsagenNennenSprecherUndEndeUndFolgenDerSprache) {
    starten();
    verbinden();
    // Announcements arrive as accessible-name changes, so only those events are listened for.
    sitzung_->ereignisse_hoeren("object:property-change:accessible-name");
    // Qt's bridge sends events only once it knows somebody listens.
    std::this_thread::sleep_for(500ms);
    // Drops whatever arrived during the wait, so only announcements made after this point count.
    sitzung_->ereignisse_vergessen();

    auto angesagt = [&](const std::string& text) {
        for (const auto& e : sitzung_->ereignisse())
            if (e.rolle == "status bar" && e.text == text) return true;
        return false;
    };
    auto alle = [&] {
        std::string aus;
        for (const auto& e : sitzung_->ereignisse())
            if (e.rolle == "status bar") aus += e.quelle + "\n";
        return aus;
    };
    // A second callsign on the list must be announced as joining.
    reflektor_.liste_senden(KANAL, "DL1ZUG:1,OE3XYZ:1");
    EXPECT_TRUE(sitzung_->warten_bis([&] { return angesagt("OE3XYZ joined the channel"); }, 5s)) << alle();

    // OE3XYZ talks for 1.8 s and ends cleanly.
    const netz::Bytes n = nutzlast();
    // Sends 30 packets 60 ms apart, 1.8 s in all; the first carries FLAG_ANFANG and the last
    // FLAG_ENDE.
    for (int folge = 0; folge < 30; ++folge) {
        const int flags = (folge == 0 ? netz::FLAG_ANFANG : 0) | (folge == 29 ? netz::FLAG_ENDE : 0);
        reflektor_.an_kanal_senden(KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 0, flags, 3, 0x5eed, folge, "OE3XYZ",
                                                       n, netz::TTL_VORGABE, 0, netz::ART_DESKTOP));
        sitzung_->warten_bis([] { return false; }, 60ms);
    }
    EXPECT_TRUE(sitzung_->warten_bis([&] { return angesagt("OE3XYZ, Desktop, talking"); }, 5s)) << alle();
    EXPECT_TRUE(sitzung_->warten_bis([&] { return angesagt("OE3XYZ over"); }, 5s)) << alle();

    // The language list through the keyboard, from the theme button beside it: the names follow.
    fokussieren("push button", "Switch to the light theme");
    // Shift+Tab moves from the theme button to the language list, and Down picks the next entry,
    // which the test expects to be German.
    ASSERT_EQ(hilfen::ausfuehren_status({"xdotool", "key", "shift+Tab"}), 0);
    ASSERT_EQ(hilfen::ausfuehren_status({"xdotool", "key", "Down"}), 0);
    ASSERT_TRUE(
        sitzung_->warten_bis([&] { return finden("push button", "Senden (Leertaste halten)").has_value(); }, 5s))
        << hilfen::baum_text(baum());
    // The other names follow the language switch as well, not just the button.
    EXPECT_TRUE(finden("progress bar", "Empfangspegel"));
    EXPECT_TRUE(finden("text", "Reflektor-Adresse"));
    // The status announcement is repeated in the new language, with the channel number taken from
    // KANAL.
    EXPECT_TRUE(sitzung_->warten_bis([&] { return angesagt("Verbunden, Kanal 7"); }, 5s)) << alle();
}

}  // namespace
}  // namespace tolven::dovoderu
