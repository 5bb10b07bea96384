// The relay rules of reflectors in one net, without NATS: each reflector's bridge puts what it
// publishes on a bus, and the test delivers it to the others that want the channel, in the
// order it chooses. Clocks are the test's.

#include "reflektor/reflektor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tolven::reflektor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int KANAL = 7;
constexpr std::int64_t WAND_BASIS_MS = 1'700'000'000'000;

struct Veroeffentlicht {
    FernNachricht n;
    bool zugestellt = false;
};

class Bus;

class Probebruecke final : public Bruecke {
public:
    Probebruecke(std::string name, Bus& bus) : name_(std::move(name)), bus_(bus) {}
    const std::string& name() const override { return name_; }
    void sprache(int kanal, netz::ByteSicht roh, std::int64_t beginn_ms) override;
    void teilnehmer(int kanal, std::string_view text) override;
    void abonnieren(int kanal, bool an) override {
        abos.set(static_cast<std::size_t>(kanal), an);
        ++abo_wechsel;
    }

    std::bitset<256> abos;
    std::size_t abo_wechsel = 0;
    int sprache_gesendet = 0;

private:
    std::string name_;
    Bus& bus_;
};

struct Raus {
    Adresse ziel;
    netz::Bytes roh;
    netz::Kopf kopf;
};

// One reflector of the net with its own monotonic clock offset (machines differ) and a wall
// clock that the test may put off.
struct Standort {
    Standort(std::string name, Bus& bus, double start)
        : bruecke(std::move(name), bus), r({}, [this](const std::string& z) { zeilen.push_back(z); }), jetzt(start) {
        r.verbinden(&bruecke, [this](double t) {
            return WAND_BASIS_MS + static_cast<std::int64_t>((t - basis) * 1000.0) + wand_versatz_ms;
        });
        basis = start;
    }
    std::vector<Raus> raus() {
        std::vector<Raus> liste;
        for (const auto& s : aus.sendungen()) {
            netz::Bytes roh(aus.zeiger(s.stueck), aus.zeiger(s.stueck) + s.stueck.laenge);
            liste.push_back({s.ziel, roh, *netz::entpacken(roh)});
        }
        aus.leeren();
        return liste;
    }
    std::vector<Raus> rein(Adresse von, const netz::Bytes& roh) {
        r.empfangen(von, roh, jetzt, aus);
        r.takt(jetzt, aus);
        return raus();
    }
    std::vector<Raus> leben(Adresse von, std::string_view ruf, int kanal) {
        return rein(von, netz::packen(netz::TYP_LEBEN, kanal, 2, 0, 0, 0, 0, ruf, {}, 8, 0, netz::ART_DESKTOP));
    }
    std::vector<Raus> takt(double dt) {
        jetzt += dt;
        r.takt(jetzt, aus);
        return raus();
    }

    Probebruecke bruecke;
    Reflektor r;
    Ausgang aus;
    double basis = 0.0;
    double jetzt;
    std::int64_t wand_versatz_ms = 0;
    std::vector<std::string> zeilen;
};

class Bus {
public:
    Standort& standort(std::string name) {
        // Each reflector's monotonic clock starts elsewhere; only the wall clocks agree.
        standorte_.push_back(
            std::make_unique<Standort>(std::move(name), *this, 1000.0 * double(standorte_.size() + 1)));
        return *standorte_.back();
    }
    void ablegen(FernNachricht n) { log.push_back({std::move(n)}); }

    // Delivers message i to every other reflector that wants its channel (or to those named by
    // their index); returns what each sent.
    std::vector<std::vector<Raus>> zustellen(std::size_t i, std::vector<std::size_t> nur = {}) {
        Veroeffentlicht& v = log.at(i);
        v.zugestellt = true;
        std::vector<std::vector<Raus>> aus(standorte_.size());
        for (std::size_t s = 0; s < standorte_.size(); ++s) {
            if (!nur.empty() && std::find(nur.begin(), nur.end(), s) == nur.end()) continue;
            Standort& st = *standorte_[s];
            if (st.bruecke.name() == v.n.herkunft || !st.bruecke.abos[static_cast<std::size_t>(v.n.kanal)]) continue;
            st.r.fern(v.n, st.jetzt, st.aus);
            st.r.takt(st.jetzt, st.aus);
            aus[s] = st.raus();
        }
        return aus;
    }
    // Delivers everything not yet delivered, in order, until the bus is quiet (a bus that never
    // gets quiet is a fault of its own).
    std::vector<std::vector<Raus>> alles_zustellen() {
        std::vector<std::vector<Raus>> gesamt(standorte_.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (i >= 10000) {
                ADD_FAILURE() << "the reflectors keep publishing to each other";
                break;
            }
            if (log[i].zugestellt) continue;
            auto teil = zustellen(i);
            for (std::size_t s = 0; s < teil.size(); ++s)
                gesamt[s].insert(gesamt[s].end(), teil[s].begin(), teil[s].end());
        }
        return gesamt;
    }
    std::size_t index(const Standort& s) const {
        for (std::size_t i = 0; i < standorte_.size(); ++i)
            if (standorte_[i].get() == &s) return i;
        return SIZE_MAX;
    }

    std::deque<Veroeffentlicht> log;

private:
    std::vector<std::unique_ptr<Standort>> standorte_;
};

void Probebruecke::sprache(int kanal, netz::ByteSicht roh, std::int64_t beginn_ms) {
    ++sprache_gesendet;
    FernNachricht n;
    n.art = FernNachricht::Art::sprache;
    n.kanal = kanal;
    n.herkunft = name_;
    n.beginn_ms = beginn_ms;
    n.daten.assign(roh.begin(), roh.end());
    bus_.ablegen(std::move(n));
}

void Probebruecke::teilnehmer(int kanal, std::string_view text) {
    FernNachricht n;
    n.art = FernNachricht::Art::teilnehmer;
    n.kanal = kanal;
    n.herkunft = name_;
    n.daten.assign(text.begin(), text.end());
    bus_.ablegen(std::move(n));
}

constexpr Adresse S1 = adresse(0x7F000001, 5001);
constexpr Adresse S2 = adresse(0x7F000002, 5002);
constexpr Adresse S3 = adresse(0x7F000003, 5003);
constexpr Adresse S4 = adresse(0x7F000004, 5004);

netz::Bytes sprache(std::string_view ruf, int kanal, std::uint32_t strom, int folge, int flags = 0, int ttl = 8) {
    netz::Bytes stuecke(3 * 60);
    for (std::size_t i = 0; i < stuecke.size(); ++i) stuecke[i] = static_cast<std::uint8_t>(folge * 7 + i);
    return netz::packen(netz::TYP_SPRACHE, kanal, 2, flags, 3, strom, folge, ruf, stuecke, ttl, 60, netz::ART_DESKTOP);
}

std::vector<Raus> an(const std::vector<Raus>& alle, Adresse ziel, int typ) {
    std::vector<Raus> aus;
    for (const auto& r : alle)
        if (r.ziel == ziel && r.kopf.typ == typ) aus.push_back(r);
    return aus;
}

// The datagram with its TTL byte replaced: everything else must be bit-exact.
netz::Bytes mit_ttl(netz::Bytes roh, int ttl) {
    roh.at(10) = static_cast<std::uint8_t>(ttl);
    return roh;
}

std::string listentext(const Raus& r) { return std::string(r.kopf.nutzlast.begin(), r.kopf.nutzlast.end()); }

class Netzverbund : public ::testing::Test {
protected:
    Bus bus;
    Standort& a = bus.standort("a");
    Standort& b = bus.standort("b");
    Standort& c = bus.standort("c");
};

TEST_F(Netzverbund, VoiceIsHeardBitExactOnTheOtherReflectorsOfItsChannelOnlyAndPublishedOnce) {
    a.leben(S1, "DL1AAA", KANAL);
    b.leben(S2, "DL1BBB", KANAL);
    c.leben(S3, "DL1CCC", KANAL);
    c.leben(S4, "DL1DDD", KANAL + 1);
    bus.alles_zustellen();
    EXPECT_TRUE(b.bruecke.abos[KANAL]);
    EXPECT_FALSE(b.bruecke.abos[KANAL + 1]);

    std::vector<netz::Bytes> gesendet;
    std::vector<Raus> bei_b, bei_c, bei_a;
    for (int folge = 0; folge < 5; ++folge) {
        const auto p =
            sprache("DL1AAA", KANAL, 0xA1, folge, folge == 0 ? netz::FLAG_ANFANG : (folge == 4 ? netz::FLAG_ENDE : 0));
        gesendet.push_back(p);
        const auto lokal = a.rein(S1, p);
        EXPECT_TRUE(an(lokal, S1, netz::TYP_SPRACHE).empty());
        auto z = bus.alles_zustellen();
        for (auto& r : z[0]) bei_a.push_back(r);
        for (auto& r : z[1]) bei_b.push_back(r);
        for (auto& r : z[2]) bei_c.push_back(r);
    }
    EXPECT_EQ(a.bruecke.sprache_gesendet, 5);
    EXPECT_EQ(b.bruecke.sprache_gesendet, 0);  // never published again
    EXPECT_EQ(c.bruecke.sprache_gesendet, 0);
    EXPECT_TRUE(bei_a.empty());
    for (auto [bei, wer] : {std::pair{&bei_b, S2}, std::pair{&bei_c, S3}}) {
        const auto v = an(*bei, wer, netz::TYP_SPRACHE);
        ASSERT_EQ(v.size(), 5u);
        // Station 8, reflector a 7 (published as forwarded), reflector b or c 6.
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(v[i].roh, mit_ttl(gesendet[i], 6));
    }
    EXPECT_TRUE(an(bei_c, S4, netz::TYP_SPRACHE).empty());
    EXPECT_THAT(b.zeilen.back(), HasSubstr("Durchgang DL1AAA auf Kanal 7, Opus-24k, 0.3 s, über a"));
    // The web page's last transmissions name the reflector it came from; its own has none.
    for (auto [st, herkunft] : {std::pair{&a, ""}, std::pair{&b, "a"}, std::pair{&c, "a"}}) {
        Lage lage;
        st->r.lage_fuellen(lage);
        ASSERT_EQ(lage.zuletzt.size(), 1u) << herkunft;
        EXPECT_EQ(lage.zuletzt[0].ruf, "DL1AAA");
        EXPECT_EQ(lage.zuletzt[0].herkunft, herkunft);
        EXPECT_EQ(lage.zuletzt[0].ende, Ende::sauber);
    }
}

TEST_F(Netzverbund, VoiceFromTheNetGoesNoFurtherAtTtlZeroAndNeverBackToItsOrigin) {
    a.leben(S1, "DL1AAA", KANAL);
    b.leben(S2, "DL1BBB", KANAL);
    bus.alles_zustellen();
    for (int ttl : {1, 0}) {
        FernNachricht n;
        n.kanal = KANAL;
        n.herkunft = "x";
        n.beginn_ms = WAND_BASIS_MS;
        n.daten = sprache("DL1XXX", KANAL, 0x100 + ttl, 0, 0, ttl);
        b.r.fern(n, b.jetzt, b.aus);
        const auto v = an(b.raus(), S2, netz::TYP_SPRACHE);
        ASSERT_EQ(v.size(), ttl == 1 ? 1u : 0u) << "TTL " << ttl;
        if (ttl == 1) {
            EXPECT_EQ(v[0].kopf.ttl, 0);
        }
    }
    // A message that names this reflector as its origin is its own come back: dropped.
    FernNachricht eigen;
    eigen.kanal = KANAL;
    eigen.herkunft = "b";
    eigen.beginn_ms = WAND_BASIS_MS;
    eigen.daten = sprache("DL1BBB", KANAL, 0x200, 0);
    b.r.fern(eigen, b.jetzt + 1.0, b.aus);
    EXPECT_TRUE(b.raus().empty());
}

TEST_F(Netzverbund, TheEchoChannelStaysLocal) {
    a.leben(S1, "DL1AAA", ECHO_KANAL_VORGABE);
    b.leben(S2, "DL1BBB", ECHO_KANAL_VORGABE);
    EXPECT_FALSE(a.bruecke.abos[ECHO_KANAL_VORGABE]);
    a.rein(S1, sprache("DL1AAA", ECHO_KANAL_VORGABE, 0xE1, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE));
    EXPECT_EQ(a.bruecke.sprache_gesendet, 0);
    for (const auto& v : bus.log) EXPECT_NE(v.n.kanal, ECHO_KANAL_VORGABE);
    // Even pushed in by hand, the net's voice does not reach the echo channel.
    FernNachricht n;
    n.kanal = ECHO_KANAL_VORGABE;
    n.herkunft = "a";
    n.beginn_ms = WAND_BASIS_MS;
    n.daten = sprache("DL1AAA", ECHO_KANAL_VORGABE, 0xE2, 0);
    b.r.fern(n, b.jetzt, b.aus);
    EXPECT_TRUE(an(b.raus(), S2, netz::TYP_SPRACHE).empty());
}

TEST_F(Netzverbund, SubscribesWhileAStationIsThereAndSaysSoWhenTheLastLeaves) {
    a.leben(S1, "DL1AAA", KANAL);
    a.leben(S2, "DL1BBB", KANAL);
    EXPECT_TRUE(a.bruecke.abos[KANAL]);
    a.leben(S1, "DL1AAA", KANAL + 1);
    EXPECT_TRUE(a.bruecke.abos[KANAL]);
    EXPECT_TRUE(a.bruecke.abos[KANAL + 1]);
    bus.log.clear();
    a.leben(S2, "DL1BBB", KANAL + 1);
    // The channel left behind stays subscribed for 5 s, so that a station coming back at once
    // costs nothing; then the subscription goes and its empty roster follows.
    a.takt(4.9);
    EXPECT_TRUE(a.bruecke.abos[KANAL]);
    bus.log.clear();
    a.takt(0.2);
    EXPECT_FALSE(a.bruecke.abos[KANAL]);
    ASSERT_FALSE(bus.log.empty());
    EXPECT_EQ(bus.log.front().n.art, FernNachricht::Art::teilnehmer);
    EXPECT_EQ(bus.log.front().n.kanal, KANAL);
    EXPECT_TRUE(bus.log.front().n.daten.empty());
}

// A station hopping between two channels with every keepalive, 50 a second, alone on both:
// the net sees the lists' coalescing, not every hop.
TEST_F(Netzverbund, AHoppingStationCausesFewRostersAndSubscriptions) {
    a.leben(S2, "DL1BLB", KANAL + 2);
    a.takt(1.0);
    const std::size_t abos_vorher = a.bruecke.abo_wechsel;
    bus.log.clear();
    for (int i = 0; i < 500; ++i) {
        a.leben(S1, "DL1HOP", KANAL + i % 2);
        a.takt(0.02);
    }
    const auto rosters = static_cast<std::size_t>(std::count_if(
        bus.log.begin(), bus.log.end(), [](const auto& e) { return e.n.art == FernNachricht::Art::teilnehmer; }));
    // Two channels, a list each at most every 5 s, and the regular one every 10 s.
    EXPECT_LE(rosters, 8u);
    EXPECT_LE(a.bruecke.abo_wechsel - abos_vorher, 2u);
}

// Two stations on two reflectors start within one round trip, with the same start millisecond:
// the lower stream id wins everywhere, whatever order the messages take.
TEST_F(Netzverbund, SimultaneousStartsEndWithOneTalkerEverywhere) {
    Standort& d = bus.standort("d");
    a.leben(S1, "DL1AAA", KANAL);
    b.leben(S2, "DL1BBB", KANAL);
    c.leben(S3, "DL1CCC", KANAL);
    d.leben(S4, "DL1DDD", KANAL);
    bus.alles_zustellen();
    bus.log.clear();

    // Both first packets are out before either has arrived elsewhere.
    const std::uint32_t SIEGER = 0x1000, VERLIERER = 0x2000;
    a.rein(S1, sprache("DL1AAA", KANAL, VERLIERER, 0, netz::FLAG_ANFANG));
    const auto bei_b0 = b.rein(S2, sprache("DL1BBB", KANAL, SIEGER, 0, netz::FLAG_ANFANG));
    ASSERT_EQ(bus.log.size(), 2u);
    // d hears b first, c hears a first.
    auto z_d = bus.zustellen(1, {3});
    auto z0 = bus.zustellen(0);
    auto z1 = bus.zustellen(1, {0, 2});
    std::vector<Raus> bei_c = z0[2], bei_d = z_d[3];
    bei_c.insert(bei_c.end(), z1[2].begin(), z1[2].end());
    bei_d.insert(bei_d.end(), z0[3].begin(), z0[3].end());

    // a told its own station that the channel is taken, by DL1BBB.
    const auto besetzt = an(z1[0], S1, netz::TYP_BESETZT);
    ASSERT_EQ(besetzt.size(), 1u);
    EXPECT_EQ(besetzt[0].kopf.ruf, "DL1BBB");
    // b neither told its station anything nor let a's voice through.
    EXPECT_TRUE(an(bei_b0, S2, netz::TYP_BESETZT).empty());
    EXPECT_TRUE(an(z0[1], S2, netz::TYP_BESETZT).empty());
    EXPECT_TRUE(an(z0[1], S2, netz::TYP_SPRACHE).empty());

    // The next packets of both: only the winner's go anywhere.
    bus.log.clear();
    const auto bei_a2 = a.rein(S1, sprache("DL1AAA", KANAL, VERLIERER, 1));
    b.rein(S2, sprache("DL1BBB", KANAL, SIEGER, 1));
    EXPECT_TRUE(an(bei_a2, S1, netz::TYP_SPRACHE).empty());
    ASSERT_EQ(bus.log.size(), 1u);  // a publishes the loser no more
    EXPECT_EQ(bus.log[0].n.herkunft, "b");
    const auto z2 = bus.alles_zustellen();
    for (std::size_t s : {0u, 2u, 3u}) {
        const auto v = an(z2[s], s == 0 ? S1 : (s == 2 ? S3 : S4), netz::TYP_SPRACHE);
        ASSERT_EQ(v.size(), 1u) << s;
        EXPECT_EQ(v[0].kopf.strom_id, SIEGER);
    }
    // c heard a's first packet, then b's; d only b's.
    std::vector<std::uint32_t> stroeme_c;
    for (const auto& r : an(bei_c, S3, netz::TYP_SPRACHE)) stroeme_c.push_back(r.kopf.strom_id);
    EXPECT_THAT(stroeme_c, ElementsAre(VERLIERER, SIEGER));
    std::vector<std::uint32_t> stroeme_d;
    for (const auto& r : an(bei_d, S4, netz::TYP_SPRACHE)) stroeme_d.push_back(r.kopf.strom_id);
    EXPECT_THAT(stroeme_d, ElementsAre(SIEGER));
}

// A local talker is cut by an earlier start elsewhere that arrives late; afterwards the loser
// does not come back, not even when the winner has ended.
TEST_F(Netzverbund, AnEarlierStartArrivingLateTakesTheChannelFromTheLocalTalker) {
    a.leben(S1, "DL1AAA", KANAL);
    a.leben(S3, "DL1CCC", KANAL);
    b.leben(S2, "DL1BBB", KANAL);
    bus.alles_zustellen();
    bus.log.clear();

    b.rein(S2, sprache("DL1BBB", KANAL, 0x9999, 0, netz::FLAG_ANFANG));  // b starts at wall time t
    a.jetzt += 0.02;
    a.rein(S1, sprache("DL1AAA", KANAL, 0x0001, 0, netz::FLAG_ANFANG));  // a at t + 20 ms, lower id
    const auto z = bus.zustellen(0);                                     // b's packet reaches a
    EXPECT_EQ(an(z[0], S1, netz::TYP_BESETZT).size(), 1u);
    EXPECT_EQ(an(z[0], S3, netz::TYP_SPRACHE).size(), 1u);
    bus.zustellen(1);  // a's reaches b: later start, dropped
    EXPECT_TRUE(an(b.raus(), S2, netz::TYP_SPRACHE).empty());

    bus.log.clear();
    b.rein(S2, sprache("DL1BBB", KANAL, 0x9999, 1, netz::FLAG_ENDE));
    const auto ende = bus.alles_zustellen();
    EXPECT_EQ(an(ende[0], S3, netz::TYP_SPRACHE).size(), 1u);
    bus.log.clear();
    a.jetzt += 1.1;  // past the one-second spacing of busy notices
    const auto spaeter = a.rein(S1, sprache("DL1AAA", KANAL, 0x0001, 2));
    EXPECT_TRUE(an(spaeter, S3, netz::TYP_SPRACHE).empty());
    EXPECT_EQ(an(spaeter, S1, netz::TYP_BESETZT).size(), 1u);
    EXPECT_TRUE(bus.log.empty());
    EXPECT_THAT(a.zeilen, ::testing::Contains(HasSubstr("Durchgang DL1AAA auf Kanal 7, Opus-24k, 0.1 s, verdrängt")));
}

TEST_F(Netzverbund, AStartTimeFarFromOurClockIsNotBelieved) {
    a.leben(S1, "DL1AAA", KANAL);
    b.leben(S2, "DL1BBB", KANAL);
    const std::int64_t wand = WAND_BASIS_MS;
    for (auto [beginn, gilt] :
         {std::pair{wand + 4999, true}, std::pair{wand + 5001, false}, std::pair{wand - 605001, false}}) {
        static std::uint32_t strom = 0x300;
        FernNachricht n;
        n.kanal = KANAL;
        n.herkunft = "x";
        n.beginn_ms = beginn;
        n.daten = sprache("DL1XXX", KANAL, ++strom, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE);
        b.r.fern(n, b.basis, b.aus);
        EXPECT_EQ(an(b.raus(), S2, netz::TYP_SPRACHE).size(), gilt ? 1u : 0u) << beginn - wand;
    }
}

// Lists of a changed channel go out at most every 5 s: the test steps the clocks half a second
// at a time and delivers the bus after every step.
TEST_F(Netzverbund, ListsHoldTheStationsOfEveryReflectorUntilTheyExpireOrSayGoodbye) {
    std::vector<std::pair<double, std::string>> bei_a, bei_c;  // (a's clock, list text)
    double letzte_von_c = 0.0;                                 // when a last heard c's roster
    auto aufnehmen = [&](const std::vector<Raus>& raus, Adresse an_station, double zeit, auto& ziel) {
        for (const auto& r : an(raus, an_station, netz::TYP_LISTE)) ziel.emplace_back(zeit, listentext(r));
    };
    auto zustellen = [&](bool mit_c) {
        for (std::size_t i = 0; i < bus.log.size(); ++i) {
            if (bus.log[i].zugestellt) continue;
            if (bus.log[i].n.herkunft == "c" && !mit_c) {
                bus.log[i].zugestellt = true;
                continue;
            }
            const auto z = bus.zustellen(i, mit_c ? std::vector<std::size_t>{} : std::vector<std::size_t>{0, 1});
            if (bus.log[i].n.herkunft == "c") letzte_von_c = a.jetzt;
            aufnehmen(z[0], S1, a.jetzt, bei_a);
            aufnehmen(z[2], S3, a.jetzt, bei_c);
        }
    };
    auto schritt = [&](bool mit_c, bool leben) {
        const auto raus_a = a.takt(0.5);  // a.jetzt is read after the step
        aufnehmen(raus_a, S1, a.jetzt, bei_a);
        b.takt(0.5);
        if (mit_c) {
            const auto raus_c = c.takt(0.5);
            aufnehmen(raus_c, S3, a.jetzt, bei_c);
        }
        if (leben) {
            aufnehmen(a.leben(S1, "DL1AAA", KANAL), S1, a.jetzt, bei_a);
            b.leben(S2, "DL1BBB", KANAL);
            if (mit_c) c.leben(S3, "DL1CCC", KANAL);
        }
        zustellen(mit_c);
    };

    // One after the other: each roster is out before the next reflector listens, so c learns
    // a's and b's only because they answer c's first one.
    aufnehmen(a.leben(S1, "DL1AAA", KANAL), S1, a.jetzt, bei_a);
    zustellen(true);
    b.leben(S2, "DL1BBB", KANAL);
    zustellen(true);
    aufnehmen(c.leben(S3, "DL1CCC", KANAL), S3, a.jetzt, bei_c);
    zustellen(true);
    for (int i = 0; i < 12; ++i) schritt(true, false);
    ASSERT_FALSE(bei_a.empty());
    ASSERT_FALSE(bei_c.empty());
    EXPECT_EQ(bei_a.back().second, "DL1AAA:1,DL1BBB:1,DL1CCC:1");
    EXPECT_EQ(bei_c.back().second, "DL1CCC:1,DL1AAA:1,DL1BBB:1");

    // c goes away without a word; a and b go on.
    bei_a.clear();
    for (int i = 1; a.jetzt - letzte_von_c < 37.0; ++i) schritt(false, i % 10 == 0);
    bool ohne_c = false;
    for (const auto& [t, text] : bei_a) {
        if (t - letzte_von_c < 30.0) {
            EXPECT_EQ(text, "DL1AAA:1,DL1BBB:1,DL1CCC:1") << t - letzte_von_c;
        } else if (text == "DL1AAA:1,DL1BBB:1") {
            // Gone at the first look after 30 s, out with the next list (at most 5 s later).
            EXPECT_LE(t - letzte_von_c, 36.0);
            ohne_c = true;
        }
    }
    EXPECT_TRUE(ohne_c);
    EXPECT_GE(bei_a.size(), 3u);  // the repeats at 10 s and 20 s, and the one without c

    // b stops cleanly: its goodbye takes it off a's list with the next list, not after 30 s.
    bei_a.clear();
    b.r.abschied();
    zustellen(false);
    for (int i = 0; i < 12; ++i) {
        const auto raus_a = a.takt(0.5);
        aufnehmen(raus_a, S1, a.jetzt, bei_a);
        zustellen(false);
    }
    ASSERT_FALSE(bei_a.empty());
    EXPECT_EQ(bei_a.back().second, "DL1AAA:1");
}

TEST_F(Netzverbund, TheMergedListStaysWithinTheDatagramBound) {
    a.leben(S1, "DL1AAA", KANAL);
    bus.alles_zustellen();
    for (int r = 0; r < 10; ++r) {
        std::string text;
        for (int i = 0; i < 100; ++i)
            text += (i ? "," : "") + std::string("R") + std::to_string(r) + "X" + std::to_string(1000 + i) + ":2";
        FernNachricht n;
        n.art = FernNachricht::Art::teilnehmer;
        n.kanal = KANAL;
        n.herkunft = "h" + std::to_string(r);
        n.daten.assign(text.begin(), text.end());
        a.r.fern(n, a.jetzt, a.aus);
    }
    a.raus();
    const auto l = an(a.takt(5.0), S1, netz::TYP_LISTE);  // the first change list after the join
    ASSERT_EQ(l.size(), 1u);
    EXPECT_LE(l[0].roh.size(), LISTE_MAX_BYTE);
    EXPECT_GT(l[0].roh.size(), LISTE_MAX_BYTE - 12);
    EXPECT_TRUE(listentext(l[0]).starts_with("DL1AAA:1,R0X1000:2,"));
}

TEST_F(Netzverbund, TheLinkIsAnnouncedOnceEachWayAndRostersGoOutWhenItComesBack) {
    a.leben(S1, "DL1AAA", KANAL);
    a.r.verbindung(Eingang::Zustand::getrennt, "NATS nicht erreichbar", a.jetzt);
    a.r.verbindung(Eingang::Zustand::getrennt, "NATS getrennt", a.jetzt);
    bus.log.clear();
    a.r.verbindung(Eingang::Zustand::verbunden, "NATS verbunden mit x", a.jetzt);
    a.r.verbindung(Eingang::Zustand::verbunden, "NATS verbunden mit y", a.jetzt);
    EXPECT_THAT(std::vector<std::string>(a.zeilen.end() - 2, a.zeilen.end()),
                ElementsAre("NATS nicht erreichbar", "NATS verbunden mit x"));
    ASSERT_EQ(bus.log.size(), 1u);
    EXPECT_EQ(std::string(bus.log[0].n.daten.begin(), bus.log[0].n.daten.end()), "DL1AAA:1");
}

}  // namespace
}  // namespace tolven::reflektor
