// The headless program of the Windows cross build, run under Wine: it signs on to the loopback
// reflector over Winsock, prints its status lines, hears a PCM16 transmission and ends on
// Ctrl-C. Not a CTest test: scripts/test runs it after the cross build with
//   TOLVEN_WINE=<wine64>  TOLVEN_WINDOWS_SPRECHSTELLE=<sprechstelle.exe>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netz/paket.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "wine_programm.hpp"

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
using hilfen::ReflektorAttrappe;

TEST(WindowsProgramm, SignsOnOverWinsockShowsATransmissionAndEndsOnCtrlC) {
    ReflektorAttrappe reflektor;
    const std::string port = std::to_string(reflektor.port());
    WineProgramm p(
        {"--server", "127.0.0.1", "--port", port, "--ruf", "wine1", "--kanal", "5", "--codec", "pcm", "--attrappe"});
    // Wine's first start in a fresh prefix sets the prefix up first.
    EXPECT_EQ(p.zeile(60s), "angemeldet als wine1 auf Kanal 5 bei 127.0.0.1:" + port + " -- Strg-C beendet");
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1, 10s));
    const auto leben = reflektor.pakete(netz::TYP_LEBEN).front();
    EXPECT_EQ(leben.ruf, "WINE1");
    EXPECT_EQ(leben.kanal, 5);
    EXPECT_EQ(leben.codec, 0);
    EXPECT_EQ(leben.art, netz::ART_DESKTOP);

    // The fixture does not answer the sign-on by itself: the station waits for it.
    EXPECT_EQ(p.zeile(3s), "  wartet auf Reflektor     Teilnehmer: ");
    reflektor.liste_senden(5, "WINE1:1,DL1ABC:0");

    // Two seconds of PCM16 voice from another station.
    std::thread sprecher([&] {
        const netz::Bytes drei(3 * 320, 0x11);
        for (int folge = 0; folge < 34; ++folge) {
            reflektor.an_kanal_senden(5, netz::packen(netz::TYP_SPRACHE, 5, 0, folge == 0 ? netz::FLAG_ANFANG : 0, 3,
                                                      77, folge, "DL1ABC", drei));
            std::this_thread::sleep_for(60ms);
        }
        reflektor.an_kanal_senden(5, netz::packen(netz::TYP_SPRACHE, 5, 0, netz::FLAG_ENDE, 0, 77, 34, "DL1ABC"));
    });
    const std::string spricht = "  spricht: DL1ABC          Teilnehmer: WINE1, DL1ABC";
    std::vector<std::string> zeilen;
    for (int i = 0; i < 7; ++i) {
        auto z = p.zeile(2500ms);
        if (!z) break;
        zeilen.push_back(*z);
        const bool gehoert = std::find(zeilen.begin(), zeilen.end(), spricht) != zeilen.end();
        if (gehoert && z->rfind("  still", 0) == 0) break;
    }
    sprecher.join();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), spricht), zeilen.end()) << ::testing::PrintToString(zeilen);
    ASSERT_FALSE(zeilen.empty());
    EXPECT_EQ(zeilen.back(), "  still                    Teilnehmer: WINE1, DL1ABC");

    // Wine hands SIGINT to the console program as Ctrl-C.
    p.signal(SIGINT);
    std::optional<std::string> z;
    do {
        z = p.zeile(3s);
    } while (z && *z != "Ende");
    EXPECT_EQ(z, "Ende");
    EXPECT_EQ(p.ende(10s), 0);
}

}  // namespace
}  // namespace tolven::pruefung
