/*
 * Tests the codec registry and the PCM16 codec: PCM16's little-endian layout and exact round trip,
 * and that building it maps no codec library into the process. It also checks that every id and
 * name builds the matching codec with its payload size, that names are normalised and unknown ones
 * reported, that frames of other lengths are brought to one frame, and that each build is
 * independent.
 */
#include "stimme/codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "fehlertext.hpp"
#include "sprechsignal.hpp"
#include "stimme/codec2.hpp"
#include "stimme/opus.hpp"
#include "stimme/pcm16.hpp"

namespace tolven::stimme {
namespace {

using ::testing::ElementsAre;

TEST(Pcm16, SchreibtLittleEndian) {
    Pcm16 pcm;
    const std::vector<std::int16_t> werte{1, -2, 0x1234, -32768, 32767};
    // Each sample is written low byte first: -2 is 0xFFFE, giving FE FF, and -32768 is 0x8000,
    // giving 00 80.
    EXPECT_THAT(pcm.kodieren(werte), ElementsAre(0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F));
}

TEST(Pcm16, RahmenGehtUnveraendertHinUndZurueck) {
    Pcm16 pcm;
    Rahmen rahmen(RAHMEN_8K);
    // Samples step by 409 from -32768 at i = 0 up to 32263 at i = 159; the cast undoes the size_t
    // wraparound below zero. The extra 32767 puts the upper limit into the frame as well.
    for (std::size_t i = 0; i < rahmen.size(); ++i) rahmen[i] = static_cast<std::int16_t>(i * 409 - 32768);
    rahmen[7] = 32767;

    const auto roh = pcm.kodieren(rahmen);
    ASSERT_EQ(roh.size(), 320u);
    EXPECT_EQ(pcm.nutzlast(), 320u);
    EXPECT_EQ(pcm.dekodieren(roh), rahmen);
}

TEST(Pcm16, LiestSovieleWerteWieBytepaare) {
    Pcm16 pcm;
    const Bytes roh{0x01, 0x00, 0xFE, 0xFF};
    EXPECT_THAT(pcm.dekodieren(roh), ElementsAre(1, -2));
}

TEST(Pcm16, WeistUngeradeLaengeUndFehlendesStueckAb) {
    Pcm16 pcm;
    const Bytes ungerade(321, 0);
    // An odd byte count cannot be split into samples, and a missing piece has nothing to decode;
    // both count as input errors.
    EXPECT_THROW(pcm.dekodieren(ungerade), std::invalid_argument);
    EXPECT_THROW(pcm.dekodieren(std::nullopt), std::invalid_argument);
}

// Runs only in the death-test child. It exits 0 only if the round trip is exact, the memory map
// was read, and neither library name appears in it; an empty map counts as failure, so an
// unreadable file cannot pass.
[[noreturn]] void pcm16_ohne_bibliothek_pruefen() {
    const auto codec = codec_bauen(Pcm16::KENNUNG);
    const Rahmen rahmen(RAHMEN_8K, 1234);
    const bool richtig = codec->dekodieren(codec->kodieren(rahmen)) == rahmen;
    std::ifstream karte("/proc/self/maps");
    const std::string inhalt{std::istreambuf_iterator<char>(karte), {}};
    const bool geladen = inhalt.find("libopus") != std::string::npos || inhalt.find("libcodec2") != std::string::npos;
    std::exit(richtig && !inhalt.empty() && !geladen ? 0 : 1);
}

// Runs in a freshly started process, so no other test has loaded a codec library yet.
TEST(Pcm16, BrauchtKeineCodecBibliothek) {
    // The threadsafe style re-runs the test binary instead of forking the current process, whose
    // map may already hold libraries loaded by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(pcm16_ohne_bibliothek_pruefen(), ::testing::ExitedWithCode(0), "");
}

struct Eintrag {
    std::uint8_t kennung;
    const char* name;
    std::size_t nutzlast;
};

// Lets gtest show each parameter by its codec name in failure messages.
void PrintTo(const Eintrag& e, std::ostream* aus) { *aus << e.name; }

class JedeKennung : public ::testing::TestWithParam<Eintrag> {};

TEST_P(JedeKennung, BautDenRichtigenCodec) {
    const auto& e = GetParam();
    const auto codec = codec_bauen(e.kennung);
    EXPECT_EQ(codec->kennung(), e.kennung);
    EXPECT_EQ(codec->name(), e.name);
    EXPECT_EQ(codec->nutzlast(), e.nutzlast);
    // One frame of the test signal must encode to exactly the announced payload size.
    EXPECT_EQ(codec->kodieren(pruefung::sprechsignal(1)).size(), e.nutzlast);
}

INSTANTIATE_TEST_SUITE_P(Register, JedeKennung,
                         ::testing::Values(Eintrag{0, "PCM16", 320}, Eintrag{1, "Codec2-3200", 8},
                                           Eintrag{2, "Opus-24k", 60}),
                         [](const auto& info) { return "kennung_" + std::to_string(info.param.kennung); });

TEST(Register, NamenUndKennungenStimmenUeberein) {
    // Building by name, then again by the built codec's id, must give the same codec name.
    for (const auto& eintrag : NAMEN) {
        const auto nach_name = eintrag.bauen();
        EXPECT_EQ(codec_bauen(nach_name->kennung())->name(), nach_name->name()) << eintrag.name;
    }
}

TEST(Register, NormiertNamen) {
    const std::vector<std::pair<std::string, std::uint8_t>> faelle{
        {" Opus ", 2}, {"OPUS", 2}, {"opus", 2}, {"\tCodec2\n", 1}, {"Pcm", 0},
    };
    for (const auto& [name, kennung] : faelle) {
        EXPECT_EQ(codec_nach_namen(name)->kennung(), kennung) << '"' << name << '"';
    }
}

TEST(Register, UnbekannteNamenUndKennungen) {
    // The message quotes the input as given, untrimmed, and lists the known names. Unknown ids are
    // printed as numbers.
    EXPECT_EQ(pruefung::fehlertext<std::invalid_argument>([] { codec_nach_namen("gsm"); }),
              "unbekannter Codec 'gsm' (bekannt: codec2, opus, pcm)");
    EXPECT_EQ(pruefung::fehlertext<std::invalid_argument>([] { codec_nach_namen(""); }),
              "unbekannter Codec '' (bekannt: codec2, opus, pcm)");
    EXPECT_EQ(pruefung::fehlertext<std::invalid_argument>([] { codec_nach_namen(" GSM "); }),
              "unbekannter Codec ' GSM ' (bekannt: codec2, opus, pcm)");
    EXPECT_EQ(pruefung::fehlertext<std::invalid_argument>([] { codec_bauen(3); }), "unbekannter Codec 3");
    EXPECT_EQ(pruefung::fehlertext<std::invalid_argument>([] { codec_bauen(255); }), "unbekannter Codec 255");
}

// The libraries read a whole frame; shorter frames are padded with silence and
// longer ones cut, never read past their end.
TEST(Register, RahmenAndererLaengeWerdenAufEinenRahmenGebracht) {
    const auto signal = pruefung::sprechsignal(2);
    Rahmen aufgefuellt(signal.begin(), signal.begin() + 100);
    aufgefuellt.resize(RAHMEN_8K, 0);
    // Each comparison uses new objects, so no encoder state carries over between the encodings
    // being compared. 100 samples must encode like the same 100 plus 60 zeros, and 250 samples
    // like their first 160.
    for (const std::uint8_t kennung : {Codec2::KENNUNG, Opus::KENNUNG}) {
        const auto kurz = codec_bauen(kennung);
        const auto lang = codec_bauen(kennung);
        const auto genau = codec_bauen(kennung);
        const auto genau_aufgefuellt = codec_bauen(kennung);
        EXPECT_EQ(kurz->kodieren(std::span(signal.data(), 100)), genau_aufgefuellt->kodieren(aufgefuellt));
        EXPECT_EQ(lang->kodieren(std::span(signal.data(), 250)), genau->kodieren(std::span(signal.data(), RAHMEN_8K)));
    }
}

// A second object must start from fresh state: its first piece equals the first
// piece of the first object, although that one has encoded more since.
void zweites_objekt_ist_unabhaengig(const std::function<std::unique_ptr<Codec>()>& bauen) {
    const auto signal = pruefung::sprechsignal(2);
    const std::span<const std::int16_t> erster(signal.data(), RAHMEN_8K);
    const std::span<const std::int16_t> zweiter(signal.data() + RAHMEN_8K, RAHMEN_8K);
    const auto a = bauen();
    const auto stueck = a->kodieren(erster);
    a->kodieren(zweiter);
    const auto b = bauen();
    // Distinct pointers alone prove little; the matching first piece shows that b did not inherit
    // a's state.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(b->kodieren(erster), stueck) << a->name();
}

TEST(Register, JederAufrufBautEinEigenesObjekt) {
    // Both ways of building are checked: by id for each CODECS entry and by name for each NAMEN
    // entry.
    for (const auto& eintrag : CODECS) {
        zweites_objekt_ist_unabhaengig([&] { return codec_bauen(eintrag.kennung); });
    }
    for (const auto& eintrag : NAMEN) {
        zweites_objekt_ist_unabhaengig([&] { return codec_nach_namen(eintrag.name); });
    }
}

}  // namespace
}  // namespace tolven::stimme
