// The relay's rules without sockets: datagrams in with a source and a time, datagrams out.

#include "pult.hpp"
#include "reflektor/sichtbar.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolven::reflektor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Three hundred stations sign on from their own addresses on channel 3 with kind 1. Only the
// roster sent to the first of them is checked, and it holds the first 168 in the order they signed
// on.
TEST(ReflektorListe, ManyStationsAreCutAtAWholeEntryWithinTheDatagramLimit) {
    Pult p;
    for (int i = 0; i < 300; ++i)
        p.leben(adresse(0x7F0A0000 + static_cast<std::uint32_t>(i), 41000), "DL" + std::to_string(1000000 + i), 3, 1);
    // The clock already stands at 1000.0, so this tick does not move time, yet the test still
    // expects one roster for each station.
    const auto listen = vom_typ(p.takt(1000.0), netz::TYP_LISTE, adresse(0x7F0A0000, 41000));
    ASSERT_EQ(listen.size(), 1u);
    // "DL1000000:1" is 11 bytes, 12 with its comma: 168 entries take 2015 of the 2020 bytes
    // that 2048 leave after the 28-byte header, the 169th would not fit.
    EXPECT_EQ(listen[0].roh.size(), 28u + 2015u);
    const auto liste = netz::liste_lesen(listen[0].kopf.nutzlast);
    ASSERT_EQ(liste.namen.size(), 168u);
    EXPECT_EQ(liste.namen.front(), "DL1000000");
    EXPECT_EQ(liste.namen.back(), "DL1000167");
    EXPECT_EQ(listen[0].kopf.kanal, 3);
}

// The callsign holds a comma, a colon and an escape sequence, so it would break the
// "name:kind,name:kind" form of the roster if it went in raw.
TEST(ReflektorListe, CallsignsCannotSplitEntriesOrCarryControlCharacters) {
    Pult p;
    p.leben(A, "X,Y:2\x1b[", 4, 1);
    p.leben(B, "OK", 4, 2);
    const auto listen = vom_typ(p.takt(1000.0), netz::TYP_LISTE, B);
    ASSERT_EQ(listen.size(), 1u);
    // The comma, the colon and the escape byte each become '?', while '[' stays. The number after
    // each colon is the kind passed to leben: 1 for A and 2 for B.
    EXPECT_EQ(std::string(listen[0].kopf.nutzlast.begin(), listen[0].kopf.nutzlast.end()), "X?Y?2?[:1,OK:2");
    // zeilen[0] is A's sign-on. There only the escape byte is replaced, and kind 1 is shown as
    // "(Desktop)".
    ASSERT_FALSE(p.zeilen.empty());
    // The operator's line keeps the separators, which are harmless there.
    EXPECT_EQ(p.zeilen[0], "angemeldet X,Y:2?[ (Desktop) auf Kanal 4 von 127.0.0.1:5001");
}

// ruf goes into fuer_liste and liste is the expected result. name names the test instance and is
// what PrintTo shows.
struct SichtbarFall {
    std::string name;
    std::string ruf;
    std::string liste;
};

// gtest calls this to print a parameter, so a failing case shows its name instead of raw control
// bytes.
void PrintTo(const SichtbarFall& fall, std::ostream* os) { *os << fall.name; }

class Sichtbar : public ::testing::TestWithParam<SichtbarFall> {};

TEST_P(Sichtbar, ListEntriesArePrintableAsciiWithoutSeparators) {
    EXPECT_EQ(fuer_liste(GetParam().ruf), GetParam().liste);
}

// The replacement_char literal is split before "B" because a hex escape takes every hex digit that
// follows it, and B is one. Its three bytes become a single '?', but DEL and newline become one
// '?' each. Every name must be a valid test name: letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Reflektor, Sichtbar,
                         ::testing::Values(SichtbarFall{"plain", "DL1ABC", "DL1ABC"},
                                           SichtbarFall{"escape", "\x1b]0;x\x07", "?]0;x?"},
                                           SichtbarFall{"del_and_newline", "A\x7f\nB", "A??B"},
                                           SichtbarFall{"replacement_char",
                                                        "A\xEF\xBF\xBD"
                                                        "B",
                                                        "A?B"},
                                           SichtbarFall{"separators", "A,B:1", "A?B?1"}),
                         [](const auto& info) { return info.param.name; });

// A talks without pause on channel 5 with stream 77 while keepalives keep all three stations
// signed on. Every packet up to 1600 must reach B, and the first one after that must not.
TEST(ReflektorDurchgang, TimeLimitFreesTheChannelAndTellsTheTalkerToStop) {
    Pult p;
    p.leben(A, "ALPHA", 5);
    p.leben(B, "BRAVO", 5);
    p.leben(C, "CHARLIE", 5);
    p.takt(1000.0);
    // Keepalives every 5 s and a packet every 60 ms for 600 s and a little more.
    int folge = 0;
    double naechstes_leben = 1005.0;
    for (double t = 1000.0; t <= 1600.0; t += 0.06) {
        // The clock is set by hand so that the keepalives and speech of this step carry time t,
        // and takt(t) then runs the timers at that same moment.
        p.jetzt = t;
        if (t >= naechstes_leben) {
            for (auto [a, ruf] : {std::pair{A, "ALPHA"}, {B, "BRAVO"}, {C, "CHARLIE"}}) p.leben(a, ruf, 5);
            naechstes_leben += 5.0;
        }
        ASSERT_EQ(vom_typ(p.sprache(A, "ALPHA", 5, 77, folge++), netz::TYP_SPRACHE, B).size(), 1u) << t;
        p.takt(t);
    }
    p.jetzt = 1600.1;
    p.takt(p.jetzt);
    const auto danach = p.sprache(A, "ALPHA", 5, 77, folge++);
    EXPECT_TRUE(vom_typ(danach, netz::TYP_SPRACHE, B).empty());
    EXPECT_EQ(vom_typ(danach, netz::TYP_BESETZT, A).size(), 1u);
    EXPECT_THAT(p.zeilen.back(), HasSubstr("Zeitlimit"));
    // The channel is free for another, though not for another station of the same address.
    EXPECT_TRUE(vom_typ(p.sprache(C, "CHARLIE", 5, 99, 0, netz::FLAG_ANFANG), netz::TYP_SPRACHE, B).empty());
    // A, B and C differ only in port. C is refused even with FLAG_ANFANG, but a station on another
    // address gets the channel at once.
    const Adresse d = adresse(0x7F000002, 5004);
    p.leben(d, "DELTA", 5);
    EXPECT_EQ(vom_typ(p.sprache(d, "DELTA", 5, 98, 0, netz::FLAG_ANFANG), netz::TYP_SPRACHE, B).size(), 1u);
}

TEST(ReflektorDurchgang, StragglerAfterTheEndPacketTakesNoChannel) {
    Pult p;
    p.leben(A, "ALPHA", 5);
    p.leben(B, "BRAVO", 5);
    p.leben(C, "CHARLIE", 5);
    p.takt(1000.0);
    p.sprache(A, "ALPHA", 5, 11, 0, netz::FLAG_ANFANG);
    p.sprache(A, "ALPHA", 5, 11, 1, netz::FLAG_ENDE);
    // The late packet reuses stream 11 with sequence 0 and FLAG_ANFANG, yet after the end packet
    // it is not relayed.
    EXPECT_TRUE(vom_typ(p.sprache(A, "ALPHA", 5, 11, 0, netz::FLAG_ANFANG), netz::TYP_SPRACHE, B).empty());
    // So the channel is free for C at once.
    EXPECT_EQ(vom_typ(p.sprache(C, "CHARLIE", 5, 12, 0), netz::TYP_SPRACHE, B).size(), 1u);
    // The clock has stayed at 1000.0, so the 0.1 s is not elapsed time. It fits the six pieces of
    // the two relayed packets at 20 ms each: 0.12 s.
    EXPECT_EQ(p.zeilen.back(), "Durchgang ALPHA auf Kanal 5, Opus-24k, 0.1 s");
}

TEST(ReflektorStationen, NoMoreThanTheLimitAreSignedOn) {
    Einstellungen e;
    e.stationen_max = 2;
    Pult p(e);
    p.leben(A, "ALPHA", 5);
    p.leben(B, "BRAVO", 5);
    p.leben(C, "CHARLIE", 5);
    EXPECT_EQ(p.r.stationen(), 2u);
    EXPECT_TRUE(vom_typ(p.takt(1000.0), netz::TYP_LISTE, C).empty());
    // A keepalive without a callsign signs nobody on either.
    p.r.takt(1031.0, p.aus);
    // The direct tick at 1031.0 bypasses Pult::takt. p.jetzt stays 1000.0 and its output stays
    // queued in p.aus. The count of zero shows that A and B are gone and that the empty callsign
    // took no place.
    p.leben(C, "", 5);
    EXPECT_EQ(p.r.stationen(), 0u);
}

TEST(ReflektorEcho, RecordingIsCutAtSixtySeconds) {
    Pult p;
    p.leben(A, "ALPHA", 255);
    p.takt(1000.0);
    // 1100 packets of three pieces: 3300 frames, 66 s. The recording ends at 60 s and its
    // playback begins while the station still talks.
    std::size_t stuecke = 0;
    // This adds up the pieces in every voice packet played back to A, across both loops.
    auto zaehlen = [&](const std::vector<Raus>& raus) {
        for (const auto& r : vom_typ(raus, netz::TYP_SPRACHE, A)) stuecke += r.kopf.anzahl;
    };
    for (int f = 0; f < 1100; ++f) {
        p.jetzt = 1000.0 + f * 0.06;
        // Nothing comes back while A is recording. Playback only leaves through takt.
        EXPECT_TRUE(p.sprache(A, "ALPHA", 255, 5, f, f == 1099 ? netz::FLAG_ENDE : 0).empty());
        if (f % 80 == 0) p.leben(A, "ALPHA", 255);
        zaehlen(p.takt(p.jetzt));
    }
    const double ende = p.jetzt;
    // A tick every 20 ms for 70 s is more than a 60 s playback needs. The keepalive every 250
    // ticks (5 s) keeps A signed on meanwhile.
    for (int i = 0; i < 3500; ++i) {
        zaehlen(p.takt(ende + i * 0.02));
        if (i % 250 == 0) p.leben(A, "ALPHA", 255);
    }
    // 3000 pieces at 20 ms each is 60 s. The last 300 of the 3300 sent are never played.
    EXPECT_EQ(stuecke, 3000u);
}

TEST(ReflektorEcho, BeyondThirtyTwoRecordingsAtOnceTheSpeakerHearsBusy) {
    Pult p;
    for (std::uint32_t i = 0; i < 33; ++i) p.leben(adresse(0x0A000001 + i, 5000), "DL" + std::to_string(i), 255);
    p.takt(1000.0);
    for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_TRUE(
            p.sprache(adresse(0x0A000001 + i, 5000), "DL" + std::to_string(i), 255, 100 + i, 0, netz::FLAG_ANFANG)
                .empty());
    }
    // The 33rd station opening an echo recording gets exactly one datagram, a BESETZT on channel
    // 255.
    const auto raus = p.sprache(adresse(0x0A000001 + 32, 5000), "DL32", 255, 999, 0, netz::FLAG_ANFANG);
    ASSERT_EQ(raus.size(), 1u);
    EXPECT_EQ(raus[0].kopf.typ, netz::TYP_BESETZT);
    EXPECT_EQ(raus[0].kopf.kanal, 255);
}

TEST(ReflektorEcho, TalkingAgainCutsThePlaybackWithAnEndPacketAndRecordsAnew) {
    Pult p;
    p.leben(A, "ALPHA", 255);
    p.takt(1000.0);
    // Five packets of three pieces on stream 7. Only the last is flagged, the first has no
    // FLAG_ANFANG, and the recording still plays.
    for (int f = 0; f < 5; ++f) p.sprache(A, "ALPHA", 255, 7, f, f == 4 ? netz::FLAG_ENDE : 0);
    const auto erstes = vom_typ(p.takt(1001.0), netz::TYP_SPRACHE, A);
    ASSERT_EQ(erstes.size(), 1u);
    p.jetzt = 1001.01;
    // Talking again 10 ms into the playback makes the reflector close the old playback at once, in
    // the same call.
    const auto schnitt =
        vom_typ(p.sprache(A, "ALPHA", 255, 8, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE), netz::TYP_SPRACHE, A);
    ASSERT_EQ(schnitt.size(), 1u);
    EXPECT_EQ(schnitt[0].kopf.strom_id, erstes[0].kopf.strom_id);
    EXPECT_EQ(schnitt[0].kopf.flags, netz::FLAG_ENDE);
    EXPECT_EQ(schnitt[0].kopf.anzahl, 0);
    // The old playback sends nothing more; the new recording comes back a second later.
    EXPECT_TRUE(p.takt(1001.5).empty());
    // One second after the new over at 1001.01, its playback starts with a fresh stream id.
    const auto neu = vom_typ(p.takt(1002.01), netz::TYP_SPRACHE, A);
    ASSERT_EQ(neu.size(), 1u);
    EXPECT_NE(neu[0].kopf.strom_id, erstes[0].kopf.strom_id);
    EXPECT_EQ(neu[0].kopf.flags, netz::FLAG_ANFANG);
    EXPECT_EQ(neu[0].kopf.anzahl, 3);
    // Three pieces fill a packet, so the end flag follows alone, as a station sends it.
    const auto ende = vom_typ(p.takt(1002.07), netz::TYP_SPRACHE, A);
    ASSERT_EQ(ende.size(), 1u);
    EXPECT_EQ(ende[0].kopf.flags, netz::FLAG_ENDE);
    EXPECT_EQ(ende[0].kopf.anzahl, 0);
    // Sequence 1 follows the single three-piece packet of the new playback.
    EXPECT_EQ(ende[0].kopf.folge, 1);
}

}  // namespace
}  // namespace tolven::reflektor
