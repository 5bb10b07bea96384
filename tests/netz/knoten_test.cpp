/*
 * Tests Knoten against a ReflektorAttrappe on the loopback address. The node's clock is a
 * ProbeUhr, so keepalives, silence and time limits move only when a test sets the clock. The
 * fixture connects one node and waits for its first keepalive. ZweiStationen adds a second node so
 * that voice goes through the reflector's relay, and RoheStation sends hand-built packets. Foreign
 * sources come from von_fremd_senden, and every wait has a time limit, so a missing packet fails
 * the test instead of hanging it.
 */
#include "hilfen/warten.hpp"
#include "netz/knoten.hpp"
#include "reflektor/reflektor_attrappe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolven::netz {
namespace {

using hilfen::ReflektorAttrappe;
using hilfen::von_fremd_senden;
using namespace std::chrono_literals;
using hilfen::warten_bis;
using ::testing::ElementsAre;
using ::testing::Pair;

// A clock the test moves by hand; starts far from zero like a real monotonic clock.
struct ProbeUhr {
    std::atomic<double> t{1000.0};
    Uhr uhr() {
        // The node calls this lambda for the time, and the lambda captures this. The ProbeUhr must
        // therefore outlive the node, as the fixture's uhr_ does for every node made inside a test
        // body.
        return [this] { return t.load(); };
    }
    void vor(double s) { t.store(t.load() + s); }
    void auf(double s) { t.store(s); }
};

// Sixty bytes matches the pieces of the fixture's default codec 2; the byte value tells the pieces
// apart.
Bytes stueck(std::uint8_t wert, std::size_t laenge = 60) { return Bytes(laenge, wert); }

class KnotenTest : public ::testing::Test {
protected:
    std::unique_ptr<Knoten> verbinden(int kanal = 5, int codec = 2, std::size_t nutzlast = 60,
                                      std::string_view zusatz = {}) {
        // The call sign is given in lower case, and the tests expect DL1ABC in packets and from
        // ruf(), so the node is expected to turn it into upper case.
        auto knoten = std::make_unique<Knoten>("127.0.0.1", reflektor_.port(), "dl1abc", kanal, codec, nutzlast,
                                               ART_DESKTOP, zusatz, uhr_.uhr());
        // The first keepalive is expected without any clock movement, so this wait returns once it
        // is recorded.
        EXPECT_TRUE(reflektor_.warten_auf(TYP_LEBEN, 1));
        return knoten;
    }

    // The node's port as the reflector sees it; 0, and the test failed, if nothing came from it.
    std::uint16_t port_von_knoten() const {
        const auto empfangen = reflektor_.empfangen();
        if (empfangen.empty()) {
            ADD_FAILURE() << "the reflector has nothing from the node, so no port to answer";
            return 0;
        }
        // The first datagram in the record is taken as the node's, which holds only while this
        // node is the reflector's sole sender.
        return empfangen.front().von_port;
    }

    // A keepalive through the node, waited for: everything the node sent before it has arrived.
    void marke_setzen(Knoten& knoten) {
        // The count is taken before the call. kanal_wechseln to the current channel sends a
        // keepalive at once, as the channel-change test shows.
        const std::size_t vorher = reflektor_.pakete(TYP_LEBEN).size();
        knoten.kanal_wechseln(knoten.kanal());
        ASSERT_TRUE(reflektor_.warten_auf(TYP_LEBEN, vorher + 1));
    }

    ProbeUhr uhr_;
    ReflektorAttrappe reflektor_;
};

TEST_F(KnotenTest, ErstesLebenszeichenSofortMitZusatz) {
    auto knoten = verbinden(5, 2, 60, "ver=1.4;os=linux");
    const auto leben = reflektor_.pakete(TYP_LEBEN);
    ASSERT_EQ(leben.size(), 1u);
    const Kopf& k = leben.front();
    EXPECT_EQ(k.kanal, 5);
    EXPECT_EQ(k.codec, 2);
    EXPECT_EQ(k.flags, 0);
    EXPECT_EQ(k.anzahl, 0);
    EXPECT_EQ(k.ttl, TTL_VORGABE);
    EXPECT_EQ(k.rahmen_laenge, 0);
    EXPECT_EQ(k.strom_id, 0u);
    EXPECT_EQ(k.folge, 0);
    EXPECT_EQ(k.ruf, "DL1ABC");
    EXPECT_EQ(k.art, ART_DESKTOP);
    EXPECT_EQ(std::string(k.nutzlast.begin(), k.nutzlast.end()), "ver=1.4;os=linux");
    EXPECT_EQ(knoten->ruf(), "DL1ABC");
}

// The first keepalive leaves at once, before the node's clock has moved at all; the next ones
// every 5 s on that clock, not a moment earlier.
TEST_F(KnotenTest, LebenszeichenSofortDannAlleFuenfSekunden) {
    const auto beginn = std::chrono::steady_clock::now();
    auto knoten = verbinden(5);
    const auto empfangen = reflektor_.empfangen();
    ASSERT_FALSE(empfangen.empty()) << "no first keepalive";
    EXPECT_LT(empfangen.front().ankunft - beginn, 100ms);

    struct Schritt {
        double uhr;
        std::size_t lebenszeichen;
    };
    // The keepalive at 1000.0 is the first. At 1004.99 only that one exists, at 1005.0 the second
    // is due, and at 1010.0 the third.
    const Schritt schritte[] = {{1004.99, 1}, {1005.0, 2}, {1009.99, 2}, {1010.0, 3}};
    for (const auto& s : schritte) {
        SCOPED_TRACE(s.uhr);
        uhr_.auf(s.uhr);
        EXPECT_TRUE(reflektor_.warten_auf(TYP_LEBEN, s.lebenszeichen));
        // One too many would show while the thread looks at the clock twice.
        EXPECT_FALSE(reflektor_.warten_auf(TYP_LEBEN, s.lebenszeichen + 1, 400ms));
    }
}

TEST_F(KnotenTest, HostnameWirdAufgeloest) {
    // Only name resolution and the channel of the first keepalive are checked here.
    Knoten knoten("localhost", reflektor_.port(), "DL1ABC", 3);
    ASSERT_TRUE(reflektor_.warten_auf(TYP_LEBEN, 1));
    EXPECT_EQ(reflektor_.pakete(TYP_LEBEN).front().kanal, 3);
}

TEST(Knoten, UnaufloesbarerNameLaesstJedesSendenStillScheitern) {
    ProbeUhr uhr;
    auto knoten = std::make_unique<Knoten>("nirgends.invalid", 41000, "DL1ABC", 1, 2, 60, ART_DESKTOP, "", uhr.uhr());
    // The wait of up to 10 s lets resolution fail first. After that, every send call must return
    // quietly while the node keeps running.
    ASSERT_TRUE(warten_bis([&] { return !knoten->aufloese_fehler().empty(); }, 10000ms));
    EXPECT_EQ(knoten->aufloese_fehler().rfind("Reflektor 'nirgends.invalid' nicht gefunden: ", 0), 0u);
    knoten->durchgang_beginnen();
    for (int i = 0; i < 4; ++i) knoten->sprechen(stueck(1));
    knoten->durchgang_beenden();
    knoten->kanal_wechseln(2);
    EXPECT_TRUE(knoten->laeuft());
    EXPECT_FALSE(knoten->abholen());
    knoten.reset();
}

TEST_F(KnotenTest, ListeErsetztDieVorigeGanzUndNurVomEigenenKanalUndReflektor) {
    auto knoten = verbinden(5);
    const std::uint16_t port = port_von_knoten();
    auto liste = [](int kanal, std::string_view text) {
        return packen(TYP_LISTE, kanal, 0, 0, 0, 0, 0, "", Bytes(text.begin(), text.end()));
    };

    // A name with no :number suffix gets type 0, as C does, while A and B keep 1 and 2.
    reflektor_.liste_senden(5, "A:1,B:2,C");
    ASSERT_TRUE(warten_bis([&] { return knoten->teilnehmer()->namen.size() == 3; }));
    EXPECT_THAT(knoten->teilnehmer()->arten, ElementsAre(Pair("A", 1), Pair("B", 2), Pair("C", 0)));

    von_fremd_senden(port, liste(5, "FREMD"));
    reflektor_.senden_an(port, liste(6, "ANDERER"));
    reflektor_.senden_an(port, liste(5, "D:2"));
    // Only D:2 may land: the list from the foreign source and the channel-6 list are ignored, and
    // the new list replaces A, B and C entirely.
    ASSERT_TRUE(warten_bis([&] { return knoten->teilnehmer()->namen.size() == 1; }));
    EXPECT_THAT(knoten->teilnehmer()->namen, ElementsAre("D"));
    EXPECT_THAT(knoten->teilnehmer()->arten, ElementsAre(Pair("D", 2)));

    // An empty list text empties both the names and their types.
    reflektor_.liste_senden(5, "");
    ASSERT_TRUE(warten_bis([&] { return knoten->teilnehmer()->namen.empty(); }));
    EXPECT_TRUE(knoten->teilnehmer()->arten.empty());
}

TEST_F(KnotenTest, BesetztBleibtGesetztBisDerAufruferLoescht) {
    auto knoten = verbinden(5);
    const std::uint16_t port = port_von_knoten();
    von_fremd_senden(port, packen(TYP_BESETZT, 5, 0, 0, 0, 0, 0, ""));
    reflektor_.besetzt_senden(6);
    // The list X is sent after the two busy notices that must be ignored, and besetzt is checked
    // only once X shows.
    reflektor_.liste_senden(5, "X");
    ASSERT_TRUE(warten_bis([&] { return !knoten->teilnehmer()->namen.empty(); }));
    EXPECT_FALSE(knoten->besetzt());

    reflektor_.besetzt_senden(5);
    ASSERT_TRUE(warten_bis([&] { return knoten->besetzt(); }));
    // A later list must not clear the flag; only besetzt_loeschen does.
    reflektor_.liste_senden(5, "Y");
    ASSERT_TRUE(warten_bis([&] {
        const auto namen = knoten->teilnehmer()->namen;
        return !namen.empty() && namen.front() == "Y";
    }));
    EXPECT_TRUE(knoten->besetzt());
    knoten->besetzt_loeschen();
    EXPECT_FALSE(knoten->besetzt());
}

TEST_F(KnotenTest, DatagrammUeber2048ByteWirdNurBisDahinGelesen) {
    auto knoten = verbinden(5);
    std::string text = "A," + std::string(3000, 'B');
    reflektor_.liste_senden(5, text);
    ASSERT_TRUE(warten_bis([&] { return knoten->teilnehmer()->namen.size() == 2; }));
    // The node reads at most EMPFANG_PUFFER_BYTE bytes. After the header and the two bytes of
    // "A,", the rest of them is the truncated second name.
    EXPECT_EQ(knoten->teilnehmer()->namen[1].size(), EMPFANG_PUFFER_BYTE - KOPF_LAENGE - 2);
}

TEST_F(KnotenTest, KanalwechselMeldetSichSofortUndFiltertDenAltenKanal) {
    auto knoten = verbinden(5, 2, 60, "ver=1;os=x");
    const std::uint16_t port = port_von_knoten();
    knoten->kanal_wechseln(7);
    ASSERT_TRUE(reflektor_.warten_auf(TYP_LEBEN, 2));
    const Kopf leben = reflektor_.pakete(TYP_LEBEN).back();
    // The second keepalive carries the new channel and no extra text, though the node was built
    // with some.
    EXPECT_EQ(leben.kanal, 7);
    EXPECT_TRUE(leben.nutzlast.empty());
    EXPECT_EQ(knoten->kanal(), 7);

    reflektor_.senden_an(port, packen(TYP_LISTE, 5, 0, 0, 0, 0, 0, "", Bytes{'A'}));
    reflektor_.senden_an(port, packen(TYP_LISTE, 7, 0, 0, 0, 0, 0, "", Bytes{'B'}));
    ASSERT_TRUE(warten_bis([&] { return !knoten->teilnehmer()->namen.empty(); }));
    // The channel-5 list was sent first, so had it been taken, A would have shown instead of B.
    EXPECT_THAT(knoten->teilnehmer()->namen, ElementsAre("B"));
}

struct SendeFall {
    const char* name;
    // Number of 60-byte pieces spoken between begin and end.
    int stuecke;
    // flags, frame count, sequence number of each voice packet
    std::vector<std::array<int, 3>> pakete;
};

TEST_F(KnotenTest, PaketfolgenEinesDurchgangs) {
    // clang-format off
    const SendeFall faelle[] = {
        {"anfang und ende in einem", 0, {{FLAG_ANFANG | FLAG_ENDE, 0, 0}}},
        {"zwei stuecke", 2, {{FLAG_ANFANG | FLAG_ENDE, 2, 0}}},
        {"drei stuecke", 3, {{FLAG_ANFANG, 3, 0}, {FLAG_ENDE, 0, 1}}},
        {"sieben stuecke", 7, {{FLAG_ANFANG, 3, 0}, {0, 3, 1}, {FLAG_ENDE, 1, 2}}},
    };
    // clang-format on
    auto knoten = verbinden(5, 2, 60);
    // At most three pieces go in one packet. Seven pieces make packets of 3, 3 and 1; three make a
    // full first packet and an empty end packet; two fit in one packet with both flags; none gives
    // one empty start-and-end packet. Sequence numbers count packets from 0 within each
    // transmission.
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        reflektor_.vergessen();
        knoten->durchgang_beginnen();
        for (int i = 0; i < f.stuecke; ++i) knoten->sprechen(stueck(static_cast<std::uint8_t>(i)));
        knoten->durchgang_beenden();
        // The second end call must add nothing, as the packet counts show.
        knoten->durchgang_beenden();
        ASSERT_NO_FATAL_FAILURE(marke_setzen(*knoten));

        const auto sprache = reflektor_.pakete(TYP_SPRACHE);
        ASSERT_EQ(sprache.size(), f.pakete.size());
        int naechstes_stueck = 0;
        for (std::size_t p = 0; p < sprache.size(); ++p) {
            const Kopf& k = sprache[p];
            EXPECT_EQ(k.flags, f.pakete[p][0]) << "packet " << p;
            EXPECT_EQ(k.anzahl, f.pakete[p][1]) << "packet " << p;
            EXPECT_EQ(k.folge, f.pakete[p][2]) << "packet " << p;
            // All packets of one transmission share one non-zero stream id.
            EXPECT_EQ(k.strom_id, sprache.front().strom_id);
            EXPECT_NE(k.strom_id, 0u);
            EXPECT_EQ(k.kanal, 5);
            EXPECT_EQ(k.ttl, TTL_VORGABE);
            EXPECT_EQ(k.ruf, "DL1ABC");
            EXPECT_EQ(k.art, ART_DESKTOP);
            // Pieces are numbered across packets, so splitting must keep their order.
            for (const Bytes& s : rahmen_teilen(k)) EXPECT_EQ(s, stueck(static_cast<std::uint8_t>(naechstes_stueck++)));
        }
        EXPECT_EQ(naechstes_stueck, f.stuecke);
    }
}

TEST_F(KnotenTest, EndeOhneBeginnSendetNichts) {
    auto knoten = verbinden();
    // An end with no begin sends no voice; the mark keepalive confirms that nothing was still on
    // its way.
    knoten->durchgang_beenden();
    ASSERT_NO_FATAL_FAILURE(marke_setzen(*knoten));
    EXPECT_TRUE(reflektor_.pakete(TYP_SPRACHE).empty());
}

TEST_F(KnotenTest, RahmenLaengeJeCodecUndCodecWechselZwischenDurchgaengen) {
    auto knoten = verbinden(5, 0, 320);
    // Each codec id with its piece length; the node, started with codec 0, switches codec between
    // transmissions.
    const std::array<std::pair<int, std::size_t>, 3> codecs{{{0, 320}, {1, 8}, {2, 60}}};
    std::vector<std::uint32_t> stroeme;
    for (auto [kennung, laenge] : codecs) {
        knoten->codec_setzen(kennung, laenge);
        knoten->durchgang_beginnen();
        for (int i = 0; i < 3; ++i) knoten->sprechen(stueck(9, laenge));
        knoten->durchgang_beenden();
    }
    ASSERT_NO_FATAL_FAILURE(marke_setzen(*knoten));
    const auto sprache = reflektor_.pakete(TYP_SPRACHE);
    ASSERT_EQ(sprache.size(), 6u);
    const int erwartet_laenge[] = {0, 8, 60};
    // Each packet is 28 bytes more than its three pieces of 960, 24 and 180 bytes. Codec 0 is
    // expected to carry a frame length of 0, and the others their piece length.
    const std::size_t paket_byte[] = {988, 52, 208};
    for (std::size_t i = 0; i < 3; ++i) {
        const Kopf& erstes = sprache[2 * i];
        EXPECT_EQ(erstes.codec, codecs[i].first);
        EXPECT_EQ(erstes.rahmen_laenge, erwartet_laenge[i]);
        EXPECT_EQ(rahmen_teilen(erstes), std::vector<Bytes>(3, stueck(9, codecs[i].second)));
        EXPECT_EQ(erstes.nutzlast.size() + KOPF_LAENGE, paket_byte[i]);
        stroeme.push_back(erstes.strom_id);
    }
    // Each transmission gets a new stream id, and the keepalive after the switches reports the
    // last codec, 2.
    EXPECT_NE(stroeme[0], stroeme[1]);
    EXPECT_NE(stroeme[1], stroeme[2]);
    EXPECT_EQ(reflektor_.pakete(TYP_LEBEN).back().codec, 2);
}

TEST_F(KnotenTest, ZeitlimitMitEingespeisterUhr) {
    auto knoten = verbinden();
    EXPECT_FALSE(knoten->zeit_abgelaufen());
    knoten->durchgang_beginnen();
    // Exactly DURCHGANG_MAX_S after the begin the time is not yet up; 1 ms more and it is. Ending
    // the transmission clears the state, and a new begin starts counting from the current clock.
    uhr_.vor(DURCHGANG_MAX_S);
    EXPECT_FALSE(knoten->zeit_abgelaufen());
    uhr_.vor(0.001);
    EXPECT_TRUE(knoten->zeit_abgelaufen());
    knoten->durchgang_beenden();
    EXPECT_FALSE(knoten->zeit_abgelaufen());
    knoten->durchgang_beginnen();
    EXPECT_FALSE(knoten->zeit_abgelaufen());
}

// Two stations on one channel, the reflector in between, as in the field.
class ZweiStationen : public KnotenTest {
protected:
    void SetUp() override {
        // The sender is a handheld speaking codec 1 with 8-byte pieces, and the listener uses
        // codec 2. So empfang_codec must report the sender's codec, not the listener's own.
        sender_ =
            std::make_unique<Knoten>("127.0.0.1", reflektor_.port(), "OE3XYZ", 5, 1, 8, ART_HANDY, "", uhr_.uhr());
        ASSERT_TRUE(reflektor_.warten_auf(TYP_LEBEN, 1));
        hoerer_ = verbinden(5, 2, 60);
        // Both stations must be signed on before any voice is sent, or the reflector relays it to
        // no one.
        ASSERT_TRUE(warten_bis([&] { return reflektor_.stationen().size() == 2; }));
    }

    void senden(int stuecke) {
        sender_->durchgang_beginnen();
        for (int i = 0; i < stuecke; ++i) sender_->sprechen(stueck(static_cast<std::uint8_t>(i), 8));
        sender_->durchgang_beenden();
    }

    std::vector<Bytes> alles_abholen(std::size_t erwartet) {
        std::vector<Bytes> aus;
        // Drains everything queued on each poll. The result may be shorter than erwartet when the
        // wait times out, which the callers' size checks catch.
        warten_bis([&] {
            while (auto s = hoerer_->abholen()) aus.push_back(*s);
            return aus.size() >= erwartet;
        });
        return aus;
    }

    std::unique_ptr<Knoten> sender_;
    std::unique_ptr<Knoten> hoerer_;
};

TEST_F(ZweiStationen, DurchgangKommtGanzAnUndEndetSauber) {
    senden(7);
    const auto stuecke = alles_abholen(7);
    ASSERT_EQ(stuecke.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(stuecke[i], stueck(static_cast<std::uint8_t>(i), 8));
    EXPECT_EQ(hoerer_->empfang_codec(), 1);
    std::optional<EndeArt> ende;
    ASSERT_TRUE(warten_bis([&] { return (ende = hoerer_->ende_abholen()).has_value(); }));
    EXPECT_EQ(*ende, EndeArt::sauber);
    // Exactly one end is queued; asking again gives nothing.
    EXPECT_FALSE(hoerer_->ende_abholen());
    EXPECT_FALSE(hoerer_->spricht_jemand());
    EXPECT_TRUE(hoerer_->sprecher_wechsel());
    EXPECT_EQ(hoerer_->verloren(), 0u);
}

TEST_F(ZweiStationen, VerlorenesEndpaketEndetNachStilleAlsAbriss) {
    // The reflector records the end packet but does not relay it. The listener gets six of the
    // seven pieces and stays in the transmission until the clock passes DURCHGANG_STILL_S.
    reflektor_.naechstes_ende_verwerfen();
    senden(7);
    EXPECT_EQ(alles_abholen(6).size(), 6u);
    ASSERT_TRUE(warten_bis([&] { return hoerer_->spricht_jemand() == std::optional<std::string>("OE3XYZ"); }));
    EXPECT_FALSE(hoerer_->ende_abholen());
    uhr_.vor(DURCHGANG_STILL_S + 0.01);
    std::optional<EndeArt> ende;
    ASSERT_TRUE(warten_bis([&] { return (ende = hoerer_->ende_abholen()).has_value(); }));
    EXPECT_EQ(*ende, EndeArt::abriss);
    EXPECT_FALSE(hoerer_->spricht_jemand());
    EXPECT_EQ(reflektor_.verworfen(), 1u);
}

// The report of an ended transmission: who, in which codec, and its length in frames by the
// sequence numbers (seven pieces: 140 ms; without the end packet only the six before it).
TEST_F(ZweiStationen, BerichtNenntSprecherCodecUndDauer) {
    struct Fall {
        bool ende_verwerfen;
        EndeArt art;
        double dauer_s;
    };
    // Both cases run one after the other on the same pair of stations; only the second arms the
    // end drop.
    for (const Fall& fall : {Fall{false, EndeArt::sauber, 0.14}, Fall{true, EndeArt::abriss, 0.12}}) {
        SCOPED_TRACE(fall.ende_verwerfen);
        if (fall.ende_verwerfen) reflektor_.naechstes_ende_verwerfen();
        senden(7);
        alles_abholen(fall.ende_verwerfen ? 6 : 7);
        if (fall.ende_verwerfen) {
            ASSERT_TRUE(warten_bis([&] { return hoerer_->spricht_jemand().has_value(); }));
            uhr_.vor(DURCHGANG_STILL_S + 0.01);
        }
        std::optional<Durchgangsende> bericht;
        ASSERT_TRUE(warten_bis([&] { return (bericht = hoerer_->bericht_abholen()).has_value(); }));
        EXPECT_EQ(bericht->art, fall.art);
        EXPECT_EQ(bericht->ruf, "OE3XYZ");
        EXPECT_EQ(bericht->codec, 1);
        EXPECT_NEAR(bericht->dauer_s, fall.dauer_s, 1e-9);
        EXPECT_FALSE(hoerer_->ende_abholen()) << "the report is the end, taken once";
    }
}

// The reflector's silence: after ANTWORT_FRIST_S on the node's clock without a datagram from it,
// the node says so and empties the list; the next datagram, of any channel, ends it.
TEST_F(KnotenTest, OhneAntwortDesReflektorsLeertSichDieListe) {
    auto knoten = verbinden(5);
    EXPECT_TRUE(knoten->antwortet());
    reflektor_.liste_senden(5, "DL1ABC:1,OE3XYZ");
    ASSERT_TRUE(warten_bis([&] { return knoten->teilnehmer()->namen.size() == 2; }));
    // Datagrams from elsewhere do not count.
    uhr_.vor(ANTWORT_FRIST_S - 0.5);
    von_fremd_senden(port_von_knoten(), packen(TYP_LISTE, 5, 0, 0, 0, 0, 0, "", Bytes{'X'}));
    uhr_.vor(0.5);
    ASSERT_TRUE(warten_bis([&] { return knoten->teilnehmer()->namen.empty(); }));
    EXPECT_FALSE(knoten->antwortet());
    // Any datagram from the reflector ends the silence, here a busy notice of another channel,
    // which must not bring the list back.
    reflektor_.senden_an(port_von_knoten(), packen(TYP_BESETZT, 9, 0, 0, 0, 0, 0, ""));
    ASSERT_TRUE(warten_bis([&] { return knoten->antwortet(); }));
    EXPECT_TRUE(knoten->teilnehmer()->namen.empty());
}

TEST_F(KnotenTest, SpracheVonFremderQuelleOderAnderemKanalZaehltNicht) {
    auto knoten = verbinden(5, 1, 8);
    const std::uint16_t port = port_von_knoten();
    // Two 8-byte pieces from the foreign source. The packet after it has the right source but
    // channel 6. Neither may queue pieces or set a speaker.
    von_fremd_senden(port, packen(TYP_SPRACHE, 5, 1, FLAG_ANFANG | FLAG_ENDE, 2, 77, 0, "FREMD", Bytes(16, 1), 8, 8));
    reflektor_.senden_an(port,
                         packen(TYP_SPRACHE, 6, 1, FLAG_ANFANG | FLAG_ENDE, 2, 78, 0, "ANDERS", Bytes(16, 2), 8, 8));
    // The list is sent after both voice packets and marks the point by which they have been
    // handled.
    reflektor_.liste_senden(5, "MARKE");
    ASSERT_TRUE(warten_bis([&] { return !knoten->teilnehmer()->namen.empty(); }));
    EXPECT_FALSE(knoten->spricht_jemand());
    EXPECT_EQ(knoten->wartet(), 0u);
    EXPECT_FALSE(knoten->abholen());

    reflektor_.senden_an(port,
                         packen(TYP_SPRACHE, 5, 1, FLAG_ANFANG | FLAG_ENDE, 2, 79, 0, "ECHT", Bytes(16, 3), 8, 8));
    // Sixteen bytes at 8 per piece give the two waiting pieces.
    ASSERT_TRUE(warten_bis([&] { return knoten->wartet() == 2; }));
    EXPECT_EQ(knoten->spricht_jemand(), std::optional<std::string>("ECHT"));
}

// Stray datagrams, from elsewhere or of another channel, are dropped; arriving faster than the
// receive time-out they must still not keep a broken-off transmission from ending.
TEST_F(KnotenTest, VerworfeneDatagrammeHaltenDasEndeNichtAuf) {
    auto knoten = verbinden(5, 1, 8);
    const std::uint16_t port = port_von_knoten();
    for (int folge = 0; folge < 2; ++folge) {
        // Two packets of three 8-byte pieces, without the end flag, leave a transmission open with
        // six pieces queued.
        reflektor_.senden_an(
            port, packen(TYP_SPRACHE, 5, 1, folge == 0 ? FLAG_ANFANG : 0, 3, 80, folge, "OE3XYZ", Bytes(24, 1), 8, 8));
    }
    ASSERT_TRUE(warten_bis([&] { return knoten->wartet() == 6; }));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(knoten->abholen());

    const Bytes fremd = packen(TYP_BESETZT, 5, 0, 0, 0, 0, 0, "");
    const Bytes anderer_kanal = packen(TYP_BESETZT, 6, 0, 0, 0, 0, 0, "");
    von_fremd_senden(port, fremd);
    std::atomic<bool> stoeren{true};
    // Every 20 ms a stray datagram arrives from a foreign socket and one on channel 6 from the
    // reflector, keeping the node's socket busy while the clock passes the silence limit.
    std::thread stoerer([&] {
        while (stoeren.load()) {
            von_fremd_senden(port, fremd);
            reflektor_.senden_an(port, anderer_kanal);
            std::this_thread::sleep_for(20ms);
        }
    });
    uhr_.vor(DURCHGANG_STILL_S + 0.01);
    std::optional<EndeArt> ende;
    const bool geendet = warten_bis([&] { return (ende = knoten->ende_abholen()).has_value(); }, 1500ms);
    stoeren.store(false);
    stoerer.join();
    ASSERT_TRUE(geendet);
    EXPECT_EQ(*ende, EndeArt::abriss);
    // Busy notices from elsewhere or of channel 6 must not have set the busy flag.
    EXPECT_FALSE(knoten->besetzt());
}

// A station of the test's own making on 127.0.0.1, signed on to the reflector by one keepalive,
// that sends whatever the test builds, as a broken or hostile station would.
class RoheStation {
public:
    RoheStation(std::uint16_t reflektor_port, int kanal) : ziel_(reflektor_port) {
        // One keepalive on the channel, with codec 1 and call sign FLUT, signs this socket's port
        // on to the reflector.
        senden(packen(TYP_LEBEN, kanal, 1, 0, 0, 0, 0, "FLUT"));
    }
    RoheStation(const RoheStation&) = delete;
    RoheStation& operator=(const RoheStation&) = delete;

    void senden(ByteSicht paket) const { sock_.senden(paket, {SCHLEIFE_IP, ziel_}); }

private:
    std::uint16_t ziel_;
    Sockel sock_;
};

// One packet with the end flag, then the same stream goes on through a compliant reflector:
// packets of 255 one-byte pieces, sequence numbers rising by 85. The listener's engine takes a
// piece every 20 ms as it would. The buffer stays bounded, the two pieces before the end are
// all that is played, and the station is no longer shown speaking while the flood goes on.
TEST_F(KnotenTest, FlutNachDemEndflagBleibtBegrenztUndHaeltDieAnzeigeNicht) {
    auto hoerer = verbinden(5, 2, 60);
    RoheStation flut(reflektor_.port(), 5);
    ASSERT_TRUE(warten_bis([&] { return reflektor_.stationen().size() == 2; }));
    constexpr std::uint32_t STROM = 0xF1F1F1F1;
    // Start and end flags in one packet with the pieces {7} and {8}; every later packet of the
    // same stream must be ignored.
    flut.senden(packen(TYP_SPRACHE, 5, 1, FLAG_ANFANG | FLAG_ENDE, 2, STROM, 0, "FLUT", Bytes{7, 8}, 8, 1, ART_HANDY));

    std::atomic<bool> lauf{true};
    std::atomic<std::size_t> groesste{0};
    std::mutex schloss;
    std::vector<Bytes> gespielt;
    std::vector<EndeArt> enden;
    // Acts as an audio engine: one piece and one end are taken every 20 ms, and the largest queue
    // seen is kept.
    std::thread engine([&] {
        while (lauf.load()) {
            groesste.store(std::max(groesste.load(), hoerer->wartet()));
            const auto h = hoerer->abholen();
            const auto e = hoerer->ende_abholen();
            {
                std::lock_guard<std::mutex> lock(schloss);
                if (h) gespielt.push_back(*h);
                if (e) enden.push_back(*e);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::atomic<int> gesendet{0};
    std::thread sender([&] {
        const Bytes stuecke(255, 0x55);
        for (int p = 1; lauf.load(); ++p) {
            // Each packet claims 255 one-byte pieces, and sequence numbers wrap modulo 65536, so p
            // = 772 gives 65620 mod 65536 = 84.
            flut.senden(packen(TYP_SPRACHE, 5, 1, 0, 255, STROM, (85 * p) % 65536, "FLUT", stuecke, 8, 1, ART_HANDY));
            gesendet.store(p);
            std::this_thread::sleep_for(1ms);
        }
    });

    const bool geendet = warten_bis(
        [&] {
            std::lock_guard<std::mutex> lock(schloss);
            return !enden.empty() && !hoerer->spricht_jemand();
        },
        1500ms);
    const int bei_ende = gesendet.load();
    // The flood goes on for a few hundred more packets; nothing of it may start playing again.
    const bool weiter = warten_bis([&] { return gesendet.load() >= bei_ende + 300; });
    const auto sprecher_danach = hoerer->spricht_jemand();
    const std::size_t wartet_danach = hoerer->wartet();
    lauf.store(false);
    sender.join();
    engine.join();

    EXPECT_TRUE(geendet) << "still shown speaking after " << bei_ende << " packets of the flood";
    EXPECT_TRUE(weiter);
    EXPECT_FALSE(sprecher_danach);
    EXPECT_EQ(wartet_danach, 0u);
    EXPECT_LE(groesste.load(), 16u);
    EXPECT_EQ(gespielt, (std::vector<Bytes>{{7}, {8}}));
    EXPECT_EQ(enden, std::vector<EndeArt>{EndeArt::sauber});
}

TEST_F(KnotenTest, SchliessenKehrtSofortZurueckUndDanachGehtNichtsMehrRaus) {
    auto knoten = verbinden();
    const auto anfang = std::chrono::steady_clock::now();
    // schliessen must return without waiting out a keepalive period or a receive time limit. The
    // calls after it must send nothing, so the record keeps only the first keepalive.
    knoten->schliessen();
    EXPECT_FALSE(knoten->laeuft());
    knoten->kanal_wechseln(9);
    knoten->durchgang_beginnen();
    knoten->durchgang_beenden();
    // Both threads have to end well before the next keepalive would be due.
    knoten.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - anfang, 1s);
    EXPECT_EQ(reflektor_.empfangen().size(), 1u);
}

}  // namespace
}  // namespace tolven::netz
