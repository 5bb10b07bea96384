#include "hilfen/warten.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/sprechstelle_innen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "alsa/alsa_attrappe.hpp"
#include "netz/paket.hpp"
#include "pruefgeraete.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "sprechstelle/piep.hpp"
#include "stimme/codec.hpp"
#include "stimme/pcm16.hpp"

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
using hilfen::ReflektorAttrappe;
using hilfen::warten_bis;
using hilfen::Werkzeug;
using sprechstelle::Sprechstelle;
using sprechstelle::detail::Innen;

constexpr int KANAL = 7;

// Waits until the speaker has played `rahmen` more frames: its own clock, which runs on with
// silence, so whatever was due within that time has had its turn.
bool weiter_gespielt(const Mitschnitt& ohr, std::size_t rahmen) {
    const std::size_t bisher = ohr.eintraege().size();
    return ohr.warten_bis([&](const auto& e) { return e.size() >= bisher + rahmen; }, 3000ms);
}

std::vector<netz::Kopf> sprache_von(const ReflektorAttrappe& reflektor, const std::string& ruf) {
    std::vector<netz::Kopf> aus;
    for (auto& k : reflektor.pakete(netz::TYP_SPRACHE)) {
        if (k.ruf == ruf) aus.push_back(k);
    }
    return aus;
}

std::size_t stuecke(const std::vector<netz::Kopf>& pakete) {
    std::size_t n = 0;
    for (auto& k : pakete) n += k.anzahl;
    return n;
}

bool ende_gesendet(const ReflektorAttrappe& reflektor, const std::string& ruf) {
    auto p = sprache_von(reflektor, ruf);
    return std::any_of(p.begin(), p.end(), [](auto& k) { return (k.flags & netz::FLAG_ENDE) != 0; });
}

std::vector<Bytes> nur_daten(const std::vector<Mitschnitt::Eintrag>& eintraege) {
    std::vector<Bytes> aus;
    for (const auto& e : eintraege) aus.push_back(e.daten);
    return aus;
}

// What a speaker played, cut into the incoming voice, the beep after it and the rest. The
// voice may have gaps of silence where the jitter buffer ran dry on a busy machine.
struct Gehoert {
    std::vector<Bytes> stimme;
    std::vector<Bytes> piep;
    bool danach_still = true;
};

Gehoert zerlegen(const std::vector<Bytes>& rahmen, std::size_t stimm_rahmen, std::size_t piep_rahmen) {
    Gehoert g;
    std::size_t i = 0;
    for (; i < rahmen.size() && g.stimme.size() < stimm_rahmen; ++i) {
        if (!still(rahmen[i])) g.stimme.push_back(rahmen[i]);
    }
    while (i < rahmen.size() && still(rahmen[i]) && piep_rahmen > 0) ++i;
    for (; i < rahmen.size() && g.piep.size() < piep_rahmen; ++i) g.piep.push_back(rahmen[i]);
    for (; i < rahmen.size(); ++i) g.danach_still = g.danach_still && still(rahmen[i]);
    return g;
}

// Best normalised correlation of what was heard against the sent signal, over the lags
// where the first sent frame can lie.
double aehnlichkeit(const std::vector<Bytes>& gehoert, std::int64_t erster_moeglicher_rahmen) {
    std::vector<double> h;
    for (std::size_t r = 1; r < gehoert.size(); ++r) {  // the codec's first frame is its onset
        for (auto s : als_proben(gehoert[r])) h.push_back(s);
    }
    double beste = 0.0;
    const std::int64_t von = std::max<std::int64_t>(0, erster_moeglicher_rahmen * 160);
    for (std::int64_t lag = von; lag < von + 8 * 160; ++lag) {
        double sh = 0, ss = 0, hh = 0;
        for (std::size_t i = 0; i < h.size(); ++i) {
            const double s = sprachprobe(lag + 160 + static_cast<std::int64_t>(i));
            sh += s * h[i];
            ss += s * s;
            hh += h[i] * h[i];
        }
        if (ss > 0 && hh > 0) beste = std::max(beste, sh / std::sqrt(ss * hh));
    }
    return beste;
}

class SprechstellenPaar : public ::testing::Test {
protected:
    void verbinden(Sprechstelle& s, const std::string& ruf, const std::string& codec) {
        s.verbinden("127.0.0.1", reflektor_.port(), ruf, KANAL, codec, "default", "default", true);
    }

    // A speaks into a signal source, B listens through a recorder.
    void beide_verbinden(const std::string& codec_a, const std::string& codec_b,
                         std::function<Bytes(std::int64_t)> signal = nummernrahmen) {
        verbinden(a_, "ALPHA", codec_a);
        verbinden(b_, "BRAVO", codec_b);
        mikro_a_ = std::make_shared<Signalquelle>(std::move(signal));
        ohr_b_ = std::make_shared<Mitschnitt>();
        Innen::aufnahme(a_).setzen(mikro_a_);
        Innen::wiedergabe(b_).setzen(ohr_b_);
        ASSERT_TRUE(warten_bis([&] { return reflektor_.stationen().size() == 2; }));
    }

    // Holds A's key for about one second; returns the source frame at the press.
    std::int64_t eine_sekunde_senden() {
        // The send thread reads the new microphone from its next step on.
        EXPECT_TRUE(warten_bis([&] { return mikro_a_->geliefert() >= 2; }));
        const std::int64_t bei_druck = mikro_a_->geliefert();
        a_.taste(true);
        EXPECT_TRUE(warten_bis([&] { return mikro_a_->geliefert() >= bei_druck + 50; }));
        a_.taste(false);
        return bei_druck;
    }

    ReflektorAttrappe reflektor_;
    // A's clock runs this far ahead of the monotonic one, for the time limit.
    std::atomic<double> verschoben_{0.0};
    Sprechstelle a_{[this] { return monoton_s() + verschoben_.load(); }};
    Sprechstelle b_;
    std::shared_ptr<Signalquelle> mikro_a_;
    std::shared_ptr<Mitschnitt> ohr_b_;
};

TEST_F(SprechstellenPaar, SignsOnInUpperCaseAsDesktopStationWithTheCodecId) {
    a_.verbinden("127.0.0.1", reflektor_.port(), "  dl1abc ", KANAL, "Opus", "default", "default", true);
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
    const auto k = reflektor_.pakete(netz::TYP_LEBEN).front();
    EXPECT_EQ(k.ruf, "DL1ABC");
    EXPECT_EQ(k.art, netz::ART_DESKTOP);
    EXPECT_EQ(k.kanal, KANAL);
    EXPECT_EQ(k.codec, 2);
    EXPECT_TRUE(k.nutzlast.empty());
    EXPECT_TRUE(a_.verbunden());

    const auto z = a_.zustand();
    EXPECT_TRUE(z.verbunden);
    EXPECT_EQ(z.codec, "Opus-24k");
    EXPECT_EQ(z.kanal, KANAL);
    EXPECT_EQ(Innen::dekoder(a_).kopie().size(), 1u);
    EXPECT_EQ(Innen::dekoder(a_).holen(2), Innen::codec(a_));

    const auto knoten = Innen::kn(a_).lesen();
    try {
        verbinden(a_, "ALPHA", "pcm");
        FAIL() << "second verbinden went through";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "schon verbunden");
    }
    EXPECT_EQ(Innen::kn(a_).lesen(), knoten);
    EXPECT_EQ(Innen::codec(a_)->name(), "Opus-24k");
}

struct Fehleingabe {
    const char* name;
    std::string ruf;
    int kanal;
    std::string codec;
    std::string text;
};

const std::string NUR_ASCII = "Rufzeichen nur aus druckbaren ASCII-Zeichen ohne Leerzeichen, Komma und Doppelpunkt ";

class FalscheEingabe : public ::testing::TestWithParam<Fehleingabe> {};

TEST_P(FalscheEingabe, RaisesBeforeAnythingIsOpened) {
    const auto& fall = GetParam();
    ReflektorAttrappe reflektor;
    Sprechstelle s;
    try {
        s.verbinden("127.0.0.1", reflektor.port(), fall.ruf, fall.kanal, fall.codec, "default", "default", true);
        FAIL() << "verbinden went through";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), fall.text);
    }
    EXPECT_FALSE(s.verbunden());
    EXPECT_EQ(Innen::aufnahme(s).lesen(), nullptr);
    EXPECT_EQ(Innen::wiedergabe(s).lesen(), nullptr);
    EXPECT_EQ(s.zustand().codec, "-");
    EXPECT_TRUE(Innen::ohne_faeden(s));
}

INSTANTIATE_TEST_SUITE_P(Sprechstelle, FalscheEingabe,
                         ::testing::Values(Fehleingabe{"ruf_nur_leerraum", "   ", 0, "pcm", "Rufzeichen fehlt"},
                                           Fehleingabe{"ruf_leer", "", 0, "pcm", "Rufzeichen fehlt"},
                                           Fehleingabe{"ruf_zehn_zeichen", "abcdefghij", 0, "pcm",
                                                       "Rufzeichen höchstens 9 Zeichen ('ABCDEFGHIJ' hat 10)"},
                                           Fehleingabe{"ruf_umlaut",
                                                       "dl\xc3\x84\xc3\xb6"
                                                       "1",
                                                       0, "pcm",
                                                       NUR_ASCII + "('DL\xc3\x84\xc3\xb6"
                                                                   "1')"},
                                           Fehleingabe{"ruf_leerzeichen", "dl 1ab", 0, "pcm", NUR_ASCII + "('DL 1AB')"},
                                           Fehleingabe{"ruf_komma", "DL1,AB", 0, "pcm", NUR_ASCII + "('DL1,AB')"},
                                           Fehleingabe{"ruf_doppelpunkt", "DL1:1", 0, "pcm", NUR_ASCII + "('DL1:1')"},
                                           Fehleingabe{"ruf_steuerzeichen", "dl\x1b[2J", 0, "pcm",
                                                       NUR_ASCII + "('DL?[2J')"},
                                           Fehleingabe{"kanal_256", "DL1ABC", 256, "pcm", "Kanal 0 bis 255"},
                                           Fehleingabe{"kanal_minus_1", "DL1ABC", -1, "pcm", "Kanal 0 bis 255"},
                                           Fehleingabe{"codec_gsm", "DL1ABC", 0, "gsm",
                                                       "unbekannter Codec 'gsm' (bekannt: codec2, opus, pcm)"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PiepFall {
    const char* name;
    bool ende_verwerfen;
    bool piep_an;
    const char* erwartet;  // end kind of the expected beep, or nothing
};

class RogerPiep : public SprechstellenPaar, public ::testing::WithParamInterface<PiepFall> {};

TEST_P(RogerPiep, ListenerGetsTheExactFramesThenTheBeepOfTheEndKind) {
    const auto& fall = GetParam();
    beide_verbinden("pcm", "opus");
    if (!fall.piep_an) {
        auto aus = sprechstelle::PIEP_VORGABEN;
        aus.roger_piep = false;
        b_.piep_setzen(aus);
    }
    if (fall.ende_verwerfen) reflektor_.naechstes_ende_verwerfen();

    eine_sekunde_senden();
    ASSERT_TRUE(warten_bis([&] { return ende_gesendet(reflektor_, "ALPHA"); }));
    // A dropped end packet takes the 0 to 2 pieces it carried along.
    auto pakete = sprache_von(reflektor_, "ALPHA");
    if (fall.ende_verwerfen) pakete.pop_back();
    const std::size_t gesendet = stuecke(pakete);
    const std::vector<Bytes> piep =
        fall.erwartet ? sprechstelle::piep_bloecke(fall.erwartet, sprechstelle::PIEP_VORGABEN) : std::vector<Bytes>{};

    // The beep and half a second of silence after the voice.
    ASSERT_TRUE(ohr_b_->warten_bis(
        [&](auto& e) {
            const auto r = nur_daten(e);
            const auto g = zerlegen(r, gesendet, piep.size());
            const auto erst = static_cast<std::size_t>(std::find_if_not(r.begin(), r.end(), still) - r.begin());
            return g.stimme.size() == gesendet && g.piep.size() == piep.size() &&
                   r.size() >= erst + gesendet + piep.size() + 40;
        },
        6000ms));

    const auto g = zerlegen(ohr_b_->rahmen(), gesendet, piep.size());
    ASSERT_GE(gesendet, 48u);
    const std::int64_t erster = als_proben(g.stimme.front())[0] - 1000;
    for (std::size_t i = 0; i < g.stimme.size(); ++i) {
        ASSERT_EQ(g.stimme[i], nummernrahmen(erster + static_cast<std::int64_t>(i))) << "frame " << i;
    }
    EXPECT_EQ(g.piep, piep);
    EXPECT_TRUE(g.danach_still);

    const auto z = b_.zustand();
    EXPECT_EQ(z.verloren, 0u);
    EXPECT_EQ(z.pegel_aus, 0.0);
    EXPECT_EQ(z.hinweis, "");
    EXPECT_EQ(Innen::dekoder(b_).kopie().size(), 2u) << "B decodes PCM16 with a decoder of its own";
}

INSTANTIATE_TEST_SUITE_P(Sprechstelle, RogerPiep,
                         ::testing::Values(PiepFall{"sauber", false, true, "sauber"},
                                           PiepFall{"abriss", true, true, "abriss"},
                                           PiepFall{"aus", false, false, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SprechstellenPaar, OpusArrivesCloseToTheSentSignal) {
    beide_verbinden("opus", "pcm", sprachrahmen);
    const std::int64_t bei_druck = eine_sekunde_senden();
    ASSERT_TRUE(warten_bis([&] { return ende_gesendet(reflektor_, "ALPHA"); }));
    const std::size_t gesendet = stuecke(sprache_von(reflektor_, "ALPHA"));
    const auto piep = sprechstelle::piep_bloecke("sauber", sprechstelle::PIEP_VORGABEN);
    ASSERT_TRUE(ohr_b_->warten_bis(
        [&](auto& e) { return zerlegen(nur_daten(e), gesendet, piep.size()).piep.size() == piep.size(); }, 6000ms));
    const auto g = zerlegen(ohr_b_->rahmen(), gesendet, piep.size());
    EXPECT_GT(aehnlichkeit(g.stimme, bei_druck - 2), 0.9);
    EXPECT_EQ(g.piep, piep);
    EXPECT_EQ(b_.zustand().hinweis, "");
}

TEST_F(SprechstellenPaar, WhileTheKeyIsDownIncomingFramesAreDiscardedWithoutBeep) {
    beide_verbinden("pcm", "pcm");
    b_.taste(true);
    std::size_t groesster_puffer = 0;
    std::atomic<bool> fertig{false};
    std::thread beobachter([&] {
        while (!fertig) {
            groesster_puffer = std::max(groesster_puffer, b_.zustand().puffer);
            std::this_thread::sleep_for(5ms);
        }
    });
    eine_sekunde_senden();
    ASSERT_TRUE(warten_bis([&] { return ende_gesendet(reflektor_, "ALPHA"); }));
    // Long enough for the end of A's transmission to reach B and be reported.
    EXPECT_TRUE(warten_bis([&] { return !b_.zustand().sprecher.has_value(); }));
    // Fifteen frames more on B's speaker: a late beep or voice has had its turn, and the
    // observer as long to see the buffer.
    EXPECT_TRUE(weiter_gespielt(*ohr_b_, 15));
    fertig = true;
    beobachter.join();
    b_.taste(false);
    // And as many after the key is up: nothing held back comes out now.
    ASSERT_TRUE(weiter_gespielt(*ohr_b_, 15));

    const auto gehoert = ohr_b_->rahmen();
    EXPECT_GT(gehoert.size(), 60u);
    EXPECT_TRUE(std::all_of(gehoert.begin(), gehoert.end(), still));
    // Played out and dropped, not held: the backlog is cut when a frame is taken, so between two
    // takes on a loaded machine up to two more packets may wait, never a second's worth.
    EXPECT_LE(groesster_puffer, netz::PUFFER_GRENZE_RAHMEN);
}

TEST_F(SprechstellenPaar, IncomingVoiceCutsABeepButTheKeyDoesNot) {
    beide_verbinden("pcm", "pcm");
    auto senden = [&](std::uint32_t strom, int folge, int flags, std::int64_t erster, int anzahl) {
        netz::Bytes nutzlast;
        for (int i = 0; i < anzahl; ++i) {
            auto r = nummernrahmen(erster + i);
            nutzlast.insert(nutzlast.end(), r.begin(), r.end());
        }
        reflektor_.an_kanal_senden(
            KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 0, flags, anzahl, strom, folge, "XRAY", nutzlast));
    };
    const auto abriss = sprechstelle::piep_bloecke("abriss", sprechstelle::PIEP_VORGABEN);
    const auto sauber = sprechstelle::piep_bloecke("sauber", sprechstelle::PIEP_VORGABEN);
    auto erster_piep = [&](const std::vector<Bytes>& piep) {
        return ohr_b_->warten_bis([&](auto& e) { return !e.empty() && e.back().daten == piep.front(); }, 3000ms);
    };

    // Six frames without an end: they break off into the low double beep, which the next
    // transmission cuts short.
    senden(1, 0, netz::FLAG_ANFANG, 0, 3);
    senden(1, 1, 0, 3, 3);
    ASSERT_TRUE(erster_piep(abriss));
    senden(2, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE, 100, 2);
    ASSERT_TRUE(erster_piep(sauber));

    // The clean beep has begun when the key goes down: it plays to its end all the same.
    b_.taste(true);
    const bool piep_zu_ende = ohr_b_->warten_bis(
        [&](auto& e) {
            std::vector<Bytes> laut;
            for (auto& x : e) {
                if (!still(x.daten)) laut.push_back(x.daten);
            }
            return laut.size() >= sauber.size() && std::equal(sauber.begin(), sauber.end(), laut.end() - sauber.size());
        },
        3000ms);
    b_.taste(false);
    ASSERT_TRUE(piep_zu_ende) << "the key cut the beep";

    std::vector<Bytes> laut;
    for (auto& r : ohr_b_->rahmen()) {
        if (!still(r)) laut.push_back(r);
    }
    std::vector<Bytes> erwartet;
    for (std::int64_t k = 0; k < 6; ++k) erwartet.push_back(nummernrahmen(k));
    std::size_t abriss_gespielt = 0;
    for (std::size_t i = 6; i < laut.size() && laut[i] != nummernrahmen(100); ++i) {
        EXPECT_EQ(laut[i], abriss[abriss_gespielt]);
        ++abriss_gespielt;
    }
    EXPECT_GE(abriss_gespielt, 1u);
    EXPECT_LT(abriss_gespielt, 6u) << "the broken-off beep was cut";
    erwartet.insert(erwartet.end(), laut.begin() + 6, laut.begin() + 6 + static_cast<std::ptrdiff_t>(abriss_gespielt));
    erwartet.push_back(nummernrahmen(100));
    erwartet.push_back(nummernrahmen(101));
    erwartet.insert(erwartet.end(), sauber.begin(), sauber.end());
    EXPECT_EQ(laut, erwartet);
}

TEST_F(SprechstellenPaar, BusyNoticeEndsTheTransmissionAndTheNextPressTriesAgain) {
    beide_verbinden("pcm", "pcm");
    a_.taste(true);
    ASSERT_TRUE(warten_bis([&] { return !sprache_von(reflektor_, "ALPHA").empty(); }));
    const auto erster_strom = sprache_von(reflektor_, "ALPHA").front().strom_id;

    reflektor_.besetzt_senden(KANAL);
    ASSERT_TRUE(warten_bis([&] { return !a_.zustand().sende; }));
    EXPECT_EQ(a_.zustand().hinweis, "besetzt -- ein anderer hat den Kanal");
    ASSERT_TRUE(warten_bis([&] { return ende_gesendet(reflektor_, "ALPHA"); }));

    reflektor_.vergessen();
    a_.taste(true);
    EXPECT_EQ(a_.zustand().hinweis, "") << "a press clears the notice";
    ASSERT_TRUE(warten_bis([&] { return sprache_von(reflektor_, "ALPHA").size() >= 3; }));
    EXPECT_TRUE(a_.zustand().sende);
    EXPECT_NE(sprache_von(reflektor_, "ALPHA").front().strom_id, erster_strom);

    reflektor_.besetzt_senden(KANAL);
    ASSERT_TRUE(warten_bis([&] { return !a_.zustand().sende; }));
}

TEST_F(SprechstellenPaar, TimeLimitEndsTheTransmissionAfterTenMinutes) {
    beide_verbinden("pcm", "pcm");
    a_.taste(true);
    ASSERT_TRUE(warten_bis([&] { return !sprache_von(reflektor_, "ALPHA").empty(); }));

    verschoben_ = 599.0;
    const auto z = a_.zustand();
    EXPECT_TRUE(z.sende);
    EXPECT_NEAR(z.sendedauer, 599.0, 2.0);
    // The send thread checks the limit with every frame it reads: three more frames at 599 s.
    const auto gelesen = mikro_a_->geliefert();
    ASSERT_TRUE(warten_bis([&] { return mikro_a_->geliefert() >= gelesen + 3; }));
    EXPECT_TRUE(a_.zustand().sende);

    verschoben_ = 601.0;
    ASSERT_TRUE(warten_bis([&] { return !a_.zustand().sende; }));
    EXPECT_EQ(a_.zustand().hinweis, "Sendezeit von 10 min abgelaufen");
    EXPECT_EQ(a_.zustand().sendedauer, 0.0);
    EXPECT_TRUE(warten_bis([&] { return ende_gesendet(reflektor_, "ALPHA"); }));
}

// Encodes like PCM16 but fails once, on the first frame it is given.
class EinmalKaputt final : public stimme::Codec {
public:
    std::uint8_t kennung() const override { return echt_.kennung(); }
    const std::string& name() const override { return echt_.name(); }
    std::size_t nutzlast() const override { return echt_.nutzlast(); }
    stimme::Bytes kodieren(std::span<const std::int16_t> pcm) override {
        if (!kaputt_gewesen.exchange(true)) throw std::runtime_error("Testfehler");
        return echt_.kodieren(pcm);
    }
    stimme::Rahmen dekodieren(std::optional<std::span<const std::uint8_t>> roh) override {
        return echt_.dekodieren(roh);
    }
    std::atomic<bool> kaputt_gewesen{false};

private:
    stimme::Pcm16 echt_;
};

TEST_F(SprechstellenPaar, EncodingFailureStopsWithoutEndPacketAndTheNextPressIsANewStream) {
    beide_verbinden("pcm", "pcm");
    auto kaputt = std::make_shared<EinmalKaputt>();
    {
        std::lock_guard<std::mutex> lk(Innen::schloss(a_));
        Innen::codec(a_) = kaputt;
    }
    a_.taste(true);
    ASSERT_TRUE(warten_bis([&] { return !a_.zustand().sende; }));
    EXPECT_EQ(a_.zustand().hinweis, "Kodieren gescheitert: Testfehler");

    a_.taste(true);
    ASSERT_TRUE(warten_bis([&] { return !sprache_von(reflektor_, "ALPHA").empty(); }));
    a_.taste(false);
    ASSERT_TRUE(warten_bis([&] { return ende_gesendet(reflektor_, "ALPHA"); }));
    // No end packet, no voice of the failed one: whatever it had sent would have come before
    // the second transmission's opening packet, and as a stream of its own.
    const auto sprache = sprache_von(reflektor_, "ALPHA");
    EXPECT_NE(sprache.front().flags & netz::FLAG_ANFANG, 0) << "no end packet, no voice";
    std::set<std::uint32_t> stroeme;
    for (auto& k : sprache) stroeme.insert(k.strom_id);
    EXPECT_EQ(stroeme.size(), 1u);
    // B sees the second transmission only; the first one never left A.
    ASSERT_TRUE(ohr_b_->warten_bis(
        [](auto& e) { return std::any_of(e.begin(), e.end(), [](auto& x) { return !still(x.daten); }); }, 3000ms));
}

TEST_F(SprechstellenPaar, ChannelChangeWhileTransmittingSendsTheEndPacketFirst) {
    beide_verbinden("pcm", "pcm");
    a_.taste(true);
    ASSERT_TRUE(warten_bis([&] { return !sprache_von(reflektor_, "ALPHA").empty(); }));
    a_.kanal_setzen(9);
    EXPECT_FALSE(a_.zustand().sende);
    EXPECT_EQ(a_.zustand().kanal, 9);

    ASSERT_TRUE(warten_bis([&] {
        auto alle = reflektor_.empfangen();
        return std::any_of(alle.begin(), alle.end(),
                           [](auto& d) { return d.kopf && d.kopf->typ == netz::TYP_LEBEN && d.kopf->kanal == 9; });
    }));
    std::optional<std::size_t> ende_bei, leben_bei;
    const auto alle = reflektor_.empfangen();
    for (std::size_t i = 0; i < alle.size(); ++i) {
        const auto& k = alle[i].kopf;
        if (!k || k->ruf != "ALPHA") continue;
        if (k->typ == netz::TYP_SPRACHE && (k->flags & netz::FLAG_ENDE) && k->kanal == KANAL) ende_bei = i;
        if (k->typ == netz::TYP_LEBEN && k->kanal == 9 && !leben_bei) leben_bei = i;
    }
    ASSERT_TRUE(ende_bei && leben_bei);
    EXPECT_LT(*ende_bei, *leben_bei);

    reflektor_.vergessen();
    a_.kanal_setzen(9);
    // A keepalive on a change goes out at once from this thread: the voice of a later press
    // comes after anything it might have sent.
    a_.taste(true);
    ASSERT_TRUE(warten_bis([&] { return !sprache_von(reflektor_, "ALPHA").empty(); }));
    for (const auto& d : reflektor_.empfangen()) {
        if (!d.kopf || d.kopf->ruf != "ALPHA") continue;
        if (d.kopf->typ == netz::TYP_SPRACHE) break;
        EXPECT_NE(d.kopf->typ, netz::TYP_LEBEN) << "same channel: nothing is sent";
    }
}

// The holder takes a text and clears it in one step; the snapshot shows it until then.
TEST(Sprechstelle, NoticeAndAudioFailureAreTakenOnce) {
    Sprechstelle s;
    Innen::hinweis(s).setzen("besetzt -- ein anderer hat den Kanal");
    Innen::tonfehler(s).setzen("Aufnahme abgebrochen: weg");
    EXPECT_EQ(s.zustand().hinweis, "besetzt -- ein anderer hat den Kanal");
    EXPECT_EQ(s.hinweis_abholen(), "besetzt -- ein anderer hat den Kanal");
    EXPECT_EQ(s.hinweis_abholen(), "");
    EXPECT_EQ(s.zustand().hinweis, "");
    EXPECT_EQ(s.zustand().tonfehler, "Aufnahme abgebrochen: weg");
    EXPECT_EQ(s.tonfehler_abholen(), "Aufnahme abgebrochen: weg");
    EXPECT_EQ(s.tonfehler_abholen(), "");
    EXPECT_EQ(s.zustand().tonfehler, "");
}

TEST(Sprechstelle, ChannelAndCodecWhileDisconnected) {
    Sprechstelle s;
    EXPECT_THROW(s.kanal_setzen(256), std::invalid_argument);
    s.kanal_setzen(5);
    EXPECT_EQ(s.zustand().kanal, 0);
    EXPECT_EQ(s.zustand().codec, "-");
    EXPECT_THROW(s.codec_wechseln("gsm"), std::invalid_argument);
    EXPECT_EQ(s.zustand().codec, "-");
    s.codec_wechseln(" PCM ");
    EXPECT_EQ(s.zustand().codec, "PCM16");
    s.taste(true);
    EXPECT_FALSE(s.zustand().sende);
    s.trennen();
    s.trennen();
    EXPECT_FALSE(s.verbunden());
}

TEST_F(SprechstellenPaar, CodecChangeWhileTransmittingEndsItAndTheOldCodecStillDecodes) {
    beide_verbinden("opus", "opus", sprachrahmen);
    const auto alter_dekoder = Innen::dekoder(b_).holen(2);
    b_.taste(true);
    ASSERT_TRUE(warten_bis([&] { return !sprache_von(reflektor_, "BRAVO").empty(); }));
    b_.codec_wechseln("pcm");
    EXPECT_FALSE(b_.zustand().sende);
    ASSERT_TRUE(warten_bis([&] { return ende_gesendet(reflektor_, "BRAVO"); }));
    for (auto& k : sprache_von(reflektor_, "BRAVO")) EXPECT_EQ(k.codec, 2) << "the transmission ends in its codec";
    EXPECT_EQ(b_.zustand().codec, "PCM16");
    EXPECT_EQ(Innen::dekoder(b_).holen(2), alter_dekoder);
    EXPECT_EQ(Innen::dekoder(b_).holen(0), Innen::codec(b_));

    b_.codec_wechseln("opus");
    EXPECT_NE(Innen::codec(b_), alter_dekoder) << "a new sending object";
    EXPECT_EQ(Innen::dekoder(b_).holen(2), alter_dekoder) << "the decoder keeps its state";

    ohr_b_->leeren();
    const std::int64_t bei_druck = eine_sekunde_senden();
    ASSERT_TRUE(warten_bis([&] { return ende_gesendet(reflektor_, "ALPHA"); }));
    const std::size_t gesendet = stuecke(sprache_von(reflektor_, "ALPHA"));
    ASSERT_TRUE(
        ohr_b_->warten_bis([&](auto& e) { return zerlegen(nur_daten(e), gesendet, 6).piep.size() == 6; }, 6000ms));
    EXPECT_GT(aehnlichkeit(zerlegen(ohr_b_->rahmen(), gesendet, 6).stimme, bei_druck - 2), 0.9);
}

TEST_F(SprechstellenPaar, ParticipantsAndUnknownCodecInTheSnapshot) {
    beide_verbinden("pcm", "pcm");
    reflektor_.liste_senden(KANAL, "ALPHA:1,CHARLIE,DELTA:7");
    ASSERT_TRUE(warten_bis([&] { return b_.zustand().teilnehmer.size() == 3; }));
    using Paar = std::pair<std::string, std::string>;
    EXPECT_EQ(b_.zustand().teilnehmer,
              (std::vector<Paar>{{"ALPHA", "Desktop"}, {"CHARLIE", "Repeater"}, {"DELTA", "?7"}}));

    // Three pieces of a codec that does not exist: too few to play, so the speaker stays set.
    const netz::Bytes acht(24, 0x55);
    reflektor_.an_kanal_senden(KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 7, netz::FLAG_ANFANG, 3, 4711, 0, "XRAY",
                                                   acht, netz::TTL_VORGABE, 8, netz::ART_HANDY));
    ASSERT_TRUE(warten_bis([&] { return b_.zustand().sprecher == "XRAY"; }));
    EXPECT_EQ(b_.zustand().empfang_codec, "unbekannt(7)");
    reflektor_.an_kanal_senden(KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 7, netz::FLAG_ENDE, 3, 4711, 1, "XRAY",
                                                   acht, netz::TTL_VORGABE, 8, netz::ART_HANDY));
    ASSERT_TRUE(warten_bis([&] { return !b_.zustand().hinweis.empty(); }));
    EXPECT_EQ(b_.zustand().hinweis, "Dekodieren gescheitert: unbekannter Codec 7");
    EXPECT_EQ(b_.zustand().pegel_aus, 0.0);
    ASSERT_TRUE(warten_bis([&] { return !b_.zustand().sprecher.has_value(); }));
    EXPECT_EQ(b_.zustand().empfang_codec, "");
}

// Callsigns and list names come from any station on the channel: the snapshot and the end
// reports carry them without a control character, so no view has to clean them itself.
TEST_F(SprechstellenPaar, NetworkTextReachesTheSnapshotWithoutControlCharacters) {
    beide_verbinden("pcm", "pcm");
    reflektor_.liste_senden(KANAL, "\x1b[2JDL1:1,X\nY:2");
    ASSERT_TRUE(warten_bis([&] { return b_.zustand().teilnehmer.size() == 2; }));
    using Paar = std::pair<std::string, std::string>;
    EXPECT_EQ(b_.zustand().teilnehmer, (std::vector<Paar>{{"?[2JDL1", "Desktop"}, {"X?Y", "Handy"}}));

    const std::string ruf = "A\rB\x1b[7m";
    const netz::Bytes drei(3 * 320, 0);
    reflektor_.an_kanal_senden(KANAL,
                               netz::packen(netz::TYP_SPRACHE, KANAL, 0, netz::FLAG_ANFANG, 3, 77, 0, ruf, drei));
    ASSERT_TRUE(warten_bis([&] { return b_.zustand().sprecher.has_value(); }));
    EXPECT_EQ(b_.zustand().sprecher, "A?B?[7m");
    reflektor_.an_kanal_senden(KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 0, netz::FLAG_ENDE, 0, 77, 1, ruf));
    std::vector<sprechstelle::Empfangsende> enden;
    ASSERT_TRUE(warten_bis([&] {
        enden = b_.enden_abholen();
        return !enden.empty();
    }));
    EXPECT_EQ(enden[0].ruf, "A?B?[7m");
}

TEST_F(SprechstellenPaar, EndedTransmissionsAreToldOnceWithSpeakerCodecAndLength) {
    beide_verbinden("pcm", "pcm");
    eine_sekunde_senden();
    std::vector<sprechstelle::Empfangsende> enden;
    ASSERT_TRUE(warten_bis([&] {
        enden = b_.enden_abholen();
        return !enden.empty();
    }));
    ASSERT_EQ(enden.size(), 1u);
    EXPECT_EQ(enden[0].ruf, "ALPHA");
    EXPECT_EQ(enden[0].codec, "PCM16");
    EXPECT_EQ(enden[0].art, "sauber");
    // About fifty frames of 20 ms went out while the key was held.
    EXPECT_GE(enden[0].dauer_s, 0.9);
    EXPECT_LE(enden[0].dauer_s, 1.5);
    EXPECT_TRUE(b_.enden_abholen().empty());
    EXPECT_TRUE(a_.enden_abholen().empty()) << "the sender hears nothing of its own";
}

TEST_F(SprechstellenPaar, DisconnectWhileTransmittingSendsTheEndPacketAndKeepsTheCodecName) {
    beide_verbinden("pcm", "pcm");
    a_.taste(true);
    ASSERT_TRUE(warten_bis([&] { return !sprache_von(reflektor_, "ALPHA").empty(); }));
    Innen::hinweis(a_).setzen("alt");
    a_.trennen();
    EXPECT_TRUE(ende_gesendet(reflektor_, "ALPHA"));
    const auto z = a_.zustand();
    EXPECT_FALSE(z.verbunden);
    EXPECT_FALSE(z.sende);
    EXPECT_EQ(z.codec, "PCM16");
    EXPECT_EQ(z.hinweis, "alt");
    EXPECT_EQ(z.tonfehler, "");
    EXPECT_TRUE(Innen::dekoder(a_).kopie().empty());
    EXPECT_EQ(Innen::aufnahme(a_).lesen(), nullptr);
    EXPECT_TRUE(Innen::ohne_faeden(a_));
    EXPECT_TRUE(mikro_a_->geliefert() > 0);
}

// The send thread drains the microphone completely when it starts, without counting that, and
// down to three frames after every frame it reads; the input level is that of the frames read.
TEST(Sprechstelle, MicrophoneIsDrainedAfterEveryFrameAndCountsOnlyWhileRunning) {
    ReflektorAttrappe reflektor;
    // 12 frames wait at the start; 5 arrive with each of the 10 frames read.
    auto mikro = std::make_shared<StauMikrofon>(12, 5, 10);
    Sprechstelle s(monoton_s, {.mikrofon = [&](const std::string&, bool) { return mikro; },
                               .lautsprecher = [](const std::string&,
                                                  bool) { return std::make_shared<sprechstelle::TonAttrappe>(); }});
    s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", KANAL, "pcm", "default", "default", true);
    ASSERT_TRUE(mikro->warten_bis_ausgelesen(3000ms));

    // Nothing waits at the first read, at most three frames at every later one.
    const auto stau = mikro->stau_beim_lesen();
    ASSERT_EQ(stau.size(), 11u);
    EXPECT_EQ(stau, (std::vector<int>{0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
    const auto z = s.zustand();
    // Not the 12 of the start: 1 after the first frame (0 + 5 - 1 = 4 waiting), 4 after each of
    // the other nine (3 + 5 - 1 = 7 waiting).
    EXPECT_EQ(z.verworfen, 37u);
    // The tenth frame: 10000 in every sample, 10000 / 32767 of full scale.
    EXPECT_NEAR(z.pegel_ein, 30.5185, 1e-4);
    s.trennen();
}

// A microphone stuck in its read until the test lets it go, whatever schliessen says. It notes
// the kernel's id of the thread stuck in it, so the test can see that thread end.
class HaengendesMikrofon final : public sprechstelle::Tonquelle {
public:
    const std::string& geraet() const override { return name_; }
    std::optional<Bytes> rahmen() override {
        std::unique_lock<std::mutex> lk(m_);
        leser_ = ::gettid();
        haengt_ = true;
        wecker_.notify_all();
        wecker_.wait(lk, [&] { return los_; });
        return sprechstelle::STILLE;
    }
    int stau() override { return 0; }
    std::string grund() override { return "haengt"; }
    void schliessen() override {}

    bool warten_bis_es_haengt() {
        std::unique_lock<std::mutex> lk(m_);
        return wecker_.wait_for(lk, 3s, [&] { return haengt_; });
    }
    void loslassen() {
        std::lock_guard<std::mutex> lk(m_);
        los_ = true;
        wecker_.notify_all();
    }
    // Waits until the thread that was stuck has ended, at most `frist`.
    bool warten_bis_der_leser_endet(std::chrono::milliseconds frist) {
        const auto pfad = std::filesystem::path("/proc/self/task") / std::to_string(leser());
        return warten_bis([&] { return !std::filesystem::exists(pfad); }, frist);
    }

private:
    pid_t leser() {
        std::lock_guard<std::mutex> lk(m_);
        return leser_;
    }

    std::string name_ = "haengt";
    std::mutex m_;
    std::condition_variable wecker_;
    bool haengt_ = false;
    bool los_ = false;
    pid_t leser_ = 0;
};

// Lets the microphone go however the test ends, so no thread stays stuck in it.
struct Loslassen {
    std::shared_ptr<HaengendesMikrofon> mikro;
    ~Loslassen() { mikro->loslassen(); }
};

TEST_F(SprechstellenPaar, AThreadLeftBehindByDisconnectNeverTouchesTheNextConnection) {
    verbinden(a_, "ALPHA", "pcm");
    auto haengt = std::make_shared<HaengendesMikrofon>();
    const Loslassen immer{haengt};
    Innen::aufnahme(a_).setzen(haengt);
    ASSERT_TRUE(haengt->warten_bis_es_haengt());
    // The old node has heard the channel busy when its thread is left behind.
    ASSERT_TRUE(warten_bis([&] { return reflektor_.stationen().size() == 1; }));
    reflektor_.besetzt_senden(KANAL);
    ASSERT_TRUE(warten_bis([&] { return Innen::kn(a_).lesen()->besetzt(); }));

    const auto vorher = std::chrono::steady_clock::now();
    a_.trennen();
    const auto gewartet = std::chrono::steady_clock::now() - vorher;
    EXPECT_GE(gewartet, 1400ms);
    EXPECT_LT(gewartet, 2500ms);
    EXPECT_FALSE(a_.verbunden());

    verbinden(a_, "ALPHA", "pcm");
    auto neu = std::make_shared<Signalquelle>(nummernrahmen);
    Innen::aufnahme(a_).setzen(neu);
    ASSERT_TRUE(warten_bis([&] { return neu->geliefert() >= 2; }));
    a_.taste(true);
    haengt->loslassen();

    // One reader only: the old send thread ends instead of reading the new microphone too,
    // and its last frame neither ends nor feeds the new transmission.
    ASSERT_TRUE(haengt->warten_bis_der_leser_endet(3000ms)) << "the old send thread is still there";
    EXPECT_EQ(neu->leser(), 1u);
    EXPECT_TRUE(a_.zustand().sende);
    EXPECT_EQ(a_.zustand().hinweis, "");
    a_.taste(false);
    EXPECT_EQ(a_.zustand().tonfehler, "");
    a_.trennen();
    EXPECT_EQ(a_.zustand().tonfehler, "");
}

bool lebt(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

TEST(SprechstelleAlsa, SpeakerThatFailsClosesTheMicrophoneAgain) {
    hilfen::AlsaAttrappe alsa;
    ReflektorAttrappe reflektor;
    alsa.pid_mitschreiben(Werkzeug::arecord);
    alsa.fehler(Werkzeug::aplay, "kein Gerät da");
    Sprechstelle s;
    try {
        s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", 0, "pcm");
        FAIL() << "verbinden went through";
    } catch (const sprechstelle::Tonfehler& e) {
        EXPECT_EQ(std::string(e.what()), "Wiedergabe auf 'default': kein Gerät da");
    }
    EXPECT_FALSE(s.verbunden());
    EXPECT_EQ(Innen::aufnahme(s).lesen(), nullptr);
    EXPECT_FALSE(lebt(alsa.pid(Werkzeug::arecord)));
    EXPECT_TRUE(reflektor.empfangen().empty()) << "no node was created";

    ::unsetenv("TOLVEN_APLAY_FEHLER");
    s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", 0, "pcm");
    EXPECT_TRUE(s.verbunden());
    EXPECT_TRUE(lebt(alsa.pid(Werkzeug::arecord)));
    s.trennen();
}

TEST(SprechstelleAlsa, RecorderThatDiesIsReportedAndDisconnectEndsEverything) {
    hilfen::AlsaAttrappe alsa;
    ReflektorAttrappe reflektor;
    alsa.pid_mitschreiben(Werkzeug::aplay);
    alsa.mitschnitt_datei();
    alsa.sterben_nach(Werkzeug::arecord, 40, "Gerät ausgesteckt");
    Sprechstelle s;
    s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", 0, "pcm");
    ASSERT_TRUE(warten_bis([&] { return !s.zustand().tonfehler.empty(); }));
    EXPECT_EQ(s.zustand().tonfehler, "Aufnahme abgebrochen: Gerät ausgesteckt");
    EXPECT_TRUE(s.verbunden());
    const pid_t wiedergabe = alsa.pid(Werkzeug::aplay);
    // Five more frames taken by aplay at its 20 ms pace: the receive thread keeps playing.
    const std::size_t bisher = alsa.mitschnitt().size();
    EXPECT_TRUE(warten_bis([&] { return alsa.mitschnitt().size() >= bisher + 5 * sprechstelle::RAHMEN_BYTE; }));
    EXPECT_TRUE(lebt(wiedergabe)) << "the receive thread keeps playing";

    s.trennen();
    EXPECT_FALSE(s.verbunden());
    EXPECT_FALSE(lebt(wiedergabe));
    EXPECT_EQ(s.zustand().tonfehler, "Aufnahme abgebrochen: Gerät ausgesteckt");
}

std::size_t eintraege(const std::filesystem::path& ordner) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(ordner), std::filesystem::directory_iterator()));
}

std::size_t kinder() {
    std::size_t n = 0;
    const std::string ich = std::to_string(::getpid());
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string zeile;
        if (!std::getline(stat, zeile)) continue;
        // pid (name) state ppid ...; the name may hold blanks, so read after the last ')'.
        const auto zu = zeile.rfind(')');
        if (zu == std::string::npos) continue;
        std::istringstream rest(zeile.substr(zu + 1));
        std::string zustand, eltern;
        rest >> zustand >> eltern;
        if (eltern == ich) ++n;
    }
    return n;
}

TEST(SprechstelleAlsa, FiftyConnectionsLeaveNoProcessThreadOrDescriptorBehind) {
    hilfen::AlsaAttrappe alsa;
    ReflektorAttrappe reflektor;
    Sprechstelle s;
    s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", 0, "opus");
    s.trennen();
    const auto fds = eintraege("/proc/self/fd");
    const auto faeden = eintraege("/proc/self/task");
    ASSERT_EQ(kinder(), 0u);

    for (int i = 0; i < 50; ++i) {
        s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", i % 256, i % 2 ? "opus" : "pcm");
        ASSERT_TRUE(s.verbunden());
        if (i % 5 == 0) {
            s.taste(true);
            std::this_thread::sleep_for(70ms);
        }
        s.trennen();
    }
    EXPECT_EQ(kinder(), 0u);
    EXPECT_EQ(eintraege("/proc/self/fd"), fds);
    EXPECT_EQ(eintraege("/proc/self/task"), faeden);
    EXPECT_TRUE(ende_gesendet(reflektor, "DL1ABC"));
}

}  // namespace
}  // namespace tolven::pruefung
