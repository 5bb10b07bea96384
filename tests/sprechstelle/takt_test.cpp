/*
 * Tests Takt, which paces each call to warten onto a fixed 20 ms grid, using a fake clock that
 * moves only when Takt sleeps or the test moves it, plus one run on the real clock. Work done
 * between steps is absorbed into the sleeps. A short backlog is worked off by returning at once on
 * the old grid, while a long one re-anchors. TonAttrappe is checked to hand out silence and accept
 * writes, each paced by one Takt step, and _voll_lesen to build whole frames from a pipe.
 */
#include "sprechstelle/ton.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <unistd.h>

namespace tolven::sprechstelle {
namespace {

// A clock that only moves when the code under test sleeps or the test says so.
struct Scheinzeit {
    // Starts at 100.0 so the numbers below can be traced: five steps later the clock reads 100.1.
    double jetzt = 100.0;
    std::vector<double> schlaefe;

    // The Takt built here reads jetzt and, when asked to sleep, logs the duration and moves jetzt
    // on by it, so no real time passes.
    Takt takt() {
        return Takt([this] { return jetzt; },
                    [this](double s) {
                        schlaefe.push_back(s);
                        jetzt += s;
                    });
    }
};

TEST(Takt, ErsterSchrittWartetEinenRahmen) {
    Scheinzeit zeit;
    Takt takt = zeit.takt();
    // No tick is due before the first warten, and that first call sleeps one whole 20 ms frame
    // from the current reading.
    EXPECT_FALSE(takt.faellig().has_value());
    takt.warten();
    ASSERT_EQ(zeit.schlaefe.size(), 1u);
    EXPECT_NEAR(zeit.schlaefe[0], 0.02, 1e-12);
}

TEST(Takt, FuenfzigSchritteMitArbeitDauernEineSekunde) {
    Scheinzeit zeit;
    Takt takt = zeit.takt();
    const double anfang = zeit.jetzt;
    // Each warten sleeps only up to the next 20 ms grid point, so the 7 ms of work comes out of
    // the next sleep: 50 steps end at anfang + 1.0, plus the 7 ms after the last step.
    for (int i = 0; i < 50; ++i) {
        takt.warten();
        zeit.jetzt += 0.007;  // the caller's own work does not add up
    }
    EXPECT_NEAR(zeit.jetzt - anfang, 1.0 + 0.007, 1e-9);
}

TEST(Takt, KurzerStauHoltAufDemAltenRasterAuf) {
    Scheinzeit zeit;
    Takt takt = zeit.takt();
    const double anker = zeit.jetzt;
    // Five steps put the clock at 100.1, and the 0.3 s jump leaves it at 100.4, behind the grid.
    for (int i = 0; i < 5; ++i) takt.warten();
    zeit.jetzt += 0.3;
    zeit.schlaefe.clear();

    // Counts calls that return without sleeping: the ticks at 100.12, 100.14 … 100.40 are already
    // due, fifteen in all, and the sixteenth call sleeps to 100.42.
    int sofort = 0;
    while (true) {
        const auto vorher = zeit.schlaefe.size();
        takt.warten();
        if (zeit.schlaefe.size() != vorher) break;
        ++sofort;
    }
    EXPECT_EQ(sofort, 15);
    // Back on the grid that began at the anchor.
    const double schritte = (zeit.jetzt - anker) / 0.02;
    EXPECT_NEAR(schritte, std::round(schritte), 1e-6);
    takt.warten();
    EXPECT_NEAR(zeit.schlaefe.back(), 0.02, 1e-9);
}

TEST(Takt, LangerStauVerankertNeu) {
    Scheinzeit zeit;
    Takt takt = zeit.takt();
    for (int i = 0; i < 5; ++i) takt.warten();
    // A 0.6 s lag is not caught up like the 0.3 s one above: warten returns at once, the next due
    // time becomes now, and steps are 20 ms apart again after that.
    zeit.jetzt += 0.6;
    zeit.schlaefe.clear();

    takt.warten();
    EXPECT_TRUE(zeit.schlaefe.empty());
    EXPECT_DOUBLE_EQ(*takt.faellig(), zeit.jetzt);
    takt.warten();
    ASSERT_EQ(zeit.schlaefe.size(), 1u);
    EXPECT_NEAR(zeit.schlaefe[0], 0.02, 1e-9);
}

TEST(Takt, EchteUhrHaeltDasRaster) {
    // The default Takt uses the real clock and really sleeps, so ten steps cannot end before 200
    // ms, less 1 ms of slack.
    Takt takt;
    const auto anfang = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) takt.warten();
    const double dauer = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
    EXPECT_GE(dauer, 0.199);
    EXPECT_LT(dauer, 0.6);  // wide: the machine may be busy
}

TEST(TonAttrappe, IstStillUndGetaktet) {
    Scheinzeit zeit;
    TonAttrappe attrappe("Aufnahme-Attrappe", zeit.takt());
    EXPECT_EQ(attrappe.geraet(), "Aufnahme-Attrappe");
    for (int i = 0; i < 3; ++i) {
        const auto rahmen = attrappe.rahmen();
        ASSERT_TRUE(rahmen.has_value());
        EXPECT_EQ(*rahmen, STILLE);
    }
    EXPECT_TRUE(attrappe.schreiben(Bytes(320, 7)));
    // Three rahmen calls and one schreiben each waited one frame, which gives four logged sleeps.
    EXPECT_EQ(zeit.schlaefe.size(), 4u);

    EXPECT_EQ(attrappe.stau(), 0);
    EXPECT_EQ(attrappe.abraeumen(), 0);
    EXPECT_EQ(attrappe.abraeumen(0), 0);
    EXPECT_EQ(attrappe.verworfen(), 0);
    EXPECT_EQ(attrappe.grund(), "Attrappe");
    // schliessen may be called twice, and the dummy still hands out silence afterwards.
    attrappe.schliessen();
    attrappe.schliessen();
    EXPECT_TRUE(attrappe.rahmen().has_value());
}

TEST(TonAttrappe, VorgabeName) {
    EXPECT_EQ(TonAttrappe().geraet(), "Attrappe");
    EXPECT_EQ(STILLE.size(), 320u);
}

// Wraps a pipe whose read end is lesen and write end schreiben; zu closes the write end early so
// the reader sees end of stream, and the destructor then skips it.
struct Rohr {
    int lesen = -1, schreiben = -1;
    Rohr() { EXPECT_EQ(::pipe(&lesen), 0); }
    ~Rohr() {
        ::close(lesen);
        if (schreiben >= 0) ::close(schreiben);
    }
    void schreibe(std::size_t n, std::uint8_t wert) {
        const Bytes b(n, wert);
        ASSERT_EQ(::write(schreiben, b.data(), n), static_cast<ssize_t>(n));
    }
    void zu() {
        ::close(schreiben);
        schreiben = -1;
    }
};

TEST(VollLesen, SetztEinenRahmenAusStueckenZusammen) {
    Rohr rohr;
    // The writer sends 100 bytes, pauses 20 ms, then sends 220, so the first read comes back short
    // and _voll_lesen must keep reading until all 320 are in: byte 99 is from the first piece,
    // byte 100 from the second.
    std::thread schreiber([&] {
        rohr.schreibe(100, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rohr.schreibe(220, 2);
    });
    const auto rahmen = _voll_lesen(rohr.lesen, 320);
    schreiber.join();
    ASSERT_TRUE(rahmen.has_value());
    ASSERT_EQ(rahmen->size(), 320u);
    EXPECT_EQ((*rahmen)[99], 1);
    EXPECT_EQ((*rahmen)[100], 2);
}

TEST(VollLesen, StromEndeMittenImRahmenGibtNichts) {
    Rohr rohr;
    // Only 100 of 320 bytes arrive before the write end closes, and the partial frame yields
    // nothing instead of a short frame.
    rohr.schreibe(100, 1);
    rohr.zu();
    EXPECT_FALSE(_voll_lesen(rohr.lesen, 320).has_value());
}

}  // namespace
}  // namespace tolven::sprechstelle
