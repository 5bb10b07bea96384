// The repeater program end to end: FIFOs for its radio, the loopback reflector for its net.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <set>

#include "dsp/kette.hpp"
#include "hilfen/warten.hpp"
#include "netz/paket.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "relais/funksignal.hpp"
#include "relais/strecke.hpp"
#include "signal/tonanteil.hpp"

namespace tolven::relais::pruefung {
namespace {

using namespace std::chrono_literals;
using hilfen::ReflektorAttrappe;

// The program is started on this channel, and the mock reflector sends to it.
constexpr int KANAL = 5;

// These arguments run the program on the two FIFOs of the Strecke against the mock reflector, with
// PCM codec and the lowercase callsign db0tst. The quiet-output test replaces the value after
// --kennung-min.
std::vector<std::string> argumente(const Strecke& s, const ReflektorAttrappe& r, std::vector<std::string> mehr = {}) {
    std::vector<std::string> a{"--iq-ein", s.ein(),     "--iq-aus",      s.aus(),
                               "--server", "127.0.0.1", "--port",        std::to_string(r.port()),
                               "--ruf",    "db0tst",    "--kanal",       std::to_string(KANAL),
                               "--codec",  "pcm",       "--kennung-min", "0"};
    a.insert(a.end(), mehr.begin(), mehr.end());
    return a;
}

TEST(RelaisProgramm, LocalOverReachesTheNetAsOneTransmissionAndIsRepeated) {
    ReflektorAttrappe reflektor;
    Strecke strecke;
    Sender sender = lokaler_durchgang();
    const auto& iq = sender.iq();
    // lokaler_durchgang gives 25 + 100 + 40 = 165 frames.
    const std::size_t rahmen_zahl = iq.size() / RAHMEN_IQ;
    Programm p(argumente(strecke, reflektor));
    // Written in pieces that cut samples apart: nothing of them may be lost.
    strecke.starten(
        [&](std::size_t r, std::vector<Iq>& rahmen) {
            if (r >= rahmen_zahl) return false;
            std::copy_n(iq.begin() + static_cast<std::ptrdiff_t>(r * RAHMEN_IQ), RAHMEN_IQ, rahmen.begin());
            return true;
        },
        4099);
    // The sign-on line echoes the callsign as given on the command line, while the packets carry
    // it in capitals.
    EXPECT_EQ(p.zeile(), "angemeldet als db0tst auf Kanal 5 bei 127.0.0.1:" + std::to_string(reflektor.port()) +
                             " -- Strg-C beendet");
    // The end of the input ends the program, which has sent exactly as many samples as it read.
    EXPECT_EQ(p.ende(), 0) << p.fehlerausgabe();
    const auto gesendet = strecke.gesendet();
    EXPECT_EQ(gesendet.size(), iq.size());

    const auto sprache = reflektor.pakete(netz::TYP_SPRACHE);
    ASSERT_FALSE(sprache.empty());
    std::set<std::uint32_t> stroeme;
    std::size_t stuecke = 0;
    for (const auto& k : sprache) {
        stroeme.insert(k.strom_id);
        EXPECT_EQ(k.ruf, "DB0TST");
        EXPECT_EQ(k.art, netz::ART_REPEATER);
        EXPECT_EQ(k.kanal, KANAL);
        EXPECT_EQ(k.codec, 0);
        stuecke += k.anzahl;
    }
    EXPECT_EQ(stroeme.size(), 1u) << "one transmission";
    EXPECT_TRUE(sprache.front().flags & netz::FLAG_ANFANG);
    EXPECT_TRUE(sprache.back().flags & netz::FLAG_ENDE);
    // From the squelch opening 40 ms in to its close 200 ms after the carrier: about 2.2 s.
    EXPECT_GE(stuecke, 105u);
    // The comment above gives 40 ms + 2 s + 200 ms = 2.24 s, which is 112 pieces of 20 ms, the
    // upper bound.
    EXPECT_LE(stuecke, 112u);

    // The repeat: carrier on from the squelch opening to the end of the courtesy beep, zeros
    // before and after.
    Empfang e(gesendet);
    const auto sendungen = e.sendungen();
    ASSERT_EQ(sendungen.size(), 1u);
    // The speech starts at input frame 25, and the test expects the carrier from frame 26.
    EXPECT_EQ(sendungen[0].first, 26u);
    EXPECT_EQ(sendungen[0].second, 26u + 108 + 6);
    const auto quelle = sprache_nf(100);
    // Output frame 40 lies 40 − 25 = 15 frames into the speech, hence the source offset 15 ×
    // RAHMEN_NF below.
    const auto wieder = e.ausgabe(40, 60);
    // The two receive chains (the repeater's and this test's) delay by a fraction of a millisecond.
    double fehler = 1e300, leistung = 0;
    // The search tries lags of 0 to 199 samples and keeps the smallest squared error with its
    // source power. The test needs an error under 5 % of that power.
    for (std::size_t lag = 0; lag < 200; ++lag) {
        double f = 0, l = 0;
        for (std::size_t i = 0; i + lag < wieder.size(); ++i) {
            const double soll = quelle[15 * stimme::RAHMEN_NF + i];
            f += (wieder[i + lag] - soll) * (wieder[i + lag] - soll);
            l += soll * soll;
        }
        if (f < fehler) fehler = f, leistung = l;
    }
    EXPECT_LT(fehler / leistung, 0.05) << "the voice on the air within the same frame";
}

TEST(RelaisProgramm, StationTransmissionIsAiredWithRogerBeepAndSigtermEndsCleanly) {
    ReflektorAttrappe reflektor;
    Strecke strecke;
    Programm p(argumente(strecke, reflektor));
    // Each call builds a new Sender with seed 3, so every frame is the same carrier-free noise.
    // The input never ends, and SIGTERM stops the program.
    strecke.starten([&](std::size_t, std::vector<Iq>& rahmen) {
        Sender s(0.05, 3);
        s.rauschen(1);
        std::copy(s.iq().begin(), s.iq().end(), rahmen.begin());
        return true;
    });
    ASSERT_TRUE(p.zeile());
    // The program has signed on once the mock reflector lists a station.
    ASSERT_TRUE(hilfen::warten_bis([&] { return !reflektor.stationen().empty(); }));
    // Some carrier-free frames first, so that "off before" is seen.
    ASSERT_TRUE(hilfen::warten_bis([&] { return strecke.geschrieben() > 20; }));

    // One second of a 700 Hz tone from a station, in PCM16 packets every 60 ms, then the end.
    const std::size_t beginn = strecke.geschrieben();
    // 17 packets of 480 samples at 8 kHz make 60 ms each and 1.02 s in all. The phase carries on
    // across packets through folge × 480, and each sample goes out as two little-endian bytes.
    for (int folge = 0; folge < 17; ++folge) {
        netz::Bytes drei;
        for (int i = 0; i < 480; ++i) {
            const auto v =
                static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 700.0 * (folge * 480 + i) / 8000.0));
            drei.push_back(static_cast<std::uint8_t>(v & 0xFF));
            drei.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
        reflektor.an_kanal_senden(KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 0, folge == 0 ? netz::FLAG_ANFANG : 0,
                                                      3, 4711, folge, "OE3XYZ", drei));
        std::this_thread::sleep_for(60ms);
    }
    // The end packet continues the sequence at 17 and holds no pieces.
    reflektor.an_kanal_senden(KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 0, netz::FLAG_ENDE, 0, 4711, 17, "OE3XYZ"));
    // This gives the playback and the beep time to finish before SIGTERM.
    std::this_thread::sleep_for(800ms);
    p.signal(SIGTERM);
    EXPECT_EQ(p.ende(), 0) << p.fehlerausgabe();
    EXPECT_NE(p.rest_ausgabe().find("\nEnde\n"), std::string::npos);
    const auto gesendet = strecke.gesendet();
    ASSERT_GE(gesendet.size(), (beginn + 60) * RAHMEN_IQ);

    Empfang e(gesendet);
    const auto sendungen = e.sendungen();
    ASSERT_EQ(sendungen.size(), 1u) << "the carrier is off before and after";
    const auto [von, bis] = sendungen[0];
    EXPECT_GT(von, beginn);
    // 51 frames of voice, the converter's last block and 6 of beep; the node reports the end at
    // its next end check, up to 200 ms after the buffer ran dry, the carrier on meanwhile.
    EXPECT_GE(bis - von, 51u + 1 + 6);
    EXPECT_LE(bis - von, 51u + 1 + 6 + 11);
    // The tone's amplitude of 12000 as a fraction of full scale, times HUB_HZ, is the deviation
    // expected on the air.
    const double hub = 12000.0 / stimme::VOLLAUSSCHLAG * dsp::HUB_HZ;
    EXPECT_NEAR(hilfen::tonanteil(e.ausgabe(von + 5, von + 45), 700.0, dsp::SR_NF).amplitude, hub, 0.05 * hub);
    // The last four frames of the transmission must carry a strong 1000 Hz component, the beep.
    EXPECT_GT(hilfen::tonanteil(e.ausgabe(bis - 5, bis - 1), 1000.0, dsp::SR_NF).amplitude, 1200.0);
    EXPECT_TRUE(reflektor.pakete(netz::TYP_SPRACHE).empty() ||
                std::all_of(reflektor.pakete(netz::TYP_SPRACHE).begin(), reflektor.pakete(netz::TYP_SPRACHE).end(),
                            [](const netz::Kopf& k) { return k.ruf != "DB0TST"; }))
        << "noise sent nothing to the net";
}

TEST(RelaisProgramm, SigtermDuringALocalOverSendsTheEndFlagAndSwitchesTheTransmitterOff) {
    ReflektorAttrappe reflektor;
    Strecke strecke;
    Programm p(argumente(strecke, reflektor));
    const auto nf = sprache_nf(500);
    Sender s;
    s.rauschen(10);
    s.traeger(nf);
    const auto& iq = s.iq();
    strecke.starten([&](std::size_t r, std::vector<Iq>& rahmen) {
        // The input ends once a whole frame no longer fits.
        if ((r + 1) * RAHMEN_IQ > iq.size()) return false;
        std::copy_n(iq.begin() + static_cast<std::ptrdiff_t>(r * RAHMEN_IQ), RAHMEN_IQ, rahmen.begin());
        return true;
    });
    // The test waits for five voice packets, so SIGTERM lands in the middle of the over.
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_SPRACHE, 5, 5000ms));
    p.signal(SIGTERM);
    EXPECT_EQ(p.ende(), 0);
    strecke.anhalten();
    const auto sprache = reflektor.pakete(netz::TYP_SPRACHE);
    ASSERT_FALSE(sprache.empty());
    EXPECT_TRUE(sprache.back().flags & netz::FLAG_ENDE);
    const auto gesendet = strecke.gesendet();
    ASSERT_GE(gesendet.size(), RAHMEN_IQ);
    Empfang e(gesendet);
    // The carrier is still on in the second-to-last frame sent.
    EXPECT_TRUE(e.an[e.an.size() - 2]) << "repeating up to the stop";
}

TEST(RelaisProgramm, QuietOutputTellsTheOverTheTimeLimitOnceAndTheIdentification) {
    ReflektorAttrappe reflektor;
    Strecke strecke;
    auto a = argumente(strecke, reflektor, {"--ruhig", "--zeitlimit-s", "1"});
    *(std::find(a.begin(), a.end(), "--kennung-min") + 1) = "10";
    // One second of time limit, identification after 10 minutes, and quiet output. The input is 10
    // frames of noise, 2 s of speech and 13 s of noise.
    Programm p(a);
    Sender s;
    s.rauschen(10);
    s.traeger(sprache_nf(100));
    s.rauschen(650);
    const auto& iq = s.iq();
    strecke.starten([&](std::size_t r, std::vector<Iq>& rahmen) {
        if ((r + 1) * RAHMEN_IQ > iq.size()) return false;
        std::copy_n(iq.begin() + static_cast<std::ptrdiff_t>(r * RAHMEN_IQ), RAHMEN_IQ, rahmen.begin());
        return true;
    });
    ASSERT_TRUE(p.zeile());
    EXPECT_EQ(p.zeile(), "Funk offen");
    EXPECT_EQ(p.zeile(), "Zeitlimit überschritten: Durchgang abgeschnitten, bis der Träger abfällt");
    EXPECT_EQ(p.zeile(), "Funk zu nach 2.2 s");
    // The identification line can take longer, so this read waits up to 12 s.
    EXPECT_EQ(p.zeile(12000ms), "Kennung gesendet");
    EXPECT_EQ(p.ende(), 0);
    // In quiet mode nothing beyond these lines is printed.
    EXPECT_EQ(p.rest_ausgabe(), "");
    const auto sprache = reflektor.pakete(netz::TYP_SPRACHE);
    ASSERT_FALSE(sprache.empty());
    EXPECT_TRUE(sprache.back().flags & netz::FLAG_ENDE);
    // 18 packets of 60 ms make 1.08 s.
    EXPECT_LE(sprache.size(), 18u) << "cut after about a second of voice";
}

// Each case has a name, the arguments added after server and port, and the text its error output
// must contain.
struct Schlecht {
    const char* name;
    std::vector<std::string> argumente;
    const char* meldung;
};

TEST(RelaisProgramm, BadInputIsRefusedWithAClearMessageAndStatusOne) {
    ReflektorAttrappe reflektor;
    const std::string port = std::to_string(reflektor.port());
    const Schlecht FAELLE[] = {
        {"fehlende_datei",
         {"--ruf", "DB0TST", "--iq-ein", "/nicht/da", "--iq-aus", "/dev/null"},
         "IQ-Eingabe '/nicht/da'"},
        {"unbekannter_treiber",
         {"--ruf", "DB0TST", "--sdr", "driver=gibtsnicht"},
         "SDR 'driver=gibtsnicht' lässt sich nicht öffnen"},
        {"langer_ruf", {"--iq-ein", "/dev/null", "--iq-aus", "/dev/null", "--ruf", "DB0ABCDEFG"}, "Rufzeichen"},
        {"kein_geraet", {"--ruf", "DB0TST"}, "--sdr oder --iq-ein"},
        {"kanal",
         {"--ruf", "DB0TST", "--kanal", "256", "--iq-ein", "/dev/null", "--iq-aus", "/dev/null"},
         "Kanal 0 bis 255"},
    };
    // Each of these is refused after parsing, with status 1.
    for (const auto& fall : FAELLE) {
        std::vector<std::string> a{"--server", "127.0.0.1", "--port", port};
        a.insert(a.end(), fall.argumente.begin(), fall.argumente.end());
        Programm p(a);
        EXPECT_EQ(p.ende(), 1) << fall.name;
        EXPECT_NE(p.fehlerausgabe().find(fall.meldung), std::string::npos) << fall.name << ": " << p.fehlerausgabe();
    }
    // None of the refused runs sent a keepalive to the reflector.
    EXPECT_TRUE(reflektor.pakete(netz::TYP_LEBEN).empty()) << "nothing started";
    // The parser's own refusals: the mistake and where the help is, in two lines, status 2.
    for (const std::vector<std::string>& a :
         {std::vector<std::string>{"--iq-ein", "x"}, std::vector<std::string>{"--ruf", "A", "--ctcss-hz", "100.5"},
          std::vector<std::string>{"--ruf", "A", "--kanal", "0x10", "--iq-ein", "/dev/null", "--iq-aus", "/dev/null"},
          std::vector<std::string>{"--ruf", "A", "--nachlauf-ms", "20000"}}) {
        // These are refused by the argument parser itself, with status 2 and exactly two lines of
        // error output naming "relais --help".
        Programm p(a);
        EXPECT_EQ(p.ende(), 2) << a.back();
        const std::string aus = p.fehlerausgabe();
        EXPECT_EQ(std::count(aus.begin(), aus.end(), '\n'), 2) << aus;
        EXPECT_NE(aus.find("relais --help"), std::string::npos) << aus;
    }
}

}  // namespace
}  // namespace tolven::relais::pruefung
