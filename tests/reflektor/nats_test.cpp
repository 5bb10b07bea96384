// Reflectors joined through real nats-server processes on loopback, with raw station sockets.

#include "kind.hpp"
#include "nats_hilfen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolven::reflektor::pruefung {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr int KANAL = 7;

netz::Bytes sprache(std::string_view ruf, int kanal, std::uint32_t strom, int folge, int flags = 0) {
    netz::Bytes stuecke(3 * 60);
    for (std::size_t i = 0; i < stuecke.size(); ++i) stuecke[i] = static_cast<std::uint8_t>(strom + folge * 11 + i);
    return netz::packen(netz::TYP_SPRACHE, kanal, 2, flags, 3, strom, folge, ruf, stuecke, 8, 60, netz::ART_DESKTOP);
}

netz::Bytes mit_ttl(netz::Bytes roh, int ttl) {
    roh.at(10) = static_cast<std::uint8_t>(ttl);
    return roh;
}

// The voice datagrams that reach a station within `frist`, or the first `anzahl` of them.
std::vector<netz::Bytes> sprache_bei(Roh& station, std::chrono::milliseconds frist, std::size_t anzahl = SIZE_MAX) {
    std::vector<netz::Bytes> aus;
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (aus.size() < anzahl) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        if (rest.count() <= 0) return aus;
        auto roh = station.naechstes(rest);
        if (!roh) return aus;
        const auto k = netz::entpacken(*roh);
        if (k && k->typ == netz::TYP_SPRACHE) aus.push_back(std::move(*roh));
    }
    return aus;
}

// The voice datagrams that reach a station up to the first one with the end flag.
std::vector<netz::Bytes> sprache_bis_ende(Roh& station, std::chrono::milliseconds frist = 2000ms) {
    std::vector<netz::Bytes> aus;
    while (true) {
        auto eins = sprache_bei(station, frist, 1);
        if (eins.empty()) return aus;
        aus.push_back(std::move(eins[0]));
        if (netz::entpacken(aus.back())->flags & netz::FLAG_ENDE) return aus;
    }
}

std::vector<std::uint32_t> stroeme(const std::vector<netz::Bytes>& pakete) {
    std::vector<std::uint32_t> aus;
    for (const auto& p : pakete) aus.push_back(netz::entpacken(p)->strom_id);
    return aus;
}

TEST(NatsNetz, TwoReflectorsOnOneServerHearEachOtherBitExactOnTheChannelOnly) {
    NatsServer server(freier_port());
    NetzReflektor r1("r1", {server.url()});
    NetzReflektor r2("r2", {server.url()});
    auto a = r1.station("DL1AAA", KANAL);
    auto b = r2.station("DL1BBB", KANAL);
    auto b_anders = r2.station("DL1CCC", KANAL + 1);
    auto a_echo = r1.station("DL1EEE", ECHO_KANAL_VORGABE);
    auto b_echo = r2.station("DL1FFF", ECHO_KANAL_VORGABE);
    ASSERT_TRUE(liste_kommt(*a, "DL1AAA:1,DL1BBB:1", {&r1, &r2}));
    ASSERT_TRUE(liste_kommt(*b, "DL1BBB:1,DL1AAA:1", {&r1, &r2}));
    a->leeren();
    b->leeren();
    b_anders->leeren();

    std::vector<netz::Bytes> gesendet;
    for (int folge = 0; folge < 10; ++folge) {
        gesendet.push_back(sprache("DL1AAA", KANAL, 0xA0A0, folge,
                                   folge == 0 ? netz::FLAG_ANFANG : (folge == 9 ? netz::FLAG_ENDE : 0)));
        a->senden(gesendet.back());
    }
    // The echo channel's transmission stays on r1.
    a_echo->senden(sprache("DL1EEE", ECHO_KANAL_VORGABE, 0xEEEE, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE));

    const auto bei_b = sprache_bis_ende(*b);
    std::vector<netz::Bytes> erwartet;
    for (const auto& p : gesendet) erwartet.push_back(mit_ttl(p, 6));
    EXPECT_THAT(bei_b, ElementsAreArray(erwartet));
    EXPECT_TRUE(sprache_bei(*b, 100ms).empty());
    EXPECT_TRUE(sprache_bei(*b_anders, 100ms).empty());
    EXPECT_TRUE(sprache_bei(*a, 100ms).empty());  // nothing comes back to its origin
    EXPECT_TRUE(sprache_bei(*b_echo, 100ms).empty());
    EXPECT_TRUE(r2.zeile_kam("Durchgang DL1AAA auf Kanal 7, Opus-24k, 0.6 s, über r1"));
}

TEST(NatsNetz, ThreeReflectorsMergeTheirListsAndACleanStopLeavesThemAtOnce) {
    NatsServer server(freier_port());
    NetzReflektor r1("r1", {server.url()});
    NetzReflektor r2("r2", {server.url()});
    auto r3 = std::make_unique<NetzReflektor>("r3", std::vector<std::string>{server.url()});
    auto a = r1.station("DL1AAA", KANAL);
    auto b = r2.station("DL1BBB", KANAL);
    auto c = r3->station("DL1CCC", KANAL);
    // Remote entries follow the local ones, by reflector name.
    ASSERT_TRUE(liste_kommt(*a, "DL1AAA:1,DL1BBB:1,DL1CCC:1", {&r1, &r2, r3.get()}));
    ASSERT_TRUE(liste_kommt(*b, "DL1BBB:1,DL1AAA:1,DL1CCC:1", {&r1, &r2, r3.get()}));
    ASSERT_TRUE(liste_kommt(*c, "DL1CCC:1,DL1AAA:1,DL1BBB:1", {&r1, &r2, r3.get()}));

    for (int folge = 0; folge < 3; ++folge)
        c->senden(sprache("DL1CCC", KANAL, 0xC0C0, folge, folge == 2 ? netz::FLAG_ENDE : 0));
    for (Roh* st : {a.get(), b.get()}) {
        const auto v = sprache_bei(*st, 2000ms, 3);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[2], mit_ttl(sprache("DL1CCC", KANAL, 0xC0C0, 2, netz::FLAG_ENDE), 6));
    }

    const auto vorher = std::chrono::steady_clock::now();
    r3->anhalten();
    ASSERT_TRUE(liste_kommt(*a, "DL1AAA:1,DL1BBB:1", {&r1, &r2}, 3000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - vorher, 3s);  // not the 30 s of a silent reflector
    ASSERT_TRUE(liste_kommt(*b, "DL1BBB:1,DL1AAA:1", {&r1, &r2}, 3000ms));
}

// Three reflectors on three NATS nodes joined by routes; the node of the second reflector stops
// in the middle of a transmission from the first.
TEST(NatsNetz, AClusterNodeStoppedMidTransmissionLosesNothingElsewhereAndTheLinkComesBack) {
    const std::uint16_t p[3] = {freier_port(), freier_port(), freier_port()};
    const std::uint16_t cp[3] = {freier_port(), freier_port(), freier_port()};
    // Each node routes to those already up (no waiting for a retry); the mesh closes by itself.
    NatsServer n1(p[0], cp[0]);
    NatsServer n2(p[1], cp[1], {cp[0]});
    NatsServer n3(p[2], cp[2], {cp[0], cp[1]});
    NetzReflektor r1("r1", {n1.url()});
    NetzReflektor r2("r2", {n2.url(), n1.url(), n3.url()});
    NetzReflektor r3("r3", {n3.url()});
    auto a = r1.station("DL1AAA", KANAL);
    auto b = r2.station("DL1BBB", KANAL);
    auto c = r3.station("DL1CCC", KANAL);
    // The routes are up once every roster has crossed them.
    ASSERT_TRUE(liste_kommt(*a, "DL1AAA:1,DL1BBB:1,DL1CCC:1", {&r1, &r2, &r3}, 10000ms));
    ASSERT_TRUE(liste_kommt(*b, "DL1BBB:1,DL1AAA:1,DL1CCC:1", {&r1, &r2, &r3}, 10000ms));
    ASSERT_TRUE(liste_kommt(*c, "DL1CCC:1,DL1AAA:1,DL1BBB:1", {&r1, &r2, &r3}, 10000ms));
    ASSERT_EQ(r2.zeilen_mit("NATS verbunden mit 127.0.0.1:" + std::to_string(p[1])), 1u);
    b->leeren();
    c->leeren();

    std::vector<netz::Bytes> gesendet;
    auto senden = [&](int flags = 0) {
        gesendet.push_back(sprache("DL1AAA", KANAL, 0xABCD, static_cast<int>(gesendet.size()), flags));
        a->senden(gesendet.back());
        std::this_thread::sleep_for(30ms);  // a station's pace, within its rate limit
    };
    senden(netz::FLAG_ANFANG);
    for (int i = 0; i < 5; ++i) senden();
    ASSERT_EQ(sprache_bei(*b, 2000ms, 6).size(), 6u);
    n2.anhalten();
    ASSERT_TRUE(warten_bis([&] { return r2.zeilen_mit("NATS verbunden mit") == 2; }, 5000ms));
    // Once the first packet gets through again, none is lost.
    std::size_t erstes_wieder = 0;
    for (int versuch = 0; versuch < 100 && erstes_wieder == 0; ++versuch) {
        senden();
        if (!sprache_bei(*b, 5ms, 1).empty()) erstes_wieder = gesendet.size();
    }
    ASSERT_NE(erstes_wieder, 0u);
    for (int i = 0; i < 5; ++i) senden();
    senden(netz::FLAG_ENDE);
    const auto bei_b = sprache_bei(*b, 2000ms, gesendet.size() - erstes_wieder);
    std::vector<netz::Bytes> erwartet_b;
    for (std::size_t i = erstes_wieder; i < gesendet.size(); ++i) erwartet_b.push_back(mit_ttl(gesendet[i], 6));
    EXPECT_THAT(bei_b, ElementsAreArray(erwartet_b));

    // r3's node never went away: it heard every packet, in order, bit-exact.
    const auto bei_c = sprache_bei(*c, 2000ms, gesendet.size());
    std::vector<netz::Bytes> erwartet_c;
    for (const auto& g : gesendet) erwartet_c.push_back(mit_ttl(g, 6));
    EXPECT_THAT(bei_c, ElementsAreArray(erwartet_c));
    EXPECT_EQ(r2.zeilen_mit("NATS getrennt"), 1u);
    EXPECT_EQ(r1.zeilen_mit("NATS getrennt"), 0u);
}

TEST(NatsNetz, WithoutNatsTheStationsAreServedAndTheNetJoinsWhenItComesEachWayAnnouncedOnce) {
    const std::uint16_t port = freier_port();
    const std::string url = "nats://127.0.0.1:" + std::to_string(port);
    NetzReflektor r1("r1", {url});
    NetzReflektor r2("r2", {url});
    auto a = r1.station("DL1AAA", KANAL);
    auto a2 = r1.station("DL1AAB", KANAL);
    auto b = r2.station("DL1BBB", KANAL);
    ASSERT_TRUE(r1.zeile_kam("NATS nicht erreichbar, die lokalen Stationen werden bedient; neue Versuche laufen"));
    // Local operation goes on.
    a->senden(sprache("DL1AAA", KANAL, 0x1111, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE));
    EXPECT_EQ(sprache_bei(*a2, 1000ms, 1).size(), 1u);

    auto server = std::make_unique<NatsServer>(port);
    ASSERT_TRUE(liste_kommt(*a, "DL1AAA:1,DL1AAB:1,DL1BBB:1", {&r1, &r2}, 5000ms));
    b->leeren();
    a->senden(sprache("DL1AAA", KANAL, 0x2222, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE));
    EXPECT_EQ(sprache_bei(*b, 2000ms, 1).size(), 1u);

    server->anhalten();
    ASSERT_TRUE(warten_bis([&] { return r1.zeilen_mit("NATS getrennt") == 1 && r2.zeilen_mit("NATS getrennt") == 1; }));
    a2->leeren();
    a->senden(sprache("DL1AAA", KANAL, 0x3333, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE));
    EXPECT_EQ(sprache_bei(*a2, 1000ms, 1).size(), 1u);

    server->starten();
    ASSERT_TRUE(warten_bis(
        [&] { return r1.zeilen_mit("NATS verbunden mit") == 2 && r2.zeilen_mit("NATS verbunden mit") == 2; }, 5000ms));
    // The subscriptions are back: voice crosses again (the first try may beat the others' one).
    b->leeren();
    bool gehoert = false;
    for (std::uint32_t strom = 0x4000; strom < 0x4040 && !gehoert; ++strom) {
        a->senden(sprache("DL1AAA", KANAL, strom, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE));
        gehoert = !sprache_bei(*b, 50ms, 1).empty();
    }
    EXPECT_TRUE(gehoert);
    for (const auto* r : {&r1, &r2}) {
        EXPECT_EQ(r->zeilen_mit("NATS nicht erreichbar"), 1u);
        EXPECT_EQ(r->zeilen_mit("NATS getrennt"), 1u);
        EXPECT_EQ(r->zeilen_mit("NATS verbunden mit"), 2u);
    }
}

// Two stations on two reflectors start in the same millisecond (the wall clocks are made to
// agree exactly): the lower stream id holds the channel on both, the other is told it is busy.
TEST(NatsNetz, SimultaneousStartsEndWithOneTalkerOnEveryReflector) {
    NatsServer server(freier_port());
    const Wanduhr stehend = [](double) { return std::int64_t{1'700'000'000'000}; };
    NetzReflektor r1("r1", {server.url()}, stehend);
    NetzReflektor r2("r2", {server.url()}, stehend);
    auto a = r1.station("DL1AAA", KANAL);
    auto a_hoert = r1.station("DL1AAH", KANAL);
    auto b = r2.station("DL1BBB", KANAL);
    auto b_hoert = r2.station("DL1BBH", KANAL);
    ASSERT_TRUE(liste_kommt(*a_hoert, "DL1AAA:1,DL1AAH:1,DL1BBB:1,DL1BBH:1", {&r1, &r2}));
    ASSERT_TRUE(liste_kommt(*b_hoert, "DL1BBB:1,DL1BBH:1,DL1AAA:1,DL1AAH:1", {&r1, &r2}));
    for (Roh* st : {a.get(), b.get(), a_hoert.get(), b_hoert.get()}) st->leeren();

    constexpr std::uint32_t SIEGER = 0x1000, VERLIERER = 0x2000;
    constexpr int PAKETE = 10;
    for (int folge = 0; folge < PAKETE; ++folge) {
        const int flags = folge == 0 ? netz::FLAG_ANFANG : (folge == PAKETE - 1 ? netz::FLAG_ENDE : 0);
        a->senden(sprache("DL1AAA", KANAL, VERLIERER, folge, flags));
        b->senden(sprache("DL1BBB", KANAL, SIEGER, folge, flags));
        std::this_thread::sleep_for(30ms);
    }
    for (Roh* hoerer : {a_hoert.get(), b_hoert.get()}) {
        const auto s = stroeme(sprache_bis_ende(*hoerer));
        EXPECT_TRUE(sprache_bei(*hoerer, 50ms).empty());
        ASSERT_FALSE(s.empty());
        // Perhaps the loser's first packet before the winner's came in; never after it.
        const auto erster_sieger = std::find(s.begin(), s.end(), SIEGER);
        ASSERT_NE(erster_sieger, s.end());
        EXPECT_THAT(std::vector<std::uint32_t>(erster_sieger, s.end()), Each(SIEGER));
        EXPECT_EQ(std::count(s.begin(), s.end(), SIEGER), PAKETE);
    }
    const auto bei_a = a->sammeln(50ms);
    const auto besetzt = vom_typ(bei_a, netz::TYP_BESETZT);
    ASSERT_FALSE(besetzt.empty());
    EXPECT_EQ(besetzt[0].ruf, "DL1BBB");
    EXPECT_TRUE(vom_typ(b->sammeln(50ms), netz::TYP_BESETZT).empty());
}

// A UDP port that was free a moment ago, for a reflector program.
std::uint16_t freier_udp_port() {
    Roh probe(0);
    return probe.port();
}

// The next line of the program's that starts with `anfang`, within `frist`; the lines before it
// are passed.
std::optional<std::string> zeile_mit(Kind& k, std::string_view anfang, std::chrono::milliseconds frist = 5000ms) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    for (;;) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        if (rest.count() <= 0) return std::nullopt;
        auto z = k.zeile(rest);
        if (!z) return std::nullopt;
        if (z->starts_with(anfang)) return z;
    }
}

struct Lebend {
    Roh* station;
    std::string ruf;
    int kanal;
};

// Whether `station` gets a list with exactly the text `erwartet` within `frist`. The programs
// run on the real clock, so the stations in `lebende` keep their keepalives going meanwhile.
bool programm_liste_kommt(Roh& station, const std::string& erwartet, const std::vector<Lebend>& lebende,
                          std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    auto naechstes_leben = std::chrono::steady_clock::now() + 2s;
    for (;;) {
        const auto jetzt = std::chrono::steady_clock::now();
        if (jetzt >= ende) return false;
        if (jetzt >= naechstes_leben) {
            for (const auto& l : lebende) l.station->leben(l.ruf, l.kanal);
            naechstes_leben = jetzt + 2s;
        }
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::min(ende, naechstes_leben) - jetzt);
        const auto k = station.warten_auf(netz::TYP_LISTE, std::max(rest, 1ms));
        if (k && std::string(k->nutzlast.begin(), k->nutzlast.end()) == erwartet) return true;
    }
}

// The program `reflektor` itself, twice, on one nats-server, with stations on two channels of
// each. SIGTERM to one sends its goodbye rosters before its link closes: its stations leave the
// other's lists with that channel's next list (a changed channel's list goes at most every
// 5 s), not when their roster runs out 30 s after it came. The programs run on the real clock:
// this test takes about ten seconds.
TEST(NatsNetz, TheProgramsGoodbyeOnSigtermTakesItsStationsOffTheOtherReflectorsLists) {
    NatsServer server(freier_port());
    const std::uint16_t port_a = freier_udp_port();
    std::uint16_t port_b = freier_udp_port();
    while (port_b == port_a) port_b = freier_udp_port();
    auto programm = [&](std::uint16_t port, const std::string& name) {
        return std::make_unique<Kind>(std::vector<std::string>{"--adresse", "127.0.0.1", "--port", std::to_string(port),
                                                               "--nats", server.url(), "--netz", "probe", "--name",
                                                               name});
    };
    auto ra = programm(port_a, "ra");
    auto rb = programm(port_b, "rb");
    const auto erste = ra->zeile();
    ASSERT_TRUE(erste);
    EXPECT_THAT(*erste, HasSubstr(":" + std::to_string(port_a) + ", Echo auf Kanal 255, im Netz probe als ra -- "));
    const std::string verbunden = "NATS verbunden mit 127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(zeile_mit(*ra, "NATS"), verbunden);
    ASSERT_EQ(zeile_mit(*rb, "NATS"), verbunden);

    Roh a7(port_a), a8(port_a), b7(port_b), b8(port_b);
    const std::vector<Lebend> bei_b{{&b7, "DL2BBB", 7}, {&b8, "DL2BBC", 8}};
    std::vector<Lebend> alle{{&a7, "DL1AAA", 7}, {&a8, "DL1AAB", 8}};
    alle.insert(alle.end(), bei_b.begin(), bei_b.end());
    for (const auto& l : alle) l.station->leben(l.ruf, l.kanal);

    // Local entries first, then the other reflector's.
    ASSERT_TRUE(programm_liste_kommt(b7, "DL2BBB:1,DL1AAA:1", alle, 15s));
    ASSERT_TRUE(programm_liste_kommt(b8, "DL2BBC:1,DL1AAB:1", alle, 15s));
    ASSERT_TRUE(programm_liste_kommt(a7, "DL1AAA:1,DL2BBB:1", alle, 15s));

    ra->signal(SIGTERM);
    const auto beendet = std::chrono::steady_clock::now();
    EXPECT_EQ(ra->ende(5000ms), 0);
    EXPECT_THAT(ra->rest_aus(), HasSubstr("\nEnde\n"));
    // ra repeated its rosters every 10 s, so without the goodbye they would stand at least 20 s
    // more; 12 s tells the goodbye from that.
    EXPECT_TRUE(programm_liste_kommt(b7, "DL2BBB:1", bei_b, 12s));
    EXPECT_TRUE(programm_liste_kommt(b8, "DL2BBC:1", bei_b, 12s));
    EXPECT_LT(std::chrono::steady_clock::now() - beendet, 12s);

    rb->signal(SIGTERM);
    EXPECT_EQ(rb->ende(5000ms), 0);
}

TEST(NatsNetz, TheProgramRefusesNetOptionsWithoutNatsAndBadNames) {
    for (const std::vector<std::string>& falsch :
         {std::vector<std::string>{"--netz", "probe"}, std::vector<std::string>{"--name", "r1"},
          std::vector<std::string>{"--nats", "nats://127.0.0.1:4222", "--netz", "a.b"},
          std::vector<std::string>{"--nats", "nats://127.0.0.1:4222", "--name", "mit leer"},
          std::vector<std::string>{"--nats", "nats://127.0.0.1:4222", "--nats-creds", "/gibt/es/nicht"}}) {
        std::vector<std::string> argumente{REFLEKTOR_PROGRAMM, "--port", std::to_string(freier_port())};
        argumente.insert(argumente.end(), falsch.begin(), falsch.end());
        const pid_t pid = hilfen::starten(argumente, hilfen::NIRGENDS, hilfen::NIRGENDS);
        int status = 0;
        if (!warten_bis([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5000ms)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running: " << falsch.back();
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << falsch.back();
    }
}

}  // namespace
}  // namespace tolven::reflektor::pruefung
