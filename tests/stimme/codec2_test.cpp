/*
 * Tests the Codec2 adapter in its 3200 bit/s mode: 8 bytes per 160-sample frame, padding or
 * capping of pieces of other sizes, and rejection of a missing piece. It also covers the errors
 * raised when the library cannot load, returns no state, or reports a different frame length.
 */
#include "stimme/codec2.hpp"

#include <gtest/gtest.h>

#include "fehlertext.hpp"
#include "sprechsignal.hpp"

namespace tolven::stimme {
namespace {

TEST(Codec2, AchtByteJeRahmenUnd160WerteZurueck) {
    Codec2 codec;
    EXPECT_EQ(codec.kennung(), 1);
    EXPECT_EQ(codec.name(), "Codec2-3200");
    // 3200 bit/s over a 20 ms frame of 160 samples at 8 kHz is 64 bits, hence 8 bytes.
    EXPECT_EQ(codec.nutzlast(), 8u);
    const auto signal = pruefung::sprechsignal(20);
    for (std::size_t nr = 0; nr < 20; ++nr) {
        const auto roh = codec.kodieren(pruefung::rahmen_nr(signal, nr));
        ASSERT_EQ(roh.size(), 8u);
        ASSERT_EQ(codec.dekodieren(roh).size(), RAHMEN_8K);
    }
    const Rahmen stille(RAHMEN_8K, 0);
    EXPECT_EQ(codec.dekodieren(codec.kodieren(stille)).size(), RAHMEN_8K);
}

// The decoder carries state, so each variant runs on its own fresh object after
// the same history.
Rahmen nach_vorlauf_dekodiert(const Bytes& stueck) {
    Codec2 codec;
    const auto signal = pruefung::sprechsignal(4);
    for (std::size_t nr = 0; nr < 4; ++nr) codec.dekodieren(codec.kodieren(pruefung::rahmen_nr(signal, nr)));
    return codec.dekodieren(stueck);
}

TEST(Codec2, KurzeStueckeMitNullenLangeNachAchtByteGekappt) {
    const Bytes acht{0x9A, 0x3C, 0x71, 0xE2, 0x05, 0xB8, 0x44, 0x1F};
    const Bytes fuenf(acht.begin(), acht.begin() + 5);
    Bytes aufgefuellt = fuenf;
    aufgefuellt.resize(8, 0);
    Bytes zwoelf = acht;
    zwoelf.insert(zwoelf.end(), {0xFF, 0xFF, 0xFF, 0xFF});

    // Five bytes must decode like the same five followed by three zeros, and twelve like their
    // first eight. The inequality shows that the three missing bytes change the result, so the
    // first check cannot pass trivially.
    EXPECT_EQ(nach_vorlauf_dekodiert(fuenf), nach_vorlauf_dekodiert(aufgefuellt));
    EXPECT_EQ(nach_vorlauf_dekodiert(zwoelf), nach_vorlauf_dekodiert(acht));
    EXPECT_NE(nach_vorlauf_dekodiert(fuenf), nach_vorlauf_dekodiert(acht));
}

TEST(Codec2, FehlendesStueckIstEinFehler) {
    Codec2 codec;
    EXPECT_THROW(codec.dekodieren(std::nullopt), std::invalid_argument);
}

TEST(Codec2, NichtLadbareBibliothekMeldetDenLader) {
    const std::string pfad = "/nicht/vorhanden/libcodec2.so.1.2";
    try {
        Codec2 codec(pfad);
        FAIL() << "geladen";
    } catch (const std::invalid_argument&) {
        FAIL() << "als Eingabefehler gemeldet";
    } catch (const Ladefehler& fehler) {
        // Here what() is the loader's text itself, beginning with the path, with no package hint
        // added as the Opus adapter does.
        EXPECT_EQ(std::string(fehler.what()), fehler.grund());
        EXPECT_EQ(std::string(fehler.what()).rfind(pfad, 0), 0u) << fehler.what();
    }
}

TEST(Codec2, ZustandOhneBibliothekFehlt) {
    // The library at ATTRAPPE_CODEC2_OHNE_ZUSTAND returns null from codec2_create.
    EXPECT_EQ(pruefung::fehlertext<std::runtime_error>([] { Codec2 codec(ATTRAPPE_CODEC2_OHNE_ZUSTAND); }),
              "codec2_create fehlgeschlagen");
}

TEST(Codec2, FremdeRahmenlaengeGibtDenZustandFrei) {
    const Bibliothek attrappe(ATTRAPPE_CODEC2_320);
    // The counter is read through this handle after the codec fails to build. Exactly one
    // codec2_destroy call must have released the state created before the frame length was
    // compared.
    const int* freigaben = attrappe.symbol<int*>("attrappe_freigaben");
    EXPECT_EQ(pruefung::fehlertext<std::runtime_error>([] { Codec2 codec(ATTRAPPE_CODEC2_320); }),
              "Codec2 erwartet 320 Werte, der Rahmen hat 160");
    EXPECT_EQ(*freigaben, 1);
}

}  // namespace
}  // namespace tolven::stimme
