// What the relay rules show to the web side: stations with their client information, talkers,
// the last transmissions and the counters of dropped datagrams.

#include "reflektor/reflektor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolven::reflektor {
namespace {

using ::testing::ElementsAre;

// Three stations on the loopback address, told apart only by port.
constexpr Adresse A = adresse(0x7F000001, 5001);
constexpr Adresse B = adresse(0x7F000001, 5002);
constexpr Adresse C = adresse(0x7F000001, 5003);

// Drives a Reflektor directly on a clock held by the test, `jetzt`. Each datagram and each tick is
// followed by emptying the output, so the tests look only at state through lage, stand and
// verkehr.
class Pult {
public:
    explicit Pult(Einstellungen e = {}) : r(std::move(e)) {}

    // Uses the current `jetzt` as the time of arrival. Emptying `aus` afterwards keeps outgoing
    // datagrams from piling up between calls.
    void rein(Adresse von, const netz::Bytes& roh) {
        r.empfangen(von, roh, jetzt, aus);
        aus.leeren();
    }
    void leben(Adresse von, std::string_view ruf, int kanal, std::string_view info = {},
               netz::Art art = netz::ART_DESKTOP) {
        rein(von, netz::packen(netz::TYP_LEBEN, kanal, 2, 0, 0, 0, 0, ruf, netz::Bytes(info.begin(), info.end()), 8, 0,
                               art));
    }
    // Builds a voice datagram with `anzahl` pieces of 60 bytes each, all 0x11. The default of 3
    // gives 180 bytes. `strom` and `folge` identify the stream and the position in it, and `flags`
    // marks start or end.
    void sprache(Adresse von, std::string_view ruf, int kanal, std::uint32_t strom, int folge, int flags = 0,
                 int anzahl = 3) {
        const netz::Bytes stuecke(static_cast<std::size_t>(anzahl) * 60, 0x11);
        rein(von, netz::packen(netz::TYP_SPRACHE, kanal, 2, flags, anzahl, strom, folge, ruf, stuecke, 8, 60,
                               netz::ART_DESKTOP));
    }
    // Moves the clock to `bis` and lets the reflector do its timed work, which ends transmissions
    // that broke off or ran too long.
    void takt(double bis) {
        jetzt = bis;
        r.takt(jetzt, aus);
        aus.leeren();
    }
    Lage lage() const {
        Lage l;
        r.lage_fuellen(l);
        return l;
    }

    Reflektor r;
    Ausgang aus;
    // Starts at 1000.0, so "since" and start times in the tests read 1000.0 unless moved on.
    double jetzt = 1000.0;
};

// Call signs in the order the channel lists them.
std::vector<std::string> rufe(const KanalBild& k) {
    std::vector<std::string> aus;
    for (const auto& s : k.gelistet) aus.push_back(s.ruf);
    return aus;
}

// A signs on at 1000 and B at 1001 on channel 7, and C alone on channel 12. Stations stay in
// sign-on order within their channel.
TEST(Lage, ListsTheChannelsWithStationsTheirKindInformationAndSince) {
    Pult p;
    p.leben(A, "DL1ABC", 7, "dovoderu 1.4.0 Linux");
    p.jetzt = 1001.0;
    p.leben(B, "DB0RPT", 7, "", netz::ART_REPEATER);
    p.leben(C, "OE3XYZ", 12, "handy", netz::ART_HANDY);
    Lage l = p.lage();
    ASSERT_EQ(l.kanaele.size(), 2u);
    EXPECT_EQ(l.stationen, 3u);
    EXPECT_EQ(l.kanaele[0].kanal, 7);
    EXPECT_THAT(rufe(l.kanaele[0]), ElementsAre("DL1ABC", "DB0RPT"));
    EXPECT_EQ(l.kanaele[0].gelistet[0].info, "dovoderu 1.4.0 Linux");
    EXPECT_EQ(l.kanaele[0].gelistet[0].art, netz::ART_DESKTOP);
    EXPECT_EQ(l.kanaele[0].gelistet[0].seit, 1000.0);
    EXPECT_EQ(l.kanaele[0].gelistet[1].seit, 1001.0);
    EXPECT_EQ(l.kanaele[1].kanal, 12);
    EXPECT_EQ(l.kanaele[1].gelistet[0].art, netz::ART_HANDY);

    // The keepalive after a channel change carries no information: the last one stays, and
    // "since" is the time of the move.
    p.jetzt = 1005.0;
    // Moving A to channel 12 puts it behind OE3XYZ, the station already there.
    p.leben(A, "DL1ABC", 12);
    l = p.lage();
    EXPECT_THAT(rufe(l.kanaele[1]), ElementsAre("OE3XYZ", "DL1ABC"));
    EXPECT_EQ(l.kanaele[1].gelistet[1].info, "dovoderu 1.4.0 Linux");
    EXPECT_EQ(l.kanaele[1].gelistet[1].seit, 1005.0);
    // A later keepalive that does carry information replaces the stored text.
    p.leben(A, "DL1ABC", 12, "dovoderu 1.5.0");
    EXPECT_EQ(p.lage().kanaele[1].gelistet[1].info, "dovoderu 1.5.0");
}

// ESC, BEL, CR and LF each become "?". So "A\x1b[2J" shows as "A?[2J".
TEST(Lage, CleansTextsAndBoundsTheInformationAtACharacterBoundary) {
    Pult p;
    // 199 bytes of "x" and then "ä" (two bytes): the cut at 200 must not split it.
    std::string lang(199, 'x');
    lang += "\xC3\xA4";
    lang += std::string(50, 'y');
    p.leben(A, "A\x1b[2J", 1, "a\x1b]0;t\x07z\r\n");
    p.leben(B, "B", 1, lang);
    const Lage l = p.lage();
    EXPECT_EQ(l.kanaele[0].gelistet[0].ruf, "A?[2J");
    EXPECT_EQ(l.kanaele[0].gelistet[0].info, "a?]0;t?z??");
    // A cut at byte 200 would fall inside "ä", so the text ends after the 199 x's.
    EXPECT_EQ(l.kanaele[0].gelistet[1].info, std::string(199, 'x'));
}

TEST(Lage, ShowsTheTalkerAndFilesEveryEndInLastHeard) {
    Pult p;
    p.leben(A, "DL1ABC", 7);
    p.leben(B, "DL2B", 7);
    const auto stand = p.r.stand();
    // A start-flagged voice datagram makes A the talker and changes the value stand() returns.
    p.sprache(A, "DL1ABC", 7, 0x111, 0, netz::FLAG_ANFANG);
    EXPECT_NE(p.r.stand(), stand);
    Lage l = p.lage();
    ASSERT_TRUE(l.kanaele[0].sprecher);
    EXPECT_EQ(l.kanaele[0].sprecher->ruf, "DL1ABC");
    // The codec is the 2 that sprache packs.
    EXPECT_EQ(l.kanaele[0].sprecher->codec, 2);
    EXPECT_EQ(l.kanaele[0].sprecher->beginn, 1000.0);
    EXPECT_EQ(p.r.sprechende_kanaele(), 1u);

    p.jetzt = 1000.06;
    p.sprache(A, "DL1ABC", 7, 0x111, 1, netz::FLAG_ENDE, 1);  // four frames in all: 0.08 s
    p.takt(1000.1);
    // B starts at 1000.1 and never sends an end. The tick at 1000.7 ends it as broken off, and it
    // is filed under its start time.
    p.sprache(B, "DL2B", 7, 0x222, 0, netz::FLAG_ANFANG);
    p.takt(1000.7);  // 0.6 s of silence: broken off
    l = p.lage();
    EXPECT_FALSE(l.kanaele[0].sprecher);
    // Newest first: B's broken transmission, then A's clean one.
    ASSERT_EQ(l.zuletzt.size(), 2u);
    EXPECT_EQ(l.zuletzt[0].ruf, "DL2B");
    EXPECT_EQ(l.zuletzt[0].ende, Ende::abriss);
    EXPECT_EQ(l.zuletzt[0].zeit, 1000.1);
    EXPECT_EQ(l.zuletzt[1].ruf, "DL1ABC");
    EXPECT_EQ(l.zuletzt[1].ende, Ende::sauber);
    EXPECT_DOUBLE_EQ(l.zuletzt[1].dauer_s, 0.08);
    EXPECT_EQ(l.zuletzt[1].kanal, 7);
    EXPECT_EQ(l.zuletzt[1].herkunft, "");
    // Both the clean and the broken transmission count.
    EXPECT_EQ(p.r.verkehr().durchgaenge, 2u);

    // Held past the time limit.
    double t = 1001.0;
    p.jetzt = t;
    // Voice datagrams without flags arrive 0.3 s apart, a shorter gap than the 0.6 s that broke
    // off DL2B. They keep coming until a second past SPRECHER_MAX_S, so only the time limit can
    // end the transmission.
    for (int folge = 0; t < 1000.0 + 1.0 + SPRECHER_MAX_S + 1.0; ++folge, t += 0.3) {
        p.jetzt = t;
        p.sprache(A, "DL1ABC", 7, 0x333, folge);
    }
    p.takt(t);
    EXPECT_EQ(p.lage().zuletzt[0].ende, Ende::zeitlimit);
}

// Each loop step is a whole transmission in one datagram, with both flags set, one second after
// the last, carrying 1 to 3 pieces. After ZULETZT_MAX + 5 of them the list holds ZULETZT_MAX. The
// newest is at `jetzt` and the oldest kept is ZULETZT_MAX − 1 seconds earlier, while durchgaenge
// counts every one.
TEST(Lage, KeepsTheLastHundredTransmissionsNewestFirst) {
    Pult p;
    p.leben(A, "DL1ABC", 7);
    for (std::uint32_t i = 1; i <= ZULETZT_MAX + 5; ++i) {
        p.jetzt += 1.0;
        p.sprache(A, "DL1ABC", 7, i, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE, static_cast<int>(i % 3) + 1);
    }
    const Lage l = p.lage();
    ASSERT_EQ(l.zuletzt.size(), ZULETZT_MAX);
    EXPECT_EQ(l.zuletzt.front().zeit, p.jetzt);
    EXPECT_EQ(l.zuletzt.back().zeit, p.jetzt - (ZULETZT_MAX - 1));
    EXPECT_EQ(p.r.verkehr().durchgaenge, ZULETZT_MAX + 5);
}

TEST(Lage, AnEchoRecordingIsHeardAsAnEcho) {
    Pult p;
    p.leben(A, "DL1ABC", ECHO_KANAL_VORGABE);
    // The recording ends with an end-flagged datagram that carries no pieces. It takes one echo
    // slot and counts as one echo recording.
    p.sprache(A, "DL1ABC", ECHO_KANAL_VORGABE, 0x44, 0, netz::FLAG_ANFANG);
    p.sprache(A, "DL1ABC", ECHO_KANAL_VORGABE, 0x44, 1, netz::FLAG_ENDE, 0);
    EXPECT_EQ(p.r.echo_belegt(), 1u);
    EXPECT_EQ(p.r.verkehr().echo_aufnahmen, 1u);
    // Just past ECHO_PAUSE_S, a single entry marked as an echo and ended cleanly must be listed.
    p.takt(1000.0 + ECHO_PAUSE_S + 0.01);
    const Lage l = p.lage();
    ASSERT_EQ(l.zuletzt.size(), 1u);
    EXPECT_TRUE(l.zuletzt[0].echo);
    EXPECT_EQ(l.zuletzt[0].ende, Ende::sauber);
}

// Each way of dropping a datagram is counted under its own reason, and under no other.
struct VerwurfFall {
    std::string name;
    std::function<void(Pult&)> tun;
    // The Verkehr counter that this case must raise by exactly one.
    std::uint64_t Verkehr::*grund;
    // How many datagrams `tun` sends. The counter `rein` must grow by this number.
    std::uint64_t datagramme = 1;
};

// Makes gtest print a case by its name.
void PrintTo(const VerwurfFall& fall, std::ostream* os) { *os << fall.name; }

class Verwurf : public ::testing::TestWithParam<VerwurfFall> {};

TEST_P(Verwurf, CountsUnderItsReasonAlone) {
    // Low limits make the sign-on, rate and full cases easy to reach: three stations, one datagram
    // per second, a burst of five.
    Einstellungen e;
    e.stationen_max = 3;
    e.pakete_je_s = 1.0;
    e.stoss_pakete = 5.0;
    Pult p(e);
    p.leben(A, "DL1ABC", 7);
    p.leben(B, "DL2B", 7);
    p.sprache(A, "DL1ABC", 7, 0x1, 0, netz::FLAG_ANFANG);  // A holds channel 7
    const Verkehr vorher = p.r.verkehr();
    GetParam().tun(p);
    const Verkehr nachher = p.r.verkehr();
    // Exactly one more under the reason, even in cases that send several datagrams.
    EXPECT_EQ(nachher.*GetParam().grund, vorher.*GetParam().grund + 1);
    // Every other reason counter must stay as it was.
    for (auto feld :
         {&Verkehr::fehlerhaft, &Verkehr::bremse, &Verkehr::falscher_kanal, &Verkehr::besetzt, &Verkehr::unbekannt,
          &Verkehr::voll, &Verkehr::nachzuegler, &Verkehr::unmoeglich, &Verkehr::falscher_ruf}) {
        if (feld != GetParam().grund) {
            EXPECT_EQ(nachher.*feld, vorher.*feld);
        }
    }
    // Every datagram counts as received, whether it was dropped or not.
    EXPECT_EQ(nachher.rein, vorher.rein + GetParam().datagramme);
}

// Each case name also becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Lage, Verwurf,
    ::testing::Values(
        VerwurfFall{"zu_lang", [](Pult& p) { p.rein(C, netz::Bytes(DATAGRAMM_MAX_BYTE + 1, 0)); },
                    &Verkehr::fehlerhaft},
        VerwurfFall{"kein_paket", [](Pult& p) { p.rein(C, netz::Bytes(40, 'x')); }, &Verkehr::fehlerhaft},
        VerwurfFall{"unbekannter_typ", [](Pult& p) { p.rein(C, netz::packen(9, 7, 0, 0, 0, 0, 0, "X")); },
                    &Verkehr::fehlerhaft},
        VerwurfFall{"leben_ohne_ruf", [](Pult& p) { p.leben(C, "", 7); }, &Verkehr::fehlerhaft},
        VerwurfFall{"sprache_ttl_0",
                    [](Pult& p) {
                        // Packs the same fields as sprache, but with 0 where sprache passes 8, and
                        // counts as malformed.
                        p.rein(A, netz::packen(netz::TYP_SPRACHE, 7, 2, 0, 3, 0x1, 1, "DL1ABC", netz::Bytes(180, 1), 0,
                                               60, netz::ART_DESKTOP));
                    },
                    &Verkehr::fehlerhaft},
        VerwurfFall{"bremse",
                    [](Pult& p) {
                        // Five within the burst (the sign-on took one, the voice one), the fifth too many.
                        for (int i = 0; i < 5; ++i) p.leben(B, "DL2B", 7);
                    },
                    &Verkehr::bremse, 5},
        VerwurfFall{"falscher_kanal", [](Pult& p) { p.sprache(B, "DL2B", 8, 0x2, 0, netz::FLAG_ANFANG); },
                    &Verkehr::falscher_kanal},
        VerwurfFall{"besetzt", [](Pult& p) { p.sprache(B, "DL2B", 7, 0x2, 0, netz::FLAG_ANFANG); }, &Verkehr::besetzt},
        VerwurfFall{"unbekannt", [](Pult& p) { p.sprache(C, "DL3C", 7, 0x3, 0, netz::FLAG_ANFANG); },
                    &Verkehr::unbekannt},
        VerwurfFall{"voll",
                    [](Pult& p) {
                        // C takes the third and last free place under stationen_max = 3, so the
                        // fourth address is refused.
                        p.leben(C, "DL3C", 7);
                        p.leben(adresse(0x7F000001, 5009), "DL4D", 7);
                    },
                    &Verkehr::voll, 2},
        VerwurfFall{"nachzuegler",
                    [](Pult& p) {
                        // The end datagram closes stream 0x1 and is accepted. Only the datagram
                        // after it counts as a latecomer.
                        p.sprache(A, "DL1ABC", 7, 0x1, 1, netz::FLAG_ENDE, 0);
                        p.sprache(A, "DL1ABC", 7, 0x1, 2);
                    },
                    &Verkehr::nachzuegler, 2},
        VerwurfFall{"unmoeglich", [](Pult& p) { p.leben(adresse(0x7F000001, 0), "DL5E", 7); }, &Verkehr::unmoeglich},
        VerwurfFall{"falscher_ruf", [](Pult& p) { p.sprache(A, "DL0BOSS", 7, 0x1, 1); }, &Verkehr::falscher_ruf}),
    [](const ::testing::TestParamInfo<VerwurfFall>& info) { return info.param.name; });

}  // namespace
}  // namespace tolven::reflektor
