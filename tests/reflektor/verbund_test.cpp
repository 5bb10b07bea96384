// The parts of the net that need no NATS: the message reader, the hand-over queue, the order
// of competing talkers and the other reflectors' rosters.

#include "reflektor/verbund.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tolven::reflektor {
namespace {

using ::testing::ElementsAre;

// Builds a packet of type typ on kanal with stream strom and three pieces. The payload is nutzlast
// bytes of 7, and 180 is three pieces of 60.
netz::Bytes sprache(int kanal, std::uint32_t strom, int typ = netz::TYP_SPRACHE, std::size_t nutzlast = 180) {
    return netz::packen(typ, kanal, 2, 0, 3, strom, 0, "DL1AAA", netz::Bytes(nutzlast, 7), 7, 60, 1);
}

netz::Bytes text(std::string_view t) { return netz::Bytes(t.begin(), t.end()); }

// betreff and koepfe are the subject and headers offered to nachricht_lesen, daten is the body,
// and gilt says whether the test expects it to be accepted.
struct LeseFall {
    std::string name;
    std::string betreff;
    std::map<std::string, std::string> koepfe;
    netz::Bytes daten;
    bool gilt;
};

// These headers make the "sprache" case valid. The stream header is eight lowercase hex digits
// that must equal the packet's stream, here 0xbeef.
const std::map<std::string, std::string> GUTE_KOEPFE{
    {KOPF_HERKUNFT, "wien-1"}, {KOPF_BEGINN, "1700000000123"}, {KOPF_STROM, "0000beef"}};

// mit copies the good headers with one value replaced, and ohne copies them with one removed, so
// each case breaks exactly one thing.
std::map<std::string, std::string> mit(std::string name, std::string wert) {
    auto k = GUTE_KOEPFE;
    k[name] = std::move(wert);
    return k;
}
std::map<std::string, std::string> ohne(const std::string& name) {
    auto k = GUTE_KOEPFE;
    k.erase(name);
    return k;
}

class NachrichtLesen : public ::testing::TestWithParam<LeseFall> {};

TEST_P(NachrichtLesen, TakesOnlyExactlyOurForm) {
    const LeseFall& f = GetParam();
    // A missing header gives nullopt. The view points into f.koepfe, which outlives the call.
    const KopfLeser kopf = [&](const char* name) -> std::optional<std::string_view> {
        const auto it = f.koepfe.find(name);
        if (it == f.koepfe.end()) return std::nullopt;
        return std::string_view(it->second);
    };
    // "tolven" is the net name that every accepted subject must start with, followed by a dot.
    const auto n = nachricht_lesen("tolven", f.betreff, kopf, f.daten);
    ASSERT_EQ(n.has_value(), f.gilt);
    if (!n) return;
    EXPECT_EQ(n->kanal, 7);
    EXPECT_EQ(n->herkunft, "wien-1");
    EXPECT_EQ(n->daten, f.daten);
    // Only voice messages carry KOPF_BEGINN. The roster cases send just the origin header.
    if (n->art == FernNachricht::Art::sprache) {
        EXPECT_EQ(n->beginn_ms, 1700000000123);
    }
}

// The cases accept a subject of "tolven", then "kanal" or "teilnehmer", then a plain decimal
// channel up to 255, with no leading zero, sign or further part. A voice packet's channel and type
// must match the subject, and its stream header must match exactly. The start time must be plain
// decimal, not negative and not too large. The origin may have no space or control character and
// may not reach 65 characters. Rosters of up to 2020 bytes pass, while 2021 fail. A 2021-byte
// voice payload with the 28-byte header makes 2049 bytes and is refused.
INSTANTIATE_TEST_SUITE_P(
    Faelle, NachrichtLesen,
    ::testing::Values(
        LeseFall{"sprache", "tolven.kanal.7", GUTE_KOEPFE, sprache(7, 0xbeef), true},
        LeseFall{"teilnehmer", "tolven.teilnehmer.7", {{KOPF_HERKUNFT, "wien-1"}}, text("A:1,B:2"), true},
        LeseFall{"teilnehmer_leer", "tolven.teilnehmer.7", {{KOPF_HERKUNFT, "wien-1"}}, {}, true},
        LeseFall{
            "teilnehmer_2020_byte", "tolven.teilnehmer.7", {{KOPF_HERKUNFT, "wien-1"}}, netz::Bytes(2020, 'A'), true},
        LeseFall{
            "teilnehmer_2021_byte", "tolven.teilnehmer.7", {{KOPF_HERKUNFT, "wien-1"}}, netz::Bytes(2021, 'A'), false},
        LeseFall{"anderes_netz", "tolvenx.kanal.7", GUTE_KOEPFE, sprache(7, 0xbeef), false},
        LeseFall{"netz_allein", "tolven", GUTE_KOEPFE, sprache(7, 0xbeef), false},
        LeseFall{"unbekannte_art", "tolven.liste.7", GUTE_KOEPFE, sprache(7, 0xbeef), false},
        LeseFall{"kanal_fuehrende_null", "tolven.kanal.07", GUTE_KOEPFE, sprache(7, 0xbeef), false},
        LeseFall{"kanal_vorzeichen", "tolven.kanal.+7", GUTE_KOEPFE, sprache(7, 0xbeef), false},
        LeseFall{"kanal_256", "tolven.kanal.256", GUTE_KOEPFE, sprache(0, 0xbeef), false},
        LeseFall{"kanal_leer", "tolven.kanal.", GUTE_KOEPFE, sprache(7, 0xbeef), false},
        LeseFall{"kanal_mit_rest", "tolven.kanal.7.x", GUTE_KOEPFE, sprache(7, 0xbeef), false},
        LeseFall{"paket_anderer_kanal", "tolven.kanal.7", GUTE_KOEPFE, sprache(8, 0xbeef), false},
        LeseFall{"kein_paket", "tolven.kanal.7", GUTE_KOEPFE, text("TOLX und mehr als 28 Byte Text hier"), false},
        LeseFall{"lebenszeichen_statt_sprache", "tolven.kanal.7", GUTE_KOEPFE, sprache(7, 0xbeef, netz::TYP_LEBEN),
                 false},
        LeseFall{"strom_null", "tolven.kanal.7", mit(KOPF_STROM, "00000000"), sprache(7, 0), false},
        LeseFall{"strom_passt_nicht", "tolven.kanal.7", mit(KOPF_STROM, "0000beee"), sprache(7, 0xbeef), false},
        LeseFall{"strom_gross_geschrieben", "tolven.kanal.7", mit(KOPF_STROM, "0000BEEF"), sprache(7, 0xbeef), false},
        LeseFall{"strom_fehlt", "tolven.kanal.7", ohne(KOPF_STROM), sprache(7, 0xbeef), false},
        LeseFall{"beginn_fehlt", "tolven.kanal.7", ohne(KOPF_BEGINN), sprache(7, 0xbeef), false},
        LeseFall{"beginn_negativ", "tolven.kanal.7", mit(KOPF_BEGINN, "-5"), sprache(7, 0xbeef), false},
        LeseFall{"beginn_mit_text", "tolven.kanal.7", mit(KOPF_BEGINN, "12a"), sprache(7, 0xbeef), false},
        LeseFall{"beginn_zu_gross", "tolven.kanal.7", mit(KOPF_BEGINN, "99999999999999999999"), sprache(7, 0xbeef),
                 false},
        LeseFall{"herkunft_fehlt", "tolven.kanal.7", ohne(KOPF_HERKUNFT), sprache(7, 0xbeef), false},
        LeseFall{"herkunft_leerzeichen", "tolven.kanal.7", mit(KOPF_HERKUNFT, "wien 1"), sprache(7, 0xbeef), false},
        LeseFall{"herkunft_steuerzeichen", "tolven.kanal.7", mit(KOPF_HERKUNFT, "wien\x1b[31m"), sprache(7, 0xbeef),
                 false},
        LeseFall{"herkunft_65_zeichen", "tolven.kanal.7", mit(KOPF_HERKUNFT, std::string(65, 'w')), sprache(7, 0xbeef),
                 false},
        LeseFall{"sprache_2049_byte", "tolven.kanal.7", GUTE_KOEPFE, sprache(7, 0xbeef, netz::TYP_SPRACHE, 2021),
                 false}),
    [](const auto& info) { return info.param.name; });

// Empty entries and ":2", which has no name, are dropped. A kind that is not plain decimal, is
// negative, has a leading zero or is too large becomes 0. Names are cut to nine characters, and
// control bytes become '?'.
TEST(TeilnehmerLesen, MakesEveryEntrySafeForTheList) {
    const auto e = teilnehmer_lesen(text("A:1,B,:2,,C:x,D:300,E\x1b[31m:2,ZEHNZEICHEN:1,F:-1,G:01"));
    EXPECT_THAT(e, ElementsAre("A:1", "B:0", "C:0", "D:0", "E?[31m:2", "ZEHNZEICH:1", "F:0", "G:0"));
    EXPECT_TRUE(teilnehmer_lesen({}).empty());
}

// Each triple is start, stream and origin, compared in that order. Two equal triples give false,
// so geht_vor is a strict ordering.
TEST(GehtVor, EarlierStartThenLowerStreamThenLowerOrigin) {
    EXPECT_TRUE(geht_vor({100, 9, "b"}, {101, 1, "a"}));
    EXPECT_FALSE(geht_vor({101, 1, "a"}, {100, 9, "b"}));
    EXPECT_TRUE(geht_vor({100, 1, "b"}, {100, 2, "a"}));
    EXPECT_FALSE(geht_vor({100, 2, "a"}, {100, 1, "b"}));
    EXPECT_TRUE(geht_vor({100, 1, "a"}, {100, 1, "b"}));
    EXPECT_FALSE(geht_vor({100, 1, "b"}, {100, 1, "a"}));
    EXPECT_FALSE(geht_vor({100, 1, "a"}, {100, 1, "a"}));
}

// The single data byte is a marker, so the tests can tell which messages survived the queue.
FernNachricht nachricht(FernNachricht::Art art, std::string herkunft, std::uint8_t marke) {
    FernNachricht n;
    n.art = art;
    n.kanal = 7;
    n.herkunft = std::move(herkunft);
    n.daten = {marke};
    return n;
}

// This drains the queue once and returns the markers in the order they were handed over.
std::vector<int> marken(Eingang& e) {
    std::vector<FernNachricht> alle;
    e.abholen(alle);
    std::vector<int> aus;
    for (const auto& n : alle) aus.push_back(n.daten.at(0));
    return aus;
}

TEST(Eingang, FullItDropsTheOldestVoiceFirstAndCountsIt) {
    using A = FernNachricht::Art;
    // Capacity 4. The two zeros keep the per-origin limit out of play here, since all six messages
    // reach the queue.
    Eingang e(4, 0.0, 0.0);
    int geweckt = 0;
    e.wecker_setzen([&] { ++geweckt; });
    e.ablegen(nachricht(A::teilnehmer, "x", 1), 0.0);
    e.ablegen(nachricht(A::sprache, "x", 2), 0.0);
    e.ablegen(nachricht(A::sprache, "x", 3), 0.0);
    e.ablegen(nachricht(A::teilnehmer, "x", 4), 0.0);
    e.ablegen(nachricht(A::sprache, "x", 5), 0.0);  // 2 goes
    e.ablegen(nachricht(A::sprache, "x", 6), 0.0);  // 3 goes
    // The wake-up runs on each of the six handovers, including those that forced out an older
    // message.
    EXPECT_EQ(geweckt, 6);
    EXPECT_EQ(e.verworfen_voll(), 2u);
    // When full, the oldest voice message goes and rosters stay. Marker 5 pushes out 2, and 6
    // pushes out 3.
    EXPECT_THAT(marken(e), ElementsAre(1, 4, 5, 6));
    EXPECT_TRUE(marken(e).empty());

    // Nothing but rosters: the oldest of them.
    for (std::uint8_t m = 1; m <= 5; ++m) e.ablegen(nachricht(A::teilnehmer, "x", m), 0.0);
    // With only rosters queued, the oldest roster, 1, goes. The drop count grows from 2 to 3.
    EXPECT_THAT(marken(e), ElementsAre(2, 3, 4, 5));
    EXPECT_EQ(e.verworfen_voll(), 3u);
}

TEST(Eingang, AFloodingOriginIsLimitedAloneAndRefillsWithTime) {
    using A = FernNachricht::Art;
    Eingang e(100000, 100.0, 50.0);
    int durch = 0;
    // All messages arrive at the same moment from one origin, so only the initial allowance of 50
    // gets through.
    for (int i = 0; i < 1000; ++i) durch += e.ablegen(nachricht(A::sprache, "flut", 1), 10.0);
    EXPECT_EQ(durch, 50);
    EXPECT_EQ(e.verworfen_bremse(), 950u);
    // The limit is kept per origin, so a quiet origin passes while "flut" is still held back.
    EXPECT_TRUE(e.ablegen(nachricht(A::sprache, "ruhig", 2), 10.0));
    EXPECT_FALSE(e.ablegen(nachricht(A::sprache, "flut", 1), 10.0));
    // A quarter second later 25 more.
    durch = 0;
    // 0.25 s at 100 per second refills 25, so 25 of these 40 pass.
    for (int i = 0; i < 40; ++i) durch += e.ablegen(nachricht(A::sprache, "flut", 1), 10.25);
    EXPECT_EQ(durch, 25);
}

TEST(Eingang, InventedOriginsFindNoRoomUntilTheQuietOnesGiveTheirsUp) {
    using A = FernNachricht::Art;
    Eingang e(100000, 100.0, 50.0);
    for (std::size_t i = 0; i < HERKUENFTE_MAX; ++i)
        ASSERT_TRUE(e.ablegen(nachricht(A::sprache, "h" + std::to_string(i), 1), 10.0));
    // The origin table is full. At 19.9 the others have been quiet for 9.9 s, so "neu" finds no
    // room, while h0 can still refresh its place.
    EXPECT_FALSE(e.ablegen(nachricht(A::sprache, "neu", 1), 19.9));
    EXPECT_TRUE(e.ablegen(nachricht(A::sprache, "h0", 1), 19.9));
    // At 20.0 the others have been quiet for 10 s, and "neu" now gets in.
    EXPECT_TRUE(e.ablegen(nachricht(A::sprache, "neu", 1), 20.0));
}

TEST(Eingang, WithTrustedOriginsInventedOnesTakeNoPlace) {
    using A = FernNachricht::Art;
    Eingang e(100000, 100.0, 50.0);
    // Once trusted names are set, any other origin is refused and counted as braked.
    e.vertrauen({"wien", "graz"});
    // Invented names refreshed all the time, before and after the real reflector comes.
    for (std::size_t i = 0; i < HERKUENFTE_MAX; ++i)
        EXPECT_FALSE(e.ablegen(nachricht(A::teilnehmer, "h" + std::to_string(i), 1), 10.0));
    EXPECT_TRUE(e.ablegen(nachricht(A::teilnehmer, "graz", 2), 10.0));
    EXPECT_FALSE(e.ablegen(nachricht(A::teilnehmer, "h0", 1), 10.1));
    EXPECT_TRUE(e.ablegen(nachricht(A::sprache, "wien", 3), 10.1));
    // That count is the HERKUENFTE_MAX refusals from the loop plus h0 at 10.1.
    EXPECT_EQ(e.verworfen_bremse(), HERKUENFTE_MAX + 1);
    EXPECT_THAT(marken(e), ElementsAre(2, 3));
}

TEST(Eingang, HandsTheLinkStatesOverInOrder) {
    Eingang e;
    // States come back in the order they were reported, each with its text, and are handed over
    // only once.
    e.zustand_melden(Eingang::Zustand::getrennt, "weg");
    e.zustand_melden(Eingang::Zustand::verbunden, "da");
    const auto z = e.zustaende_abholen();
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0].first, Eingang::Zustand::getrennt);
    EXPECT_EQ(z[1].second, "da");
    EXPECT_TRUE(e.zustaende_abholen().empty());
}

// This starts from a local entry and lets the remote rosters of that channel append to it within
// max bytes. 2020 is the roster bound the other tests use.
std::string liste(const FernListen& l, int kanal, std::size_t max = 2020) {
    std::string t = "LOKAL:1";
    l.anhaengen(kanal, t, max);
    return t;
}

TEST(FernListen, MergedByOriginExpiringThirtySecondsAfterTheLastRoster) {
    FernListen l;
    // setzen returns true when the merged roster of the channel changes.
    EXPECT_TRUE(l.setzen("wien", 7, {"W1:0", "W2:1"}, 100.0));
    EXPECT_TRUE(l.setzen("graz", 7, {"G1:2"}, 105.0));
    EXPECT_FALSE(l.setzen("graz", 7, {"G1:2"}, 110.0));  // the same again: no change, but fresh
    // Graz comes before Wien even though Wien was set first, so the merged text is ordered by
    // origin.
    EXPECT_EQ(liste(l, 7), "LOKAL:1,G1:2,W1:0,W2:1");
    EXPECT_EQ(liste(l, 8), "LOKAL:1");

    std::vector<int> geaendert;
    l.ablaufen(129.9, geaendert);
    EXPECT_TRUE(geaendert.empty());
    // Wien's last roster was at 100.0, so it expires at exactly 130.0. Graz, refreshed at 110.0,
    // stays.
    l.ablaufen(130.0, geaendert);
    EXPECT_THAT(geaendert, ElementsAre(7));
    EXPECT_EQ(liste(l, 7), "LOKAL:1,G1:2");
    EXPECT_TRUE(l.kennt("graz", 7));
    EXPECT_FALSE(l.kennt("wien", 7));

    // An empty roster (a goodbye) clears that origin at once.
    EXPECT_TRUE(l.setzen("graz", 7, {}, 131.0));
    EXPECT_EQ(liste(l, 7), "LOKAL:1");
    // A second goodbye changes nothing and returns false.
    EXPECT_FALSE(l.setzen("graz", 7, {}, 131.0));
}

TEST(FernListen, TheMergedTextStaysWithinItsBound) {
    FernListen l;
    std::vector<std::string> viele;
    for (int i = 0; i < 400; ++i) viele.push_back("R" + std::to_string(100000 + i) + ":1");  // 9 bytes each
    l.setzen("wien", 7, viele, 0.0);
    // After "LOKAL:1" (7 bytes), each ",R1000xx:1" adds 10. That gives 7 + 201 × 10 = 2017 bytes,
    // and a 202nd entry would reach 2027.
    const std::string t = liste(l, 7);
    EXPECT_LE(t.size(), 2020u);
    EXPECT_GT(t.size(), 2020u - 10u);
    EXPECT_EQ(t.back(), '1');  // whole entries only
}

TEST(FernListen, KeepsNoMoreOriginsPerChannelThanItsBound) {
    FernListen l;
    for (std::size_t i = 0; i < HERKUENFTE_MAX; ++i) ASSERT_TRUE(l.setzen("h" + std::to_string(i), 7, {"A:1"}, 0.0));
    // The refused origin is not stored at all, so kennt stays false.
    EXPECT_FALSE(l.setzen("noch-einer", 7, {"B:1"}, 0.0));
    EXPECT_FALSE(l.kennt("noch-einer", 7));
}

TEST(FernListen, AllRostersTogetherStayWithinTheirBound) {
    // 64 origins with full rosters on every channel would take far more.
    std::vector<std::string> voll;
    for (int i = 0; i < 180; ++i) voll.push_back("DL" + std::to_string(1000000 + i) + ":1");
    FernListen l;
    for (int kanal = 0; kanal < 256; ++kanal) {
        // Each roster holds 180 entries of 11 bytes for every origin on every channel, so the byte
        // bound refuses some of them and counts them in verworfen.
        for (std::size_t h = 0; h < HERKUENFTE_MAX; ++h) l.setzen("h" + std::to_string(h), kanal, voll, 1.0);
    }
    EXPECT_LE(l.belegt_byte(), FERN_LISTEN_MAX_BYTE);
    EXPECT_GT(l.belegt_byte(), FERN_LISTEN_MAX_BYTE - 20000);
    EXPECT_GT(l.verworfen(), 0u);
    // Room comes back as rosters go.
    EXPECT_FALSE(l.setzen("neu", 200, voll, 2.0));
    // Forgetting channel 0 frees its bytes, which lets the roster on channel 200 in.
    l.vergessen(0);
    EXPECT_TRUE(l.setzen("neu", 200, voll, 2.0));
    std::vector<int> geaendert;
    // Every roster was set at 1.0 or 2.0, so by 100.0 all have expired and no bytes remain in use.
    l.ablaufen(100.0, geaendert);
    EXPECT_EQ(l.belegt_byte(), 0u);
}

TEST(Namen, NetAndReflectorNames) {
    // The test accepts hyphen and underscore in net names but refuses '.', '*' and '>', which are
    // NATS subject separators and wildcards. It also refuses an empty name and one of 65
    // characters.
    EXPECT_TRUE(netz_gueltig("tolven-eu_2"));
    EXPECT_FALSE(netz_gueltig("tolven.eu"));
    EXPECT_FALSE(netz_gueltig("tol*"));
    EXPECT_FALSE(netz_gueltig(">"));
    EXPECT_FALSE(netz_gueltig(""));
    EXPECT_FALSE(netz_gueltig(std::string(65, 'a')));
    // Reflector names may hold dots and a colon but no space.
    EXPECT_TRUE(name_gueltig("wien.example.org:41000"));
    EXPECT_FALSE(name_gueltig("wien 1"));
    EXPECT_FALSE(name_gueltig(""));
    EXPECT_EQ(betreff_kanal("tolven", 7), "tolven.kanal.7");
    EXPECT_EQ(betreff_teilnehmer("tolven", 255), "tolven.teilnehmer.255");
}

}  // namespace
}  // namespace tolven::reflektor
