/*
 * Checks Stimmweg, which turns audio at SR_NF into codec pieces with hinein and turns pieces back
 * into audio blocks with heraus, picking a decoder by codec id. The tests fix the id-to-name table
 * and the error for an unknown id. They also check that each decoder is made once and then reused.
 * For timing, a piece comes out per finished frame, and the block for a piece only comes out with
 * the piece after it. Parametrized suites run that timing over all three codecs and a 1 kHz round
 * trip through PCM and Opus.
 */
#include "stimme/stimmweg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "signal/tonanteil.hpp"
#include "stimme/opus.hpp"

namespace tolven::stimme {
namespace {

constexpr double SR_NF = 130250.0;

// Returns n samples of a sine at f_hz with peak hub_hz, starting at phase zero; at 1000 Hz one
// period spans 130.25 samples.
std::vector<float> ton(std::size_t n, double f_hz, double hub_hz) {
    std::vector<float> nf(n);
    for (std::size_t i = 0; i < n; ++i) {
        nf[i] = static_cast<float>(hub_hz * std::sin(2.0 * std::numbers::pi * f_hz * static_cast<double>(i) / SR_NF));
    }
    return nf;
}

// Joins the blocks in order into one run of samples, so the tone measurement sees one continuous
// signal.
std::vector<float> aneinander(const std::vector<BlockNf>& bloecke) {
    std::vector<float> nf;
    for (const BlockNf& b : bloecke) nf.insert(nf.end(), b.begin(), b.end());
    return nf;
}

// Ids 0 to 2 have names, and any other id gives "unbekannt(n)" with the number in decimal, up to
// 255.
TEST(Stimmweg, NameVonJederKennung) {
    Stimmweg weg;
    EXPECT_EQ(weg.name_von(0), "PCM16");
    EXPECT_EQ(weg.name_von(1), "Codec2-3200");
    EXPECT_EQ(weg.name_von(2), "Opus-24k");
    EXPECT_EQ(weg.name_von(7), "unbekannt(7)");
    EXPECT_EQ(weg.name_von(255), "unbekannt(255)");
}

// Asking for the name of 7 first must not make 7 decodable. The loop runs twice so that a failed
// first attempt is shown to leave nothing behind that would let the second one pass.
TEST(Stimmweg, UnbekannteKennungBeimEmpfangIstEinWertfehlerJedesMal) {
    Stimmweg weg;
    const Bytes stueck(320, 0);
    EXPECT_EQ(weg.name_von(7), "unbekannt(7)");
    for (int versuch = 0; versuch < 2; ++versuch) {
        try {
            weg.heraus(stueck, 7);
            ADD_FAILURE() << "kein Fehler für Kennung 7";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "unbekannter Codec 7");
        }
    }
}

// With Opus as the sending codec, dekoder() and dekoder(2) both return the sending codec object
// itself. dekoder(0) makes a PCM16 decoder on first use, returns the same address on the next call
// and leaves the Opus one in place.
TEST(Stimmweg, JederDekoderWirdEinmalGebautUndBehalten) {
    Stimmweg weg(codec_nach_namen("opus"));
    EXPECT_EQ(&weg.dekoder(), &weg.codec());
    EXPECT_EQ(&weg.dekoder(2), &weg.codec());

    Codec& pcm = weg.dekoder(0);
    EXPECT_EQ(pcm.kennung(), 0);
    EXPECT_EQ(weg.name_von(0), "PCM16");
    EXPECT_EQ(&weg.dekoder(0), &pcm);
    EXPECT_EQ(&weg.dekoder(2), &weg.codec());
}

// Opus carries its state from frame to frame: a path that rebuilt its decoder per piece,
// or on name_von, would not give what one decoder kept for the whole stream gives.
TEST(Stimmweg, EmpfangenerOpusStromGehtDurchEinenDekoder) {
    // Thirty frames give 29 pieces, because the last frame still lacks the samples after it that
    // hinein waits for.
    const std::vector<float> nf = ton(30 * RAHMEN_NF, 440.0, 2500.0);
    Stimmweg sender(codec_nach_namen("opus"));
    const std::vector<Bytes> stuecke = sender.hinein(nf);
    ASSERT_EQ(stuecke.size(), 29u);

    // A default receiver gets the Opus stream by id 2 alone. Calling name_von(2) between pieces
    // checks that naming never replaces the decoder kept for id 2.
    Stimmweg empfaenger;
    EXPECT_EQ(empfaenger.name_von(2), "Opus-24k");
    std::vector<BlockNf> bloecke;
    for (const Bytes& s : stuecke) {
        for (const BlockNf& b : empfaenger.heraus(s, 2)) bloecke.push_back(b);
        empfaenger.name_von(2);
    }

    // Reference decode outside Stimmweg uses a fresh Aufwaerts per run, and either one Opus
    // decoder for all pieces or a new one per piece. The stream must equal the first and differ
    // from the second.
    const auto vergleich = [&](bool neu_je_stueck) {
        auto dekoder = std::make_unique<Opus>();
        Aufwaerts auf;
        std::vector<BlockNf> erwartet;
        for (const Bytes& s : stuecke) {
            if (neu_je_stueck) dekoder = std::make_unique<Opus>();
            for (const BlockNf& b : auf(dekoder->dekodieren(s))) erwartet.push_back(b);
        }
        return erwartet;
    };
    EXPECT_EQ(bloecke, vergleich(false));
    EXPECT_NE(bloecke, vergleich(true));
}

TEST(Stimmweg, RahmenTakt) {
    Stimmweg weg;
    // One frame alone finishes nothing; VOR_NF more samples finish it and give one piece of 320
    // bytes with the default codec.
    EXPECT_TRUE(weg.hinein(std::vector<float>(RAHMEN_NF, 500.0f)).empty());
    const auto stuecke = weg.hinein(std::vector<float>(VOR_NF, 500.0f));
    ASSERT_EQ(stuecke.size(), 1u);
    EXPECT_EQ(stuecke[0].size(), 320u);

    Stimmweg auf_einmal;
    EXPECT_EQ(auf_einmal.hinein(std::vector<float>(VOR_NF + RAHMEN_NF + RAHMEN_NF + NACH_NF, 500.0f)).size(), 2u);

    // The block for a piece comes out with the piece after it.
    EXPECT_TRUE(weg.heraus(stuecke[0]).empty());
    // The second heraus call releases the block belonging to the first piece, RAHMEN_NF samples
    // long.
    const auto bloecke = weg.heraus(stuecke[0]);
    ASSERT_EQ(bloecke.size(), 1u);
    EXPECT_EQ(bloecke[0].size(), RAHMEN_NF);
}

class StimmwegJeCodec : public testing::TestWithParam<const char*> {};

// Every finished frame gives one piece of the codec's length, every piece after the first
// one block, whatever the codec does to the sound.
TEST_P(StimmwegJeCodec, StueckeUndBloeckeImTakt) {
    // Ten frames plus NACH_NF give exactly ten pieces, and ten pieces give nine blocks because the
    // last block waits for a piece that never comes.
    Stimmweg weg(codec_nach_namen(GetParam()));
    const auto stuecke = weg.hinein(ton(10 * RAHMEN_NF + NACH_NF, 300.0, 2000.0));
    ASSERT_EQ(stuecke.size(), 10u);
    std::vector<BlockNf> bloecke;
    for (const Bytes& s : stuecke) {
        EXPECT_EQ(s.size(), weg.codec().nutzlast());
        for (const BlockNf& b : weg.heraus(s)) bloecke.push_back(b);
    }
    EXPECT_EQ(bloecke.size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StimmwegJeCodec, testing::Values("pcm", "codec2", "opus"),
                         [](const auto& info) { return std::string(info.param); });

// One round-trip case: codec name, allowed error of the measured amplitude, and the bound for the
// RMS left after the tone is taken out.
struct Rundweg {
    const char* codec;
    double amplitude_toleranz;
    double rest_max;
};

class StimmwegRundweg : public testing::TestWithParam<Rundweg> {};

// 1 kHz at 3 kHz deviation through the sending codec and back, decoded without an id.
// Codec2 is left out: a vocoder rebuilds voices, not a steady sine.
TEST_P(StimmwegRundweg, TonKommtWieder) {
    const auto [name, toleranz, rest_max] = GetParam();
    Stimmweg weg(codec_nach_namen(name));
    // Fifty frames give 49 pieces and so 48 blocks, hence 48 × RAHMEN_NF samples back.
    const std::vector<float> nf = ton(50 * RAHMEN_NF, 1000.0, 3000.0);
    std::vector<BlockNf> bloecke;
    for (const Bytes& s : weg.hinein(nf)) {
        for (const BlockNf& b : weg.heraus(s)) bloecke.push_back(b);
    }
    const std::vector<float> zurueck = aneinander(bloecke);
    ASSERT_EQ(zurueck.size(), 48u * RAHMEN_NF);

    // The first ten frames are skipped so that the start-up of filters and codec stays out of the
    // measurement.
    const hilfen::Tonanteil t = hilfen::tonanteil(std::span(zurueck).subspan(10 * RAHMEN_NF), 1000.0, SR_NF);
    EXPECT_NEAR(t.amplitude, 3000.0, toleranz);
    EXPECT_LT(t.rest_rms, rest_max);
}

// PCM must hit 3000 within 15 and leave a rest under 5; Opus is allowed 100 and 60.
INSTANTIATE_TEST_SUITE_P(Codecs, StimmwegRundweg,
                         testing::Values(Rundweg{"pcm", 15.0, 5.0}, Rundweg{"opus", 100.0, 60.0}),
                         [](const auto& info) { return std::string(info.param.codec); });

}  // namespace
}  // namespace tolven::stimme
