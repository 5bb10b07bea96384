// The repeater's rules on its own input clock: squelch, tail, local repeat, beeps, net to air,
// local priority, tone squelch, time limit and identification. The node is a recording stand-in;
// the signals are made by the project's modulator and read back through its receive chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dsp/kette.hpp"
#include "relais/funksignal.hpp"
#include "relais/morse.hpp"
#include "relais/relais.hpp"
#include "signal/tonanteil.hpp"
#include "stimme/pcm16.hpp"

namespace tolven::relais::pruefung {
namespace {

constexpr double NF = dsp::SR_NF;

// What the repeater did to the net: one record per transmission, and pieces to hand out.
class Netzprobe : public Netzseite {
public:
    struct Durchgang {
        std::size_t beginn_rahmen = 0;
        std::optional<std::size_t> ende_rahmen;
        std::vector<Bytes> stuecke;
    };

    void durchgang_beginnen() override {
        EXPECT_FALSE(laeuft()) << "a transmission begins while one runs";
        durchgaenge.push_back({rahmen, std::nullopt, {}});
    }
    void sprechen(netz::ByteSicht haeppchen) override {
        ASSERT_TRUE(laeuft());
        durchgaenge.back().stuecke.emplace_back(haeppchen.begin(), haeppchen.end());
    }
    void durchgang_beenden() override {
        if (laeuft()) durchgaenge.back().ende_rahmen = rahmen;
    }
    std::optional<Bytes> abholen() override {
        if (eingang.empty()) return std::nullopt;
        auto stueck = std::move(eingang.front());
        eingang.pop_front();
        if (eingang.empty() && ende) fertig = ende, ende.reset();
        return stueck;
    }
    std::optional<netz::EndeArt> ende_abholen() override { return std::exchange(fertig, std::nullopt); }
    int empfang_codec() const override { return 0; }
    std::optional<std::string> spricht_jemand() const override {
        return eingang.empty() ? std::nullopt : std::optional<std::string>("DL1NET");
    }

    bool laeuft() const { return !durchgaenge.empty() && !durchgaenge.back().ende_rahmen; }

    // Queues a net transmission of PCM16 pieces of a tone, ending with `art`.
    void senden(std::size_t rahmen_zahl, double hz, netz::EndeArt art = netz::EndeArt::sauber) {
        stimme::Pcm16 pcm;
        for (std::size_t r = 0; r < rahmen_zahl; ++r) {
            std::vector<std::int16_t> frame(stimme::RAHMEN_8K);
            for (std::size_t i = 0; i < frame.size(); ++i)
                frame[i] = static_cast<std::int16_t>(
                    12000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(r * frame.size() + i) / 8000.0));
            eingang.push_back(pcm.kodieren(frame));
        }
        ende = art;
    }

    std::size_t rahmen = 0;
    std::vector<Durchgang> durchgaenge;
    std::deque<Bytes> eingang;
    std::optional<netz::EndeArt> ende, fertig;
};

// Runs a repeater over IQ frame by frame and keeps what it sent, demodulated.
struct Lauf {
    explicit Lauf(RelaisEinst einst = {}) : einst_(std::move(einst)) {
        if (einst_.ruf.empty()) einst_.ruf = "DB0TV";
        relais.emplace(einst_, netz, std::make_unique<stimme::Pcm16>());
    }

    void fahren(std::span<const Iq> iq) {
        std::vector<Iq> aus(RAHMEN_IQ);
        for (std::size_t i = 0; i + RAHMEN_IQ <= iq.size(); i += RAHMEN_IQ) {
            netz.rahmen = an.size();
            relais->rahmen(iq.subspan(i, RAHMEN_IQ), aus);
            const bool traeger = std::any_of(aus.begin(), aus.end(), [](Iq x) { return x != Iq{}; });
            an.push_back(traeger);
            const auto erg = kette.verarbeiten(aus);
            nf.insert(nf.end(), erg.nf_hz.begin(), erg.nf_hz.end());
        }
    }
    void stille(std::size_t rahmen) { fahren(std::vector<Iq>(rahmen * RAHMEN_IQ)); }

    // The demodulated output of frames [von, bis).
    std::span<const float> ausgabe(std::size_t von, std::size_t bis) const {
        return std::span(nf).subspan(von * stimme::RAHMEN_NF, (bis - von) * stimme::RAHMEN_NF);
    }
    // Frames with the carrier on, as runs [von, bis).
    std::vector<std::pair<std::size_t, std::size_t>> sendungen() const {
        std::vector<std::pair<std::size_t, std::size_t>> laeufe;
        for (std::size_t r = 0; r < an.size(); ++r) {
            if (!an[r]) continue;
            if (laeufe.empty() || laeufe.back().second != r) laeufe.push_back({r, r});
            laeufe.back().second = r + 1;
        }
        return laeufe;
    }

    RelaisEinst einst_;
    Netzprobe netz;
    std::optional<Relais> relais;
    dsp::Kette kette;
    std::vector<bool> an;
    std::vector<float> nf;
};

double rms(std::span<const float> x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0.0 : std::sqrt(s / x.size());
}

double rms16(const Bytes& pcm) {
    double s = 0;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const double v = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
        s += v * v;
    }
    return std::sqrt(s / (pcm.size() / 2));
}

// How far `b` lags `a`, in audio samples, by the best correlation over lags 0 … max (both
// taken every 8th sample).
std::size_t verzug(std::span<const float> a, std::span<const float> b, std::size_t max) {
    double best = -std::numeric_limits<double>::infinity();
    std::size_t best_lag = 0;
    for (std::size_t lag = 0; lag <= max; lag += 8) {
        double s = 0;
        for (std::size_t i = 0; i + lag < b.size() && i < a.size(); i += 8) s += double(a[i]) * b[i + lag];
        if (s > best) best = s, best_lag = lag;
    }
    return best_lag;
}

TEST(Relais, LocalOverGoesToNetAsOneTransmissionWithoutTailAndIsRepeatedWithCourtesyBeep) {
    Lauf lauf;
    Sender s;
    const auto sprache = sprache_nf(100);  // 2 s
    s.rauschen(50);
    s.traeger(sprache);
    s.rauschen(50);
    lauf.fahren(s.iq());

    ASSERT_EQ(lauf.netz.durchgaenge.size(), 1u);
    const auto& d = lauf.netz.durchgaenge[0];
    // Opens 40 ms into the carrier (frames 50 and 51); closes once the noise has hung on for
    // 200 ms (frames 150 to 159).
    EXPECT_EQ(d.beginn_rahmen, 51u);
    ASSERT_TRUE(d.ende_rahmen);
    EXPECT_EQ(*d.ende_rahmen, 159u);
    ASSERT_GE(d.stuecke.size(), 108u);
    // The carrier's audio from before the squelch opened goes to the net too: piece k is frame
    // 50 + k, and the first one is voice, not silence. The voice is there up to the carrier's
    // end, and no piece after it carries the noise: only the resampler's reach brings a trace
    // of the last voice frame.
    EXPECT_GT(rms16(d.stuecke[0]), 200.0);
    EXPECT_GT(rms16(d.stuecke[98]), 1000.0);
    EXPECT_LT(rms16(d.stuecke[100]), 300.0);
    for (std::size_t k = 101; k < d.stuecke.size(); ++k) EXPECT_LT(rms16(d.stuecke[k]), 20.0) << "piece " << k;
    // Repeated on the transmitter from the frame the squelch opened, then the beep, then off.
    const auto sendungen = lauf.sendungen();
    ASSERT_EQ(sendungen.size(), 1u);
    EXPECT_EQ(sendungen[0].first, 51u);
    const std::size_t piep_ab = *d.ende_rahmen;
    EXPECT_EQ(sendungen[0].second, piep_ab + 6) << "6 blocks of beep";
    EXPECT_GT(hilfen::tonanteil(lauf.ausgabe(piep_ab + 1, piep_ab + 5), 1000.0, NF).amplitude, 1200.0);
    // The squelch tail is silence on the air as well.
    EXPECT_LT(rms(lauf.ausgabe(152, piep_ab)), 30.0);
    // At most 60 ms between the received audio and the repeated audio.
    const std::size_t lag = verzug(std::span(sprache).subspan(10 * stimme::RAHMEN_NF, 40 * stimme::RAHMEN_NF),
                                   lauf.ausgabe(60, 100), static_cast<std::size_t>(0.1 * NF));
    EXPECT_LE(static_cast<double>(lag) / NF, 0.060);
}

TEST(Relais, CarrierReturningWithinTheHangContinuesTheSameTransmission) {
    Lauf lauf;
    Sender s;
    s.rauschen(10);
    s.traeger(sprache_nf(50));
    s.rauschen(5);  // 100 ms: less than the hang
    s.traeger(sprache_nf(50));
    s.rauschen(30);
    lauf.fahren(s.iq());
    EXPECT_EQ(lauf.netz.durchgaenge.size(), 1u);
}

struct Leer {
    const char* name;
    std::vector<Iq> (*iq)(std::size_t rahmen);
};

// Nothing on the channel, in the forms a receiver brings: noise, a dead device, garbage values.
const Leer LEERE[] = {
    {"rauschen",
     [](std::size_t n) {
         Sender s(0.05, 11);
         s.rauschen(n);
         return s.iq();
     }},
    {"nullen", [](std::size_t n) { return std::vector<Iq>(n * RAHMEN_IQ); }},
    {"gleichwert",
     [](std::size_t n) {
         return std::vector<Iq>(n * RAHMEN_IQ, Iq{1e-6f, 0});
     }},
    {"nan",
     [](std::size_t n) {
         return std::vector<Iq>(n * RAHMEN_IQ,
                                Iq{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()});
     }},
};

class NichtsOeffnet : public ::testing::TestWithParam<Leer> {};

TEST_P(NichtsOeffnet, ThirtySecondsOpenNothingAndTheTransmitterStaysOff) {
    Lauf lauf;
    lauf.fahren(GetParam().iq(1500));
    EXPECT_TRUE(lauf.netz.durchgaenge.empty());
    EXPECT_TRUE(lauf.sendungen().empty());
    EXPECT_EQ(lauf.relais->lage().lokale_durchgaenge, 0u);
}

INSTANTIATE_TEST_SUITE_P(Relais, NichtsOeffnet, ::testing::ValuesIn(LEERE),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Relais, NetVoiceIsAiredWithRogerBeepAndTheCarrierOnlyWhileThereIsSomething) {
    Lauf lauf;
    lauf.stille(20);
    lauf.netz.senden(50, 600.0, netz::EndeArt::sauber);
    lauf.stille(100);
    const auto sendungen = lauf.sendungen();
    ASSERT_EQ(sendungen.size(), 1u);
    EXPECT_EQ(sendungen[0].first, 20u);
    // 50 frames of voice (the first one silent, while the converter fills), its last block, 6 of beep.
    EXPECT_EQ(sendungen[0].second, 20u + 50 + 1 + 6);
    const double hub = 12000.0 / stimme::VOLLAUSSCHLAG * dsp::HUB_HZ;
    EXPECT_NEAR(hilfen::tonanteil(lauf.ausgabe(25, 65), 600.0, NF).amplitude, hub, 0.05 * hub);
    EXPECT_GT(hilfen::tonanteil(lauf.ausgabe(72, 76), 1000.0, NF).amplitude, 1200.0);
    EXPECT_EQ(lauf.relais->lage().netz_durchgaenge, 1u);

    // A broken-off end gets the low double beep.
    lauf.netz.senden(10, 600.0, netz::EndeArt::abriss);
    const std::size_t ab = lauf.an.size();
    lauf.stille(40);
    EXPECT_GT(hilfen::tonanteil(lauf.ausgabe(ab + 12, ab + 16), 500.0, NF).amplitude, 500.0);
}

TEST(Relais, LocalUserTakesTheTransmitterFromNetVoice) {
    Lauf lauf;
    lauf.netz.senden(150, 600.0);
    Sender s;
    s.rauschen(20);
    s.traeger(ton_nf(80, 1500.0, 2500.0));
    s.rauschen(30);
    lauf.fahren(s.iq());
    // While the local carrier is up, its audio is on the air, not the net's.
    const auto mitte = lauf.ausgabe(40, 90);
    EXPECT_GT(hilfen::tonanteil(mitte, 1500.0, NF).amplitude, 2000.0);
    EXPECT_LT(hilfen::tonanteil(mitte, 600.0, NF).amplitude, 100.0);
    EXPECT_GT(lauf.relais->lage().zurueckgehalten, 70u);
    EXPECT_GT(hilfen::tonanteil(lauf.ausgabe(5, 18), 600.0, NF).amplitude, 2000.0) << "net voice before";
}

TEST(Relais, TimeLimitCutsNetAndRepeatUntilTheCarrierDrops) {
    RelaisEinst einst;
    einst.zeitlimit_s = 2.0;
    Lauf lauf(einst);
    Sender s;
    s.rauschen(10);
    s.traeger(sprache_nf(200));  // 4 s
    s.rauschen(50);
    lauf.fahren(s.iq());
    ASSERT_EQ(lauf.netz.durchgaenge.size(), 1u);
    const auto& d = lauf.netz.durchgaenge[0];
    ASSERT_TRUE(d.ende_rahmen);
    EXPECT_EQ(*d.ende_rahmen - d.beginn_rahmen, 101u) << "cut at the first frame past 2 s";
    EXPECT_LE(d.stuecke.size(), 101u);
    const auto sendungen = lauf.sendungen();
    ASSERT_EQ(sendungen.size(), 2u) << "the repeat, and the beep once the carrier has dropped";
    EXPECT_EQ(sendungen[0].second, *d.ende_rahmen);
    EXPECT_EQ(sendungen[1].first, 219u) << "carrier gone at frame 210, the hang runs out in 219";
    // A new over after the drop goes out again.
    Sender wieder;
    wieder.traeger(sprache_nf(50));
    wieder.rauschen(20);
    lauf.fahren(wieder.iq());
    EXPECT_EQ(lauf.netz.durchgaenge.size(), 2u);
}

// Reads Morse from the demodulated output: the 1000 Hz tone's presence per frame (a dot is three
// frames), the runs turned back into dots, dashes and gaps.
std::string morse_lesen(const Lauf& lauf, std::size_t von, std::size_t bis) {
    static const std::pair<const char*, char> CODE[] = {
        {"-..", 'D'}, {"-...", 'B'}, {"-----", '0'}, {"-", 'T'}, {"...-", 'V'}, {".-..", 'L'}, {"..---", '2'},
    };
    std::vector<bool> ton;
    for (std::size_t r = von; r < bis; ++r)
        ton.push_back(hilfen::tonanteil(lauf.ausgabe(r, r + 1), 1000.0, NF).amplitude > 1500.0);
    std::string text, zeichen;
    const auto zeichen_fertig = [&] {
        if (zeichen.empty()) return;
        char c = '?';
        for (const auto& [code, buchstabe] : CODE)
            if (zeichen == code) c = buchstabe;
        text += c;
        zeichen.clear();
    };
    for (std::size_t i = 0; i < ton.size();) {
        std::size_t j = i;
        while (j < ton.size() && ton[j] == ton[i]) ++j;
        const std::size_t lang = j - i;
        if (ton[i])
            zeichen += lang >= 6 ? '-' : '.';
        else if (lang >= 6)
            zeichen_fertig();
        i = j;
    }
    zeichen_fertig();
    return text;
}

TEST(Relais, IdentifiesInMorseAfterActivityAndNotOtherwise) {
    Lauf lauf;
    lauf.stille(500);  // 10 s with nothing: no identification
    EXPECT_TRUE(lauf.sendungen().empty());

    Sender s;
    s.traeger(sprache_nf(50));
    s.rauschen(20);
    lauf.fahren(s.iq());
    lauf.stille(600);
    const auto sendungen = lauf.sendungen();
    ASSERT_EQ(sendungen.size(), 2u) << "the over with its beep, then the identification";
    // Five seconds of quiet after the beep mark the end of activity.
    EXPECT_EQ(sendungen[1].first - sendungen[0].second, 249u);
    EXPECT_EQ(morse_lesen(lauf, sendungen[1].first, sendungen[1].second), "DB0TV");
    // 20 words per minute: D B 0 T V is 7 + 3 + 9 + 3 + 19 + 3 + 3 + 3 + 9 dots, with a dot of
    // quiet before and after: 61 dots of 60 ms.
    EXPECT_EQ(sendungen[1].second - sendungen[1].first, 61u * 3);
    EXPECT_EQ(lauf.relais->lage().kennungen, 1u);
}

TEST(Relais, IdentificationWaitsForAPauseAndGivesWayToALocalUser) {
    RelaisEinst einst;
    einst.ruf = "DL2";
    einst.kennung_min = 0.05;  // every 3 s while active
    Lauf lauf(einst);
    Sender s;
    s.rauschen(10);
    s.traeger(sprache_nf(400));  // an 8 s over
    s.rauschen(20);
    lauf.fahren(s.iq());
    lauf.stille(200);
    const auto sendungen = lauf.sendungen();
    ASSERT_EQ(sendungen.size(), 1u) << "the identification follows the beep without a gap";
    const auto& d = lauf.netz.durchgaenge.at(0);
    const std::size_t piep_ende = *d.ende_rahmen + 6;
    EXPECT_EQ(morse_lesen(lauf, piep_ende, sendungen[0].second), "DL2");
    EXPECT_EQ(morse_lesen(lauf, sendungen[0].first, piep_ende), "") << "no Morse inside the over";

    // With identification switched off there is none.
    RelaisEinst aus;
    aus.kennung_min = 0;
    Lauf ohne(aus);
    ohne.fahren(s.iq());
    ohne.stille(400);
    EXPECT_EQ(ohne.sendungen().size(), 1u);
}

// A sender with a tone squelch keeps its voice above 300 Hz, out of the tones' band: four
// first-order high-passes.
std::vector<float> ueber_300_hz(std::vector<float> nf) {
    const double a = 1.0 / (1.0 + 2 * std::numbers::pi * 300.0 / NF);
    for (int stufe = 0; stufe < 4; ++stufe) {
        double x_vor = 0, y = 0;
        for (float& x : nf) {
            y = a * (y + x - x_vor);
            x_vor = x;
            x = static_cast<float>(y);
        }
    }
    return nf;
}

TEST(Relais, ToneSquelchOpensOnlyForItsToneTakesItOutAndSendsIt) {
    RelaisEinst einst;
    einst.ctcss_hz = 88.5;
    const auto mit_ton = [](double hz) {
        auto nf = ueber_300_hz(sprache_nf(100));
        if (hz > 0) dazu(nf, ton_nf(100, hz, 500.0));
        Sender s;
        s.rauschen(10);
        s.traeger(nf);
        s.rauschen(30);
        return s.iq();
    };
    for (double falsch : {0.0, 91.5, 85.4, 67.0}) {
        Lauf lauf(einst);
        lauf.fahren(mit_ton(falsch));
        EXPECT_TRUE(lauf.netz.durchgaenge.empty()) << falsch << " Hz";
        EXPECT_TRUE(lauf.sendungen().empty()) << falsch << " Hz";
    }
    // Within half a percent of the tone it opens.
    for (double richtig : {88.5, 88.5 * 1.005, 88.5 * 0.995}) {
        Lauf lauf(einst);
        lauf.fahren(mit_ton(richtig));
        ASSERT_EQ(lauf.netz.durchgaenge.size(), 1u) << richtig << " Hz";
        const auto& d = lauf.netz.durchgaenge[0];
        EXPECT_LE(d.beginn_rahmen, 10u + 10) << "decided within about 150 ms";
        // The tone is gone from what goes to the net, the voice is not.
        std::vector<float> pcm;
        for (std::size_t k = 20; k < 80; ++k)
            for (std::size_t i = 0; i + 1 < d.stuecke[k].size(); i += 2)
                pcm.push_back(static_cast<std::int16_t>(d.stuecke[k][i] | (d.stuecke[k][i + 1] << 8)));
        const double ton_16 = 500.0 / dsp::HUB_HZ * stimme::VOLLAUSSCHLAG;
        EXPECT_LT(hilfen::tonanteil(pcm, richtig, 8000.0).amplitude, 0.02 * ton_16);
        EXPECT_GT(rms(pcm), 500.0);
    }
    // The transmitter carries the tone at 15 % of full deviation, on net voice too.
    Lauf lauf(einst);
    lauf.netz.senden(50, 600.0);
    lauf.stille(60);
    EXPECT_NEAR(hilfen::tonanteil(lauf.ausgabe(10, 50), 88.5, NF).amplitude, 750.0, 40.0);
}

}  // namespace
}  // namespace tolven::relais::pruefung
