// The reflector over 127.0.0.1 with real nodes as stations.

#include "netz_hilfen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace tolven::reflektor::pruefung {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;

// Runs the reflector service on the loopback address and uses full nodes and raw sockets as
// stations, so that sign-on, lists, relaying, busy rules, TTL handling, the dropping of bad
// datagrams, rate limits and the echo channel are checked end to end. The fixture hands its probe
// clock to the running service, so tests move time by setting that clock instead of sleeping, and
// then poll with warten_bis until the service's loop has acted. Helpers build voice packets with
// known payloads, so that what arrives can be compared byte for byte with what was sent.
constexpr int KANAL = 7;

// Makes a piece whose byte i is wert + i, wrapping modulo 256. For example, stueck(250) gives
// 250..255, then 0..53. Its default of 60 bytes matches the frame length that opus_sprache writes
// into the header, so distinct seeds give pieces that are easy to tell apart.
netz::Bytes stueck(std::uint8_t wert, std::size_t laenge = 60) {
    netz::Bytes b(laenge);
    for (std::size_t i = 0; i < laenge; ++i) b[i] = static_cast<std::uint8_t>(wert + i);
    return b;
}

// Builds a voice datagram of three 60-byte pieces seeded folge*3, folge*3+1 and folge*3+2, so
// sequence 2 carries stueck(6), stueck(7) and stueck(8). Consecutive sequences therefore never
// repeat a payload.
netz::Bytes opus_sprache(std::string_view ruf, int kanal, std::uint32_t strom, int folge, int flags = 0, int ttl = 8) {
    netz::Bytes nutzlast;
    for (int i = 0; i < 3; ++i) {
        const auto s = stueck(static_cast<std::uint8_t>(folge * 3 + i));
        nutzlast.insert(nutzlast.end(), s.begin(), s.end());
    }
    // The header gets codec 2, a piece count of 3, the given stream and sequence, the given TTL, a
    // frame length of 60 and the desktop kind; the argument order matches the PCM packet built in
    // the echo test.
    return netz::packen(netz::TYP_SPRACHE, kanal, 2, flags, 3, strom, folge, ruf, nutzlast, ttl, 60, netz::ART_DESKTOP);
}

class Reflektor : public ::testing::Test {
protected:
    // Starts a real node against the service and blocks until the station count has grown by one.
    // Later steps can then rely on the node being registered. The node gets the monotonic clock
    // unless a test passes the reflector's probe clock.
    std::unique_ptr<netz::Knoten> knoten(std::string_view ruf, int kanal, netz::Art art = netz::ART_DESKTOP,
                                         int codec = 2, std::size_t nutzlast = 60, Uhr knoten_uhr = monoton_s) {
        const std::size_t vorher = dienst_.stationen();
        auto k = std::make_unique<netz::Knoten>("127.0.0.1", dienst_.port(), ruf, kanal, codec, nutzlast, art,
                                                std::string_view{}, std::move(knoten_uhr));
        EXPECT_TRUE(warten_bis([&] { return dienst_.stationen() == vorher + 1; }));
        return k;
    }
    // A raw socket that announces itself with a keepalive. The helper waits for both the
    // registration and the first list, so no early list is left to confuse later reads of
    // TYP_LISTE.
    std::unique_ptr<Roh> roh(std::string_view ruf, int kanal) {
        const std::size_t vorher = dienst_.stationen();
        auto r = std::make_unique<Roh>(dienst_.port());
        r->leben(ruf, kanal);
        EXPECT_TRUE(warten_bis([&] { return dienst_.stationen() == vorher + 1; }));
        EXPECT_TRUE(r->warten_auf(netz::TYP_LISTE));
        return r;
    }

    // Polls until the node's participant list equals namen exactly, in order, because lists arrive
    // asynchronously.
    static bool liste_ist(const netz::Knoten& k, const std::vector<std::string>& namen) {
        return warten_bis([&] { return k.teilnehmer()->namen == namen; });
    }

    // Declared before dienst_, so it is built before the service that holds its clock and is
    // destroyed after it.
    ProbeUhr uhr_;
    Laufender dienst_{Einstellungen{}, uhr_.uhr()};
};

// The first sign-on arrives in lowercase, yet every list and log line shows it in uppercase. The
// kinds desktop, handy and repeater map to 1, 2 and 0 in the lists.
TEST_F(Reflektor, SignOnSendsEachChannelItsListWithKinds) {
    auto a = knoten("dl1aaa", KANAL, netz::ART_DESKTOP);
    auto b = knoten("DL1BBB", KANAL, netz::ART_HANDY);
    auto c = knoten("DL1CCC", KANAL + 1, netz::ART_REPEATER);

    // B has its own list at once; A learns of B with the channel's next, 5 s after its last.
    ASSERT_TRUE(liste_ist(*b, {"DL1AAA", "DL1BBB"}));
    // A has only its own sign-on list until the clock reaches the channel's next slot.
    EXPECT_EQ(a->teilnehmer()->namen, (std::vector<std::string>{"DL1AAA"}));
    // 1005 is five seconds after the lists sent at the clock's start of 1000.
    uhr_.setzen(1005.0);
    for (auto* k : {a.get(), b.get()}) {
        ASSERT_TRUE(liste_ist(*k, {"DL1AAA", "DL1BBB"}));
        EXPECT_THAT(k->teilnehmer()->arten, ElementsAre(Pair("DL1AAA", 1), Pair("DL1BBB", 2)));
    }
    // Channel 8 is separate: C sees only itself, with its kind.
    ASSERT_TRUE(liste_ist(*c, {"DL1CCC"}));
    EXPECT_THAT(c->teilnehmer()->arten, ElementsAre(Pair("DL1CCC", 0)));

    const auto z = dienst_.zeilen();
    // Exactly one log line per sign-on, in sign-on order; the trailing port varies, hence
    // StartsWith.
    ASSERT_EQ(z.size(), 3u);
    EXPECT_THAT(z[0], StartsWith("angemeldet DL1AAA (Desktop) auf Kanal 7 von 127.0.0.1:"));
    EXPECT_THAT(z[1], StartsWith("angemeldet DL1BBB (Handy) auf Kanal 7 von 127.0.0.1:"));
    EXPECT_THAT(z[2], StartsWith("angemeldet DL1CCC (Repeater) auf Kanal 8 von 127.0.0.1:"));
}

TEST_F(Reflektor, KeepaliveOnAnotherChannelMovesTheStationAtOnce) {
    auto a = knoten("DL1AAA", KANAL);
    auto b = knoten("DL1BBB", KANAL);
    auto c = knoten("DL1CCC", KANAL + 1);
    // At 1010 the channel's list, due since 1005, carries both names.
    uhr_.setzen(1010.0);
    ASSERT_TRUE(liste_ist(*a, {"DL1AAA", "DL1BBB"}));

    // The mover has the new channel's list at once; the two channels have theirs no sooner
    // than 5 s after their last (sent at 1010).
    a->kanal_wechseln(KANAL + 1);
    EXPECT_TRUE(dienst_.zeile_kam("Kanalwechsel DL1AAA von Kanal 7 auf Kanal 8"));
    // The mover appears after C in channel 8's list, so a list keeps arrival order on its channel.
    EXPECT_TRUE(liste_ist(*a, {"DL1CCC", "DL1AAA"}));
    EXPECT_EQ(b->teilnehmer()->namen, (std::vector<std::string>{"DL1AAA", "DL1BBB"}));
    // 1015 is five seconds after the lists at 1010, so both channels may now get theirs.
    uhr_.setzen(1015.0);
    EXPECT_TRUE(liste_ist(*b, {"DL1BBB"}));
    EXPECT_TRUE(liste_ist(*c, {"DL1CCC", "DL1AAA"}));

    // Its voice now reaches channel 8 and no longer channel 7.
    a->durchgang_beginnen();
    for (int i = 0; i < 3; ++i) a->sprechen(stueck(static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(warten_bis([&] { return c->spricht_jemand() == "DL1AAA"; }));
    a->durchgang_beenden();
    // B on the old channel got no pieces and sees no talker.
    EXPECT_EQ(b->wartet(), 0u);
    EXPECT_EQ(b->spricht_jemand(), std::nullopt);
}

TEST_F(Reflektor, VoiceGoesToTheOthersOfTheChannelOnlyAndNeverBack) {
    auto a = knoten("DL1AAA", KANAL);
    auto b = knoten("DL1BBB", KANAL);
    auto c = knoten("DL1CCC", KANAL + 1);
    auto r = roh("DL1RRR", KANAL);

    // With five pieces spoken, the node packs them three and two into two packets, as the raw
    // station's checks below show.
    a->durchgang_beginnen();
    for (int i = 0; i < 5; ++i) a->sprechen(stueck(static_cast<std::uint8_t>(10 * i)));
    a->durchgang_beenden();

    // The raw station sees the two packets with header and payload as sent, but for the TTL.
    const auto erstes = r->warten_auf(netz::TYP_SPRACHE);
    const auto zweites = r->warten_auf(netz::TYP_SPRACHE);
    ASSERT_TRUE(erstes && zweites);
    for (const auto& k : {*erstes, *zweites}) {
        EXPECT_EQ(k.ruf, "DL1AAA");
        EXPECT_EQ(k.art, netz::ART_DESKTOP);
        EXPECT_EQ(k.kanal, KANAL);
        EXPECT_EQ(k.codec, 2);
        EXPECT_EQ(k.rahmen_laenge, 60);
        // Sent with TTL 8, the packets are relayed with one less; TtlWeiter covers this rule.
        EXPECT_EQ(k.ttl, 7);
        EXPECT_NE(k.strom_id, 0u);
    }
    EXPECT_EQ(erstes->flags, netz::FLAG_ANFANG);
    EXPECT_EQ(zweites->flags, netz::FLAG_ENDE);
    // The second packet carries the last two pieces, seeds 30 and 40, and is flagged as the end.
    EXPECT_EQ(netz::rahmen_teilen(*zweites), (std::vector<netz::Bytes>{stueck(30), stueck(40)}));

    // The node on the channel plays all five pieces in order.
    std::vector<netz::Bytes> gehoert;
    ASSERT_TRUE(warten_bis([&] {
        while (auto h = b->abholen()) gehoert.push_back(*h);
        return gehoert.size() == 5;
    }));
    EXPECT_EQ(gehoert, (std::vector<netz::Bytes>{stueck(0), stueck(10), stueck(20), stueck(30), stueck(40)}));

    // Nothing reached the other channel or the speaker; their lists came after the voice would have.
    std::this_thread::sleep_for(100ms);
    for (auto* k : {a.get(), c.get()}) {
        EXPECT_EQ(k->wartet(), 0u);
        EXPECT_EQ(k->spricht_jemand(), std::nullopt);
    }
    EXPECT_TRUE(dienst_.zeile_kam("Durchgang DL1AAA auf Kanal 7, Opus-24k, 0.1 s"));
}

struct TtlFall {
    std::string name;
    int ttl_rein;
    std::optional<int> ttl_raus;
};

// Names each parameter case in gtest output by its case name instead of a byte dump.
void PrintTo(const TtlFall& fall, std::ostream* os) { *os << fall.name; }

class TtlWeiter : public ::testing::TestWithParam<TtlFall> {};

// Uses its own service and two raw stations, so the raw datagram can be compared whole.
TEST_P(TtlWeiter, IsLoweredByOneAndZeroIsDropped) {
    ProbeUhr uhr;
    Laufender dienst(Einstellungen{}, uhr.uhr());
    Roh a(dienst.port()), b(dienst.port());
    a.leben("DL1AAA", KANAL);
    b.leben("DL1BBB", KANAL);
    ASSERT_TRUE(warten_bis([&] { return dienst.stationen() == 2; }));
    // Clears the lists from sign-on, so the next datagram B reads is the relayed voice.
    b.leeren();

    const netz::Bytes gesendet = opus_sprache("DL1AAA", KANAL, 0xA1B2C3D4, 0, netz::FLAG_ANFANG, GetParam().ttl_rein);
    a.senden(gesendet);
    // Waits up to 2 s for a packet that should arrive, and only 200 ms to confirm that a TTL-0
    // packet is dropped.
    const auto kam = b.naechstes(GetParam().ttl_raus ? 2000ms : 200ms);
    if (!GetParam().ttl_raus) {
        EXPECT_FALSE(kam);
        return;
    }
    ASSERT_TRUE(kam);
    netz::Bytes erwartet = gesendet;
    // Byte 10 holds the TTL; apart from it, the relayed datagram must equal the sent one byte for
    // byte. So 255 becomes 254 and 1 becomes 0.
    erwartet[10] = static_cast<std::uint8_t>(*GetParam().ttl_raus);
    EXPECT_EQ(*kam, erwartet);
}

// Cases 8, 1 and 255 are lowered by one; TTL 0 is not relayed at all.
INSTANTIATE_TEST_SUITE_P(Reflektor, TtlWeiter,
                         ::testing::Values(TtlFall{"ttl_8", 8, 7}, TtlFall{"ttl_1", 1, 0}, TtlFall{"ttl_255", 255, 254},
                                           TtlFall{"ttl_0", 0, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Reflektor, OneTalkerAtATimeTheOtherGetsABusyNoticeAtMostOnceASecond) {
    auto a = knoten("DL1AAA", KANAL);
    auto c = knoten("DL1CCC", KANAL);
    auto b = roh("DL1BBB", KANAL);

    a->durchgang_beginnen();
    for (int i = 0; i < 3; ++i) a->sprechen(stueck(1));
    ASSERT_TRUE(warten_bis([&] { return c->spricht_jemand() == "DL1AAA"; }));

    b->leeren();
    // Five voice packets while A holds the channel bring B only one busy notice within the 300 ms
    // window.
    for (int folge = 0; folge < 5; ++folge) b->senden(opus_sprache("DL1BBB", KANAL, 0xBBBB, folge));
    const auto gesammelt = b->sammeln(300ms);
    const auto besetzt = vom_typ(gesammelt, netz::TYP_BESETZT);
    ASSERT_EQ(besetzt.size(), 1u);
    EXPECT_EQ(besetzt[0].kanal, KANAL);
    EXPECT_EQ(c->spricht_jemand(), "DL1AAA");

    // A keeps the channel by talking on; 1.1 s after the first notice B gets its second.
    for (double t : {1000.4, 1000.8, 1001.1}) {
        const std::size_t vorher = c->wartet();
        a->sprechen(stueck(2));
        a->sprechen(stueck(2));
        a->sprechen(stueck(2));
        // Waiting until C has received A's new packets makes the service stamp A's activity at the
        // current clock value before the clock moves on.
        ASSERT_TRUE(warten_bis([&] { return c->wartet() > vorher; }));
        uhr_.setzen(t);
    }
    // More than a second has now passed since the last notice, so this packet earns a second one.
    b->senden(opus_sprache("DL1BBB", KANAL, 0xBBBB, 5));
    EXPECT_TRUE(b->warten_auf(netz::TYP_BESETZT));
    EXPECT_EQ(c->spricht_jemand(), "DL1AAA");
    a->durchgang_beenden();
}

TEST_F(Reflektor, TheEndFlagFreesTheChannelAtOnce) {
    auto a = knoten("DL1AAA", KANAL);
    auto c = knoten("DL1CCC", KANAL);
    auto b = roh("DL1BBB", KANAL);

    a->durchgang_beginnen();
    for (int i = 0; i < 4; ++i) a->sprechen(stueck(1));
    a->durchgang_beenden();
    ASSERT_TRUE(dienst_.zeile_kam("Durchgang DL1AAA auf Kanal 7, Opus-24k, 0.1 s"));

    // Right after A's end flag, B's first packet takes the channel without a busy notice.
    b->senden(opus_sprache("DL1BBB", KANAL, 0xBBBB, 0, netz::FLAG_ANFANG));
    EXPECT_TRUE(warten_bis([&] { return c->spricht_jemand() == "DL1BBB"; }));
    EXPECT_TRUE(vom_typ(b->sammeln(100ms), netz::TYP_BESETZT).empty());
}

TEST_F(Reflektor, HalfASecondOfSilenceFreesTheChannel) {
    auto a = knoten("DL1AAA", KANAL);
    auto c = knoten("DL1CCC", KANAL);
    auto b = roh("DL1BBB", KANAL);

    a->durchgang_beginnen();
    for (int i = 0; i < 3; ++i) a->sprechen(stueck(1));
    // Confirms that all three pieces were relayed, so A's last activity is stamped at 1000.
    ASSERT_TRUE(warten_bis([&] { return c->wartet() == 3; }));

    // 0.49 s of silence is still under the limit, so B is refused.
    uhr_.setzen(1000.49);
    b->senden(opus_sprache("DL1BBB", KANAL, 0xBBBB, 0, netz::FLAG_ANFANG));
    EXPECT_TRUE(b->warten_auf(netz::TYP_BESETZT));
    EXPECT_EQ(c->spricht_jemand(), "DL1AAA");

    // At exactly 0.5 s the channel is freed and the transmission is logged as broken off.
    uhr_.setzen(1000.5);
    ASSERT_TRUE(dienst_.zeile_kam("Durchgang DL1AAA auf Kanal 7, Opus-24k, 0.1 s, Abriss"));
    // A packet without the start flag, sequence 1, is enough to take a free channel.
    b->senden(opus_sprache("DL1BBB", KANAL, 0xBBBB, 1));
    EXPECT_TRUE(warten_bis([&] { return c->spricht_jemand() == "DL1BBB"; }));
}

TEST_F(Reflektor, ListsComeAgainEveryTenSecondsAndASilentStationGoesAfterThirty) {
    // Two raw stations are signed on one at a time, so that A's sign-on list names only A.
    auto a = std::make_unique<Roh>(dienst_.port());
    auto b = std::make_unique<Roh>(dienst_.port());
    a->leben("DL1AAA", KANAL);
    ASSERT_TRUE(warten_bis([&] { return dienst_.stationen() == 1; }));
    b->leben("DL1BBB", KANAL);
    ASSERT_TRUE(warten_bis([&] { return dienst_.stationen() == 2; }));
    ASSERT_TRUE(a->warten_auf(netz::TYP_LISTE));
    a->leeren();

    // A learns of B with the channel's next list, five seconds after its last.
    uhr_.setzen(1005.0);
    const auto beitritt = a->warten_auf(netz::TYP_LISTE);
    ASSERT_TRUE(beitritt);
    EXPECT_EQ(netz::liste_lesen(beitritt->nutzlast).namen, (std::vector<std::string>{"DL1AAA", "DL1BBB"}));
    a->leeren();

    // 1014.9 is still short of ten seconds after the list at 1005, so no periodic list is sent.
    uhr_.setzen(1014.9);
    EXPECT_TRUE(vom_typ(a->sammeln(150ms), netz::TYP_LISTE).empty());
    uhr_.setzen(1015.0);
    const auto liste = a->warten_auf(netz::TYP_LISTE);
    ASSERT_TRUE(liste);
    EXPECT_EQ(netz::liste_lesen(liste->nutzlast).namen, (std::vector<std::string>{"DL1AAA", "DL1BBB"}));

    // B stays, A has been silent since 1000. The keepalive must be taken in while the clock
    // still says 1015, and B's earlier lists must be gone before the next one is awaited.
    const auto genommen = dienst_.empfangen();
    b->leben("DL1BBB", KANAL);
    ASSERT_TRUE(warten_bis([&] { return dienst_.empfangen() > genommen; }));
    b->leeren();
    // A's last sign of life is at 1000, so at 1029.9 it is 0.1 s short of the 30 s timeout.
    uhr_.setzen(1029.9);
    // The list due since 1025 goes out on the loop's next turn and still names A.
    const auto noch = b->warten_auf(netz::TYP_LISTE);
    ASSERT_TRUE(noch);
    EXPECT_EQ(netz::liste_lesen(noch->nutzlast).namen, (std::vector<std::string>{"DL1AAA", "DL1BBB"}));
    EXPECT_EQ(dienst_.stationen(), 2u);
    // At 1030.0, 30 s without a keepalive removes A.
    uhr_.setzen(1030.0);
    EXPECT_TRUE(dienst_.zeile_kam("abgemeldet DL1AAA von Kanal 7 (30.0 s ohne Lebenszeichen)"));
    // The count is published after the turn that wrote the line.
    EXPECT_TRUE(warten_bis([&] { return dienst_.stationen() == 1u; }));
    // The list without A waits until five seconds after the last one.
    EXPECT_TRUE(vom_typ(b->sammeln(150ms), netz::TYP_LISTE).empty());
    // The last list went out at 1029.9, so the next one, now without A, is due at 1034.9.
    uhr_.setzen(1034.9);
    const auto danach = b->warten_auf(netz::TYP_LISTE);
    ASSERT_TRUE(danach);
    EXPECT_EQ(netz::liste_lesen(danach->nutzlast).namen, (std::vector<std::string>{"DL1BBB"}));
}

// One malformed-datagram case: a builder for the bytes, and whether they come from a socket that
// never signed on.
struct FehlFall {
    std::string name;
    std::function<netz::Bytes()> datagramm;
    bool von_fremd = false;
};

void PrintTo(const FehlFall& fall, std::ostream* os) { *os << fall.name; }

// Takes the datagram by value, so each case starts from a fresh copy of gut().
netz::Bytes geaendert(netz::Bytes b, std::size_t stelle, std::uint8_t wert) {
    b[stelle] = wert;
    return b;
}

netz::Bytes gut() { return opus_sprache("DL1AAA", KANAL, 0xBAD, 0, netz::FLAG_ANFANG); }

class Fehlerhaft : public ::testing::TestWithParam<FehlFall> {};

// Each case sends one bad datagram and then a good one from A. B must receive only the good one,
// with the TTL byte 8 lowered to 7. Nobody gets a reply, no station is added, and the log holds
// only the two sign-on lines.
TEST_P(Fehlerhaft, IsDroppedWithoutAWordAndTheNextGoodPacketPasses) {
    ProbeUhr uhr;
    Laufender dienst(Einstellungen{}, uhr.uhr());
    Roh a(dienst.port()), b(dienst.port()), fremd(dienst.port());
    a.leben("DL1AAA", KANAL);
    b.leben("DL1BBB", KANAL);
    ASSERT_TRUE(warten_bis([&] { return dienst.stationen() == 2; }));
    a.leeren();
    b.leeren();

    (GetParam().von_fremd ? fremd : a).senden(GetParam().datagramm());
    const netz::Bytes danach = opus_sprache("DL1AAA", KANAL, 0x600D, 0, netz::FLAG_ANFANG);
    a.senden(danach);
    const auto kam = b.naechstes();
    ASSERT_TRUE(kam);
    EXPECT_EQ(*kam, geaendert(danach, 10, 7));
    // Short waits suffice here because the good packet, sent after the bad one, has already
    // arrived.
    EXPECT_FALSE(b.naechstes(50ms));
    EXPECT_FALSE(a.naechstes(50ms));
    EXPECT_FALSE(fremd.naechstes(10ms));
    EXPECT_EQ(dienst.stationen(), 2u);
    EXPECT_EQ(dienst.zeilen().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Reflektor, Fehlerhaft,
    ::testing::Values(
        FehlFall{"leer", [] { return netz::Bytes{}; }},
        FehlFall{"kopf_zu_kurz",
                 [] {
                     // Cut to 27 bytes, too short for the service's header check.
                     netz::Bytes b = gut();
                     b.resize(27);
                     return b;
                 }},
        FehlFall{"fremde_magie", [] { return geaendert(gut(), 0, 'X'); }},
        FehlFall{"version_2", [] { return geaendert(gut(), 4, 2); }},
        FehlFall{"typ_9", [] { return geaendert(gut(), 5, 9); }},
        FehlFall{"liste_von_station", [] { return geaendert(gut(), 5, netz::TYP_LISTE); }},
        FehlFall{"besetzt_von_station", [] { return geaendert(gut(), 5, netz::TYP_BESETZT); }},
        FehlFall{"anderer_kanal", [] { return geaendert(gut(), 6, KANAL + 1); }},
        FehlFall{"vier_stuecke", [] { return geaendert(gut(), 9, 4); }},
        FehlFall{"unbekannter_codec_ohne_laenge", [] { return geaendert(geaendert(gut(), 7, 9), 11, 0); }},
        FehlFall{"strom_0",
                 [] { return geaendert(geaendert(geaendert(geaendert(gut(), 12, 0), 13, 0), 14, 0), 15, 0); }},
        FehlFall{"zu_lang_2049",
                 [] {
                     // One byte over the 2048-byte limit that ReflektorGrenze shows is still
                     // relayed.
                     netz::Bytes b = gut();
                     b.resize(2049, 0x55);
                     return b;
                 }},
        FehlFall{"zu_lang_60000",
                 [] {
                     netz::Bytes b = gut();
                     b.resize(60000, 0x55);
                     return b;
                 }},
        FehlFall{"nicht_angemeldet", [] { return gut(); }, true},
        FehlFall{"leben_ohne_ruf", [] { return netz::packen(netz::TYP_LEBEN, KANAL, 0, 0, 0, 0, 0, ""); }, true}),
    [](const auto& info) { return info.param.name; });

// The broadcast addresses of the machine's networks, which the relay rules refuse as sources
// (a datagram forged from one cannot be sent through a socket, only by raw packets).
TEST(ReflektorQuelle, TheMachinesBroadcastAddressesAreKnown) {
    // Only the stack's list of broadcast addresses is checked, not any relaying.
    const Stapel stapel("127.0.0.1", 0);
    EXPECT_THAT(stapel.rundrufe(), ::testing::Contains(0x7FFFFFFFu));
}

TEST(ReflektorGrenze, ADatagramOfExactly2048BytesIsForwarded) {
    Laufender dienst;
    Roh a(dienst.port()), b(dienst.port());
    a.leben("DL1AAA", KANAL);
    b.leben("DL1BBB", KANAL);
    ASSERT_TRUE(warten_bis([&] { return dienst.stationen() == 2; }));
    b.leeren();
    netz::Bytes paket = gut();
    // Padded to exactly 2048 bytes, the largest size relayed, one under the size rejected in
    // zu_lang_2049.
    paket.resize(2048, 0x55);
    a.senden(paket);
    const auto kam = b.naechstes();
    ASSERT_TRUE(kam);
    EXPECT_EQ(kam->size(), 2048u);
}

TEST_F(Reflektor, AFloodingSourceIsHeldToFiftyPacketsASecondAndStarvesNoOne) {
    auto a = roh("DL1AAA", KANAL);
    auto b = roh("DL1BBB", KANAL);
    auto c = roh("DL1CCC", KANAL + 1);
    auto d = roh("DL1DDD", KANAL + 1);
    b->leeren();
    d->leeren();

    // A burst of 500 from one source is cut to what its token bucket holds.
    for (int folge = 0; folge < 500; ++folge) a->senden(opus_sprache("DL1AAA", KANAL, 0xF100D, folge));
    // A single packet from another source on another channel must still get through during the
    // flood.
    c->senden(opus_sprache("DL1CCC", KANAL + 1, 0xC, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE));
    const auto bei_b = vom_typ(b->sammeln(400ms), netz::TYP_SPRACHE);
    // A full bucket of 50, less the one its keepalive took.
    EXPECT_EQ(bei_b.size(), 49u);
    EXPECT_TRUE(d->warten_auf(netz::TYP_SPRACHE));

    // Half a second later the bucket holds 25 again.
    uhr_.setzen(1000.5);
    std::this_thread::sleep_for(30ms);
    for (int folge = 500; folge < 600; ++folge) a->senden(opus_sprache("DL1AAA", KANAL, 0xF100D, folge));
    EXPECT_EQ(vom_typ(b->sammeln(400ms), netz::TYP_SPRACHE).size(), 25u);
}

// A 320-byte PCM frame whose byte i is (nummer*131 + i*7) & 0xFF. For frame 1, bytes 0 and 1 are
// 131 and 138, so frames differ and any reordering shows.
netz::Bytes pcm_rahmen(int nummer) {
    netz::Bytes b(320);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>((nummer * 131 + static_cast<int>(i) * 7) & 0xFF);
    return b;
}

TEST_F(Reflektor, EchoPlaysBackOneSecondLaterAsItsOwnTransmissionAtTheFrameRate) {
    // Channel 255 is the echo channel under default settings, as ReflektorEchoAus shows by turning
    // it off.
    auto a = roh("DL1AAA", 255);
    auto b = roh("DL1BBB", 255);
    a->leeren();
    b->leeren();

    // Ten PCM16 frames in four packets, as a station sends them.
    const std::uint64_t vorher = dienst_.empfangen();
    netz::Bytes gesagt;
    for (int folge = 0; folge < 4; ++folge) {
        netz::Bytes nutzlast;
        // Packets 0 to 2 carry three frames each and packet 3 carries one, ten frames in total.
        const int zahl = folge < 3 ? 3 : 1;
        for (int i = 0; i < zahl; ++i) {
            const auto r = pcm_rahmen(folge * 3 + i);
            nutzlast.insert(nutzlast.end(), r.begin(), r.end());
        }
        gesagt.insert(gesagt.end(), nutzlast.begin(), nutzlast.end());
        const int flags = (folge == 0 ? netz::FLAG_ANFANG : 0) | (folge == 3 ? netz::FLAG_ENDE : 0);
        a->senden(netz::packen(netz::TYP_SPRACHE, 255, 0, flags, zahl, 0x5EC0, folge, "DL1AAA", nutzlast, 8, 320,
                               netz::ART_DESKTOP));
    }
    // Waits until all four packets are taken in at clock 1000, which is when the recording is
    // stamped.
    ASSERT_TRUE(warten_bis([&] { return dienst_.empfangen() == vorher + 4; }));
    // 1000.99 is just short of the one-second delay, so nothing is played back and no new log line
    // is written.
    uhr_.setzen(1000.99);
    EXPECT_TRUE(a->sammeln(150ms).empty());
    EXPECT_EQ(dienst_.zeilen().size(), 2u);

    uhr_.setzen(1001.0);
    auto erstes = a->warten_auf(netz::TYP_SPRACHE);
    ASSERT_TRUE(erstes);
    EXPECT_EQ(erstes->ruf, "ECHO");
    EXPECT_EQ(erstes->kanal, 255);
    EXPECT_EQ(erstes->codec, 0);
    EXPECT_EQ(erstes->rahmen_laenge, 0);
    // The echo is sent as a fresh transmission: new TTL 8, frame length 0, the ECHO call and a new
    // stream ID, not the speaker's own.
    EXPECT_EQ(erstes->ttl, 8);
    EXPECT_EQ(erstes->flags, netz::FLAG_ANFANG);
    EXPECT_EQ(erstes->folge, 0);
    EXPECT_EQ(erstes->anzahl, 3);
    EXPECT_NE(erstes->strom_id, 0u);
    EXPECT_NE(erstes->strom_id, 0x5EC0u);
    // Ten frames of 20 ms give the 0.2 s in the log line.
    EXPECT_TRUE(dienst_.zeile_kam("Durchgang DL1AAA auf Kanal 255, PCM16, 0.2 s, Echo"));
    // The next packet waits for its place 60 ms on.
    uhr_.setzen(1001.059);
    EXPECT_TRUE(a->sammeln(150ms).empty());
    uhr_.setzen(1001.06);
    auto zweites = a->warten_auf(netz::TYP_SPRACHE);
    ASSERT_TRUE(zweites);
    EXPECT_EQ(zweites->folge, 1);
    EXPECT_EQ(zweites->flags, 0);

    // Packets three and four fall due at 1001.12 and 1001.18; at 1001.2 both go out.
    uhr_.setzen(1001.2);
    auto drittes = a->warten_auf(netz::TYP_SPRACHE);
    auto viertes = a->warten_auf(netz::TYP_SPRACHE);
    ASSERT_TRUE(drittes && viertes);
    EXPECT_EQ(viertes->folge, 3);
    EXPECT_EQ(viertes->flags, netz::FLAG_ENDE);
    EXPECT_EQ(viertes->anzahl, 1);
    netz::Bytes zurueck;
    for (const auto* k : {&*erstes, &*zweites, &*drittes, &*viertes}) {
        EXPECT_EQ(k->strom_id, erstes->strom_id);
        zurueck.insert(zurueck.end(), k->nutzlast.begin(), k->nutzlast.end());
    }
    // Joined together, the four payloads equal the ten frames as sent, with no byte changed.
    EXPECT_EQ(zurueck, gesagt);
    // Nothing more, and nothing at all for the other station on the echo channel.
    EXPECT_TRUE(vom_typ(a->sammeln(100ms), netz::TYP_SPRACHE).empty());
    EXPECT_TRUE(vom_typ(b->sammeln(10ms), netz::TYP_SPRACHE).empty());
}

TEST_F(Reflektor, EchoReturnsPcm16BitExactToTheSpeakerOnly) {
    // The speaker's node runs on the reflector's clock, so playback and playout keep step.
    auto a = knoten("DL1AAA", 255, netz::ART_DESKTOP, 0, 320, uhr_.uhr());
    auto b = knoten("DL1BBB", 255, netz::ART_DESKTOP, 0, 320);
    auto c = knoten("DL1CCC", KANAL, netz::ART_DESKTOP, 0, 320);

    std::vector<netz::Bytes> gesagt;
    a->durchgang_beginnen();
    for (int i = 0; i < 25; ++i) {
        gesagt.push_back(pcm_rahmen(i));
        a->sprechen(gesagt.back());
    }
    a->durchgang_beenden();

    // The clock walks on in frame steps, a quarter of real time each, and the station takes
    // one piece a frame, as its audio thread would.
    std::vector<netz::Bytes> gehoert;
    // Each step moves the clock by 20 ms, one frame, and sleeps 5 ms of real time. A takes at most
    // one piece per step, and the loop stops after 4 s of clock time or once all 25 frames are
    // back.
    for (double t = 1000.0; t < 1004.0 && gehoert.size() < gesagt.size(); t += 0.02) {
        uhr_.setzen(t);
        std::this_thread::sleep_for(5ms);
        if (auto h = a->abholen()) gehoert.push_back(*h);
    }
    EXPECT_EQ(gehoert, gesagt);
    // Accepts either no talker or ECHO, since the transmission may already have ended when this is
    // checked.
    EXPECT_EQ(a->spricht_jemand().value_or("ECHO"), "ECHO");
    EXPECT_EQ(b->wartet(), 0u);
    EXPECT_EQ(b->spricht_jemand(), std::nullopt);
    EXPECT_EQ(c->spricht_jemand(), std::nullopt);
}

// With echo_kanal unset, voice on 255 goes to the other station and nothing comes back to the
// speaker.
TEST(ReflektorEchoAus, NoneMakesChannel255AnOrdinaryChannel) {
    Einstellungen e;
    e.echo_kanal = std::nullopt;
    Laufender dienst(e);
    Roh a(dienst.port()), b(dienst.port());
    a.leben("DL1AAA", 255);
    b.leben("DL1BBB", 255);
    ASSERT_TRUE(warten_bis([&] { return dienst.stationen() == 2; }));
    b.leeren();
    a.senden(opus_sprache("DL1AAA", 255, 0xE, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE));
    EXPECT_TRUE(b.warten_auf(netz::TYP_SPRACHE));
    // 1200 ms is longer than the echo's one-second delay, so a replay, had there been one, would
    // have arrived.
    EXPECT_TRUE(vom_typ(a.sammeln(1200ms), netz::TYP_SPRACHE).empty());
}

}  // namespace
}  // namespace tolven::reflektor::pruefung
