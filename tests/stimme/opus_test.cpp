/*
 * Tests the Opus adapter: a constant payload per frame set by the bitrate, and an error on every
 * encode when that size cannot be kept. It also covers errors that name the refused control
 * request, concealment of lost frames, silence after a short piece, a decoder that carries on
 * after a bad piece, load errors with a package hint, and release of what a failed construction
 * had created.
 */
#include "stimme/opus.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fehlertext.hpp"
#include "sprechsignal.hpp"

namespace tolven::stimme {
namespace {

TEST(Opus, JederRahmenGenau60Byte) {
    Opus codec;
    EXPECT_EQ(codec.kennung(), 2);
    const auto signal = pruefung::sprechsignal(30);
    // The fixed seed keeps the noise frame the same on every run. The size must hold for speech,
    // silence and full-scale noise alike.
    std::mt19937 zufall(7);
    std::uniform_int_distribution<int> voll(-32768, 32767);
    Rahmen rauschen(RAHMEN_8K);
    for (auto& wert : rauschen) wert = static_cast<std::int16_t>(voll(zufall));
    const Rahmen stille(RAHMEN_8K, 0);

    for (std::size_t nr = 0; nr < 30; ++nr)
        ASSERT_EQ(codec.kodieren(pruefung::rahmen_nr(signal, nr)).size(), 60u) << nr;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(codec.kodieren(stille).size(), 60u);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(codec.kodieren(rauschen).size(), 60u);
}

TEST(Opus, NameUndNutzlastFolgenDerBitrate) {
    struct Fall {
        int bitrate;
        const char* name;
        std::size_t nutzlast;
    };
    const auto signal = pruefung::sprechsignal(3);
    for (const auto& f : {Fall{24000, "Opus-24k", 60}, Fall{16000, "Opus-16k", 40}, Fall{32000, "Opus-32k", 80}}) {
        Opus codec(f.bitrate);
        EXPECT_EQ(codec.name(), f.name);
        // Payload is the bitrate over 50 frames per second and 8 bits per byte: 24000 / 50 / 8 =
        // 60, 16000 gives 40 and 32000 gives 80. The name shows the bitrate in kbit/s.
        EXPECT_EQ(codec.nutzlast(), f.nutzlast);
        for (std::size_t nr = 0; nr < 3; ++nr)
            EXPECT_EQ(codec.kodieren(pruefung::rahmen_nr(signal, nr)).size(), f.nutzlast);
    }
}

TEST(Opus, ErsterRahmenFalscherLaengeWirdBeiJedemVersuchGemeldet) {
    // The library caps the rate at 8 kHz, so 600 kbit/s cannot give the 1500 bytes promised.
    Opus codec(600000);
    const Rahmen stille(RAHMEN_8K, 0);
    // The same message must come on the second attempt too, not only the first. The expected 1500
    // is 600000 / 50 / 8.
    for (int versuch = 0; versuch < 2; ++versuch) {
        const auto text = pruefung::fehlertext<std::runtime_error>([&] { codec.kodieren(stille); });
        EXPECT_EQ(text.rfind("Opus liefert ", 0), 0u) << text;
        EXPECT_NE(text.find(" Byte je Rahmen, erwartet waren 1500. Mit dieser Abweichung schneidet der "
                            "Empfänger die Nutzlast falsch."),
                  std::string::npos)
            << text;
    }
}

TEST(Opus, AbgelehnteSteuerungNenntDieAnfrage) {
    // The library refuses a bitrate of -5. The message starts with the number of the control
    // request and must carry more text after that prefix.
    const auto text = pruefung::fehlertext<std::runtime_error>([] { Opus codec(-5); });
    EXPECT_EQ(text.rfind("opus_encoder_ctl(4002): ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("opus_encoder_ctl(4002): ").size());
}

TEST(Opus, VerschleiertVerloreneRahmen) {
    Opus codec;
    const auto signal = pruefung::sprechsignal(10);
    // Ten frames of speech first give the decoder a signal to continue. The lost frame must then
    // come back as a full frame that is not silent.
    for (std::size_t nr = 0; nr < 10; ++nr) codec.dekodieren(codec.kodieren(pruefung::rahmen_nr(signal, nr)));
    const auto ersatz = codec.dekodieren(std::nullopt);
    ASSERT_EQ(ersatz.size(), RAHMEN_8K);
    EXPECT_TRUE(std::any_of(ersatz.begin(), ersatz.end(), [](std::int16_t w) { return w != 0; }))
        << "die Verschleierung setzt das Signal fort";
}

TEST(Opus, KurzesStueckLaesstDasEndeDesRahmensStill) {
    Opus codec;
    const auto signal = pruefung::sprechsignal(10);
    for (std::size_t nr = 0; nr < 10; ++nr) codec.dekodieren(codec.kodieren(pruefung::rahmen_nr(signal, nr)));
    // A bare TOC byte announcing one 10 ms SILK frame: 80 samples.
    const Bytes zehn_ms{0x00};
    const auto rahmen = codec.dekodieren(zehn_ms);
    ASSERT_EQ(rahmen.size(), RAHMEN_8K);
    // The first 80 samples come from the piece; the other 80 samples of the frame are zeros.
    EXPECT_TRUE(std::any_of(rahmen.begin(), rahmen.begin() + 80, [](std::int16_t w) { return w != 0; }));
    EXPECT_TRUE(std::all_of(rahmen.begin() + 80, rahmen.end(), [](std::int16_t w) { return w == 0; }));
}

// After a refused piece the decoder goes on exactly as if that piece had never
// come: the object is neither rebuilt nor disturbed.
TEST(Opus, DekoderArbeitetNachEinemFehlerWeiter) {
    const auto signal = pruefung::sprechsignal(12);
    Opus sender;
    std::vector<Bytes> stuecke;
    for (std::size_t nr = 0; nr < 12; ++nr) stuecke.push_back(sender.kodieren(pruefung::rahmen_nr(signal, nr)));

    Opus gestoert, ungestoert;
    const Bytes kaputt{0x03};
    // Both decoders see the same pieces, but only the disturbed one also gets the bad piece before
    // piece 6. Every output must still match sample for sample.
    for (std::size_t nr = 0; nr < 12; ++nr) {
        if (nr == 6) {
            const auto text = pruefung::fehlertext<std::runtime_error>([&] { gestoert.dekodieren(kaputt); });
            EXPECT_EQ(text.rfind("opus_decode: ", 0), 0u) << text;
        }
        EXPECT_EQ(gestoert.dekodieren(stuecke[nr]), ungestoert.dekodieren(stuecke[nr])) << nr;
    }
}

TEST(Opus, NichtLadbareBibliothek) {
    struct Fall {
        std::string pfad;
        std::string grund_enthaelt;
    };
    // The second file is a real library without the Opus functions.
    for (const auto& f : {Fall{"/nicht/vorhanden/libopus.so.0", "/nicht/vorhanden/libopus.so.0"},
                          Fall{"libm.so.6", "opus_encoder_create"}}) {
        try {
            Opus codec(Opus::BITRATE_VORGABE, f.pfad);
            FAIL() << "geladen: " << f.pfad;
        } catch (const std::invalid_argument&) {
            FAIL() << "als Eingabefehler gemeldet";
        } catch (const Ladefehler& fehler) {
            EXPECT_EQ(std::string(fehler.what()),
                      f.pfad + " nicht ladbar (" + fehler.grund() + "). Paket libopus0 fehlt.");
            EXPECT_NE(fehler.grund().find(f.grund_enthaelt), std::string::npos) << fehler.grund();
        }
    }
}

// Construction failures give back what was created before them.
TEST(Opus, GescheiterterAufbauGibtFrei) {
    struct Fall {
        const char* pfad;
        const char* text;
        int freigaben;
    };
    for (const auto& f : {Fall{ATTRAPPE_OPUS_OHNE_DEKODER, "opus_decoder_create: -3", 1},
                          Fall{ATTRAPPE_OPUS_OHNE_SIGNAL, "opus_encoder_ctl(4024): -1", 2}}) {
        const Bibliothek attrappe(f.pfad);
        const int* freigaben = attrappe.symbol<int*>("attrappe_freigaben");
        // Each case opens its own library file and its own counter. One release is expected when
        // the decoder cannot be created, and two when the control request fails after both objects
        // exist. The texts give the function and its numeric code.
        EXPECT_EQ(pruefung::fehlertext<std::runtime_error>([&] { Opus codec(Opus::BITRATE_VORGABE, f.pfad); }), f.text);
        EXPECT_EQ(*freigaben, f.freigaben) << f.pfad;
    }
}

}  // namespace
}  // namespace tolven::stimme
