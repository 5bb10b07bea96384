// The repeater's SoapySDR path against the loopback module: the device code under test is the
// program's own, the radio behind it a FIFO pair.

#include <gtest/gtest.h>

#include <csignal>

#include "netz/paket.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "relais/funksignal.hpp"
#include "relais/strecke.hpp"
#include "hilfen/warten.hpp"

namespace tolven::relais::pruefung {
namespace {

using namespace std::chrono_literals;

// Builds the program's command line from the device string, the mock reflector's port, call sign,
// channel 9, the PCM codec and identification interval 0; `mehr` is appended so a test can add
// options.
std::vector<std::string> argumente(const hilfen::ReflektorAttrappe& r, const std::string& sdr,
                                   std::vector<std::string> mehr) {
    std::vector<std::string> a{"--sdr",         sdr,      "--server", "127.0.0.1", "--port",  std::to_string(r.port()),
                               "--ruf",         "DB0SDR", "--kanal",  "9",         "--codec", "pcm",
                               "--kennung-min", "0"};
    a.insert(a.end(), mehr.begin(), mehr.end());
    return a;
}

TEST(RelaisSdr, LocalOverThroughSoapySdrReachesTheNetAndIsRepeated) {
    hilfen::ReflektorAttrappe reflektor;
    Strecke strecke;
    Sender sender = lokaler_durchgang();
    const auto& iq = sender.iq();
    const std::size_t rahmen_zahl = iq.size() / RAHMEN_IQ;
    const std::string sdr = "driver=tolvenschleife,ein=" + strecke.ein() + ",aus=" + strecke.aus();
    Programm p(argumente(reflektor, sdr, {"--rx-mhz", "433.5", "--tx-mhz", "438.5", "--rx-verstaerkung", "20"}));
    // Hands frame r of the local over to the loopback and returns false once all frames are given,
    // which ends the input; the program sees that end as a lost device.
    strecke.starten([&](std::size_t r, std::vector<Iq>& rahmen) {
        if (r >= rahmen_zahl) return false;
        std::copy_n(iq.begin() + static_cast<std::ptrdiff_t>(r * RAHMEN_IQ), RAHMEN_IQ, rahmen.begin());
        return true;
    });
    ASSERT_TRUE(p.zeile(5000ms));
    // The input's end is a device that went away: the program says so and goes on trying.
    ASSERT_TRUE(hilfen::warten_bis([&] { return strecke.geschrieben() == rahmen_zahl; }, 10000ms));
    // Leaves time after the last frame before SIGTERM ends the run.
    std::this_thread::sleep_for(500ms);
    p.signal(SIGTERM);
    EXPECT_EQ(p.ende(), 0);
    EXPECT_NE(p.fehlerausgabe().find("SDR verloren"), std::string::npos) << p.fehlerausgabe();

    const auto sprache = reflektor.pakete(netz::TYP_SPRACHE);
    ASSERT_FALSE(sprache.empty());
    EXPECT_EQ(sprache.front().ruf, "DB0SDR");
    EXPECT_EQ(sprache.front().art, netz::ART_REPEATER);
    EXPECT_TRUE(sprache.front().flags & netz::FLAG_ANFANG);
    EXPECT_TRUE(sprache.back().flags & netz::FLAG_ENDE);
    // One stream id from first to last speech packet means one transmission to the net.
    EXPECT_EQ(sprache.front().strom_id, sprache.back().strom_id);

    const auto gesendet = strecke.gesendet();
    Empfang e(gesendet);
    const auto sendungen = e.sendungen();
    ASSERT_EQ(sendungen.size(), 1u);
    // The carrier runs from frame 26 for 108 frames of repeat plus 6 of beep.
    EXPECT_EQ(sendungen[0].first, 26u);
    EXPECT_EQ(sendungen[0].second, 26u + 108 + 6);
}

TEST(RelaisSdr, ADeviceThatCannotRunTheRateOrTheFrequencyIsRefused) {
    hilfen::ReflektorAttrappe reflektor;
    struct Fall {
        std::string sdr;
        std::vector<std::string> mehr;
        std::string meldung;
    };
    // Each case gives a device string, extra options and a part of the message the program must
    // print before exiting with 1.
    const Fall FAELLE[] = {
        {"driver=tolvenschleife,rate=250000", {}, "SDR kann Empfang nicht mit 521000 Werten/s; es bietet: 250000"},
        {"driver=tolvenschleife", {"--tx-mhz", "50"}, "SDR: 50 MHz (Senden) liegt außerhalb von 100 bis 1000 MHz"},
    };
    for (const auto& fall : FAELLE) {
        Programm p(argumente(reflektor, fall.sdr, fall.mehr));
        EXPECT_EQ(p.ende(), 1);
        EXPECT_NE(p.fehlerausgabe().find(fall.meldung), std::string::npos) << p.fehlerausgabe();
    }
    // No keepalive packet reached the reflector, so each refusal came before any net connection.
    EXPECT_TRUE(reflektor.pakete(netz::TYP_LEBEN).empty()) << "nothing started";
}

}  // namespace
}  // namespace tolven::relais::pruefung
