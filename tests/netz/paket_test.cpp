/*
 * Tests the wire format that packen writes and entpacken reads, byte by byte: a 28-byte header
 * followed by the payload. It also checks how out-of-range values are cut to the width of their
 * field. Callsigns are checked both ways: packing puts '?' in place of non-ASCII, while reading
 * puts U+FFFD in its place. rahmen_teilen is tested on packets that went through packen and
 * entpacken, so its piece size depends on what the header kept. The remaining tests cover
 * art_name, the text form of a header and liste_lesen on comma-separated member lists.
 */
#include "netz/paket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tolven::netz {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Turns a hex string into bytes. Spaces are dropped first, so the expected headers can be grouped
// by field; only full digit pairs are read, so a trailing odd digit is ignored.
Bytes hex(std::string_view text) {
    Bytes aus;
    std::string ziffern;
    for (char z : text) {
        if (z != ' ') ziffern.push_back(z);
    }
    for (std::size_t i = 0; i + 1 < ziffern.size(); i += 2) {
        aus.push_back(static_cast<std::uint8_t>(std::stoi(ziffern.substr(i, 2), nullptr, 16)));
    }
    return aus;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The packet must hold at least KOPF_LAENGE bytes.
Bytes kopf_von(const Bytes& paket) { return Bytes(paket.begin(), paket.begin() + KOPF_LAENGE); }

TEST(Paket, SprachpaketByteGenau) {
    const Bytes nutzlast(180, 0xAB);
    const Bytes paket =
        packen(TYP_SPRACHE, 5, 2, FLAG_ANFANG, 3, 0xDEADBEEF, 7, "DL1ABC", nutzlast, TTL_VORGABE, 60, ART_DESKTOP);
    // 28 header bytes plus the 180 payload bytes.
    ASSERT_EQ(paket.size(), 208u);
    // Fields in order: four magic bytes, version, type, channel, codec, flags, piece count, TTL,
    // frame length (60 = 3C), stream id, sequence number as big-endian 16 bits, nine callsign
    // bytes padded with zeros, and art.
    EXPECT_EQ(kopf_von(paket), hex("544F4C56 01 01 05 02 01 03 08 3C DEADBEEF 0007"
                                   "444C3141424300 0000 01"));
    EXPECT_EQ(Bytes(paket.begin() + 28, paket.end()), nutzlast);
}

TEST(Paket, LebenszeichenByteGenauMitZusatz) {
    const Bytes zusatz = bytes("ver=1.2;os=linux");
    // TTL, frame length and art are left to their defaults, which show up as 08, 00 and 00 in the
    // header.
    const Bytes paket = packen(TYP_LEBEN, 200, 1, 0, 0, 0, 0, "OE3XYZ", zusatz);
    EXPECT_EQ(kopf_von(paket), hex("544F4C56 01 02 C8 01 00 00 08 00 00000000 0000"
                                   "4F453358595A 000000 00"));
    EXPECT_EQ(Bytes(paket.begin() + 28, paket.end()), zusatz);
}

TEST(Paket, ListeUndBesetztVomReflektorWerdenGelesen) {
    for (int typ : {TYP_LISTE, TYP_BESETZT}) {
        // A 28-byte header with an all-zero callsign field; byte 5, the type, is set for each
        // case.
        Bytes roh = hex("544F4C56 01 00 07 00 00 00 08 00 00000000 0000 000000000000000000 00");
        roh[5] = static_cast<std::uint8_t>(typ);
        const Bytes text = bytes("A:1,B");
        roh.insert(roh.end(), text.begin(), text.end());
        const auto k = entpacken(roh);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->typ, typ);
        EXPECT_EQ(k->kanal, 7);
        EXPECT_EQ(k->ruf, "");
        // The payload comes back byte for byte; entpacken does not interpret the list text.
        EXPECT_EQ(k->nutzlast, text);
    }
}

TEST(Paket, HinUndZurueck) {
    const Bytes nutzlast = {1, 2, 3, 4, 5, 6};
    const auto k = entpacken(
        packen(TYP_SPRACHE, 255, 1, FLAG_ANFANG | FLAG_ENDE, 2, 0x01020304, 65535, "HB9Z", nutzlast, 8, 3, ART_HANDY));
    ASSERT_TRUE(k);
    // The flags read back equal 3, the value of FLAG_ANFANG | FLAG_ENDE here. Channel 255 and
    // sequence 65535 sit at the top of their one-byte and two-byte fields.
    const Kopf erwartet{TYP_SPRACHE, 255, 1, 3, 2, 8, 3, 0x01020304, 65535, "HB9Z", ART_HANDY, nutzlast};
    EXPECT_EQ(*k, erwartet);
}

struct MaskenFall {
    const char* name;
    int kanal;
    std::int64_t strom_id;
    std::int64_t folge;
    Art art;
    std::string kopf_6_bis_27;
};

// Out-of-range numbers keep only their low bytes. Channel 256 gives 00 and -1 gives FF, sequence
// 65537 gives 0001, a stream id of 2^32+5 gives 00000005, and art 257 gives 01.
TEST(Paket, KanalStromFolgeUndArtWerdenAufIhreBreiteGekuerzt) {
    // clang-format off
    const MaskenFall faelle[] = {
        {"kanal 256", 256, 1, 1, 0, "00 00 00 00 08 00 00000001 0001"},
        {"kanal -1", -1, 1, 1, 0, "FF 00 00 00 08 00 00000001 0001"},
        {"folge 65536", 3, 1, 65536, 0, "03 00 00 00 08 00 00000001 0000"},
        {"folge 65537", 3, 1, 65537, 0, "03 00 00 00 08 00 00000001 0001"},
        {"strom 2^32+5", 3, (std::int64_t{1} << 32) + 5, 0, 0, "03 00 00 00 08 00 00000005 0000"},
        {"art 1", 3, 0, 0, 1, "03 00 00 00 08 00 00000000 0000"},
        {"art 257", 3, 0, 0, 257, "03 00 00 00 08 00 00000000 0000"},
    };
    // clang-format on
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const Bytes paket = packen(TYP_LEBEN, f.kanal, 0, 0, 0, f.strom_id, f.folge, "", {}, 8, 0, f.art);
        // The expected string covers header bytes 6 to 17, from channel through sequence number;
        // the art byte is checked separately below.
        EXPECT_EQ(Bytes(paket.begin() + 6, paket.begin() + 18), hex(f.kopf_6_bis_27));
        EXPECT_EQ(paket[27], f.art % 256);
    }
}

// Frame length is not masked like the other fields: masking would make 320 into 40 and -1 into FF.
// Instead, any value outside 1..255 is stored as 0.
TEST(Paket, RahmenLaengeNurVonEinsBis255) {
    const std::pair<int, int> faelle[] = {{0, 0}, {1, 1}, {60, 60}, {255, 255}, {256, 0}, {320, 0}, {-1, 0}};
    for (auto [gegeben, erwartet] : faelle) {
        const Bytes paket = packen(TYP_SPRACHE, 0, 0, 0, 0, 1, 0, "X", {}, 8, gegeben);
        EXPECT_EQ(paket[11], erwartet) << "rahmen_laenge " << gegeben;
    }
}

struct RufFall {
    const char* name;
    std::string ruf;
    std::string feld;  // the nine callsign bytes, hex
    std::string zurueck;
};

// Packing puts one '?' in place of each valid multi-byte UTF-8 character, and one '?' per byte of
// an invalid, cut-off, overlong or surrogate sequence. The result is then cut to nine bytes, so
// ten two-byte letters give nine '?'. entpacken reads the field back up to the first zero.
TEST(Paket, RuffeldAusUtf8) {
    // clang-format off
    const RufFall faelle[] = {
        {"kurz", "DL1ABC", "444C31414243000000", "DL1ABC"},
        {"neun ohne null", "DL1ABCDEF", "444C31414243444546", "DL1ABCDEF"},
        {"zehn gekuerzt", "DL1ABCDEFG", "444C31414243444546", "DL1ABCDEF"},
        {"umlaut ein zeichen", "D\xC3\x96" "1A", "443F31410000000000", "D?1A"},
        {"euro drei byte", "\xE2\x82\xAC" "A", "3F4100000000000000", "?A"},
        {"emoji vier byte", "\xF0\x9F\x93\xBB" "B", "3F4200000000000000", "?B"},
        {"ungueltige bytes", "\xFF\xFE" "C", "3F3F43000000000000", "??C"},
        {"abgebrochene folge", "\xE2\x82" "A", "3F3F41000000000000", "??A"},
        {"ueberlang", "\xC0\xAF", "3F3F00000000000000", "??"},
        {"surrogat", "\xED\xA0\x80", "3F3F3F000000000000", "???"},
        {"nach ersatz gekuerzt", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
         "3F3F3F3F3F3F3F3F3F", "?????????"},
    };
    // clang-format on
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const Bytes paket = packen(TYP_LEBEN, 0, 0, 0, 0, 0, 0, f.ruf, {}, 8, 0, ART_HANDY);
        EXPECT_EQ(Bytes(paket.begin() + 18, paket.begin() + 27), hex(f.feld));
        // A full nine-byte callsign must not spill into the art byte at offset 27.
        EXPECT_EQ(paket[27], ART_HANDY);
        const auto k = entpacken(paket);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->ruf, f.zurueck);
    }
}

// Reading differs from packing: a stray byte 0xC4 becomes the three-byte U+FFFD rather than '?',
// and the zero byte ends the callsign, so the trailing 'X' is dropped.
TEST(Paket, EntpackenLiestRufMitErsatzzeichenOhneKuerzen) {
    Bytes roh = packen(TYP_LEBEN, 0, 0, 0, 0, 0, 0, "");
    const Bytes ruf = {'a', 0xC4, ' ', 'b', 0, 'X'};
    std::copy(ruf.begin(), ruf.end(), roh.begin() + 18);
    const auto k = entpacken(roh);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->ruf, "a\xEF\xBF\xBD b");
}

// A header with no payload is exactly KOPF_LAENGE bytes long and is accepted. One byte less, an
// empty buffer, version 2 or any altered magic byte yields nothing.
TEST(Paket, WasKeinPaketIstGibtNichts) {
    const Bytes gut = packen(TYP_LEBEN, 1, 0, 0, 0, 0, 0, "A");
    ASSERT_EQ(gut.size(), KOPF_LAENGE);
    const auto k = entpacken(gut);
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->nutzlast.empty());

    EXPECT_FALSE(entpacken(Bytes(gut.begin(), gut.end() - 1)));
    EXPECT_FALSE(entpacken(Bytes{}));
    Bytes version2 = gut;
    version2[4] = 2;
    EXPECT_FALSE(entpacken(version2));
    for (std::size_t i = 0; i < 4; ++i) {
        Bytes magie = gut;
        magie[i] = 'x';
        EXPECT_FALSE(entpacken(magie)) << "magic byte " << i;
    }
}

// An unknown type is not a reason to reject the packet; type 9 comes back as it was packed.
TEST(Paket, UnbekannterTypWirdTrotzdemGelesen) {
    const auto k = entpacken(packen(9, 1, 0, 0, 0, 0, 0, "A"));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->typ, 9);
}

// One rahmen_teilen case: the codec and frame length given to packen, the piece count and payload
// size, and the expected number and size of pieces.
struct TeilenFall {
    const char* name;
    int codec;
    int rahmen_laenge;  // passed to packen
    int anzahl;
    std::size_t nutzlast_byte;
    std::size_t stuecke;
    std::size_t stueck_byte;
};

// Codec 0 with a header length of 0 still splits into 320-byte pieces, while a nonzero header
// length is used as it stands. Only whole pieces count: 20 bytes in 8-byte pieces give two, and
// extra bytes are ignored. An unknown codec with length 0, a count of 0 or an empty payload each
// give no pieces.
TEST(Paket, RahmenTeilen) {
    // clang-format off
    const TeilenFall faelle[] = {
        {"pcm16 ueber die tabelle", 0, 320, 3, 960, 3, 320},
        {"byte schlaegt tabelle", 1, 60, 3, 180, 3, 60},
        {"codec2", 1, 8, 3, 24, 3, 8},
        {"opus", 2, 60, 2, 120, 2, 60},
        {"laenge 0 und unbekannter codec", 7, 0, 3, 30, 0, 0},
        {"nur ganze stuecke", 1, 8, 3, 20, 2, 8},
        {"ueberschuss ignoriert", 1, 8, 3, 30, 3, 8},
        {"anzahl 0", 2, 60, 0, 180, 0, 0},
        {"leere nutzlast", 2, 60, 3, 0, 0, 0},
    };
    // clang-format on
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Bytes nutzlast(f.nutzlast_byte);
        // Each payload byte holds its own index, so a piece taken from the wrong offset fails the
        // comparison.
        for (std::size_t i = 0; i < nutzlast.size(); ++i) nutzlast[i] = static_cast<std::uint8_t>(i);
        const auto k = entpacken(packen(TYP_SPRACHE, 0, f.codec, 0, f.anzahl, 1, 0, "A", nutzlast, 8, f.rahmen_laenge));
        ASSERT_TRUE(k);
        const auto stuecke = rahmen_teilen(*k);
        ASSERT_EQ(stuecke.size(), f.stuecke);
        for (std::size_t i = 0; i < stuecke.size(); ++i) {
            const auto anfang = nutzlast.begin() + static_cast<std::ptrdiff_t>(i * f.stueck_byte);
            EXPECT_EQ(stuecke[i], Bytes(anfang, anfang + static_cast<std::ptrdiff_t>(f.stueck_byte)));
        }
    }
    // 320 does not fit the one-byte field, so the header carries 0, and the first case's piece
    // size comes from the codec.
    EXPECT_EQ(entpacken(packen(TYP_SPRACHE, 0, 0, 0, 3, 1, 0, "A", Bytes(960), 8, 320))->rahmen_laenge, 0);
}

TEST(Paket, ArtName) {
    // clang-format off
    const std::pair<long long, std::string> faelle[] = {
        {0, "Repeater"}, {1, "Desktop"}, {2, "Handy"}, {5, "?5"}, {7, "?7"}, {-3, "?-3"}, {255, "?255"}};
    // Values 0 to 2 have names; any other value, negative ones included, prints as '?' followed by
    // its decimal value.
    for (const auto& [art, name] : faelle) EXPECT_EQ(art_name(art), name);
}

TEST(Paket, TextForm) {
    const auto k = entpacken(packen(TYP_SPRACHE, 12, 2, 0, 3, 0xAB, 42, "DL1ABC"));
    ASSERT_TRUE(k);
    // The stream id prints as eight lowercase hex digits, so 0xAB becomes 000000ab; the other
    // numbers print in decimal.
    EXPECT_EQ(text(*k), "<DL1ABC Typ1 Kanal12 Strom000000ab Folge42>");
}

struct ListenFall {
    const char* name;
    std::string text;
    std::vector<std::string> namen;
    std::map<std::string, long long> arten;
};

// Entries are split at commas, then at the first colon. An empty name drops the entry, and a name
// keeps its spaces. The kind after the colon may have surrounding whitespace and a sign; anything
// else gives 0, as for "x", "1:2", "-" or a number too large for long long. A repeated name is
// listed twice, but the map keeps the last kind.
TEST(Paket, TeilnehmerlisteLesen) {
    const ListenFall faelle[] = {
        {"gemischt", "A,B:1,C:x,:2,,D:1:2", {"A", "B", "C", "D"}, {{"A", 0}, {"B", 1}, {"C", 0}, {"D", 0}}},
        {"leer", "", {}, {}},
        {"doppelt", "A:1,A:2", {"A", "A"}, {{"A", 2}}},
        {"vorzeichen und leerraum", "A: 2 ,B:-3,C:+4,D:\t5\n", {"A", "B", "C", "D"},
         {{"A", 2}, {"B", -3}, {"C", 4}, {"D", 5}}},
        {"doppelpunkt ohne art", "X:", {"X"}, {{"X", 0}}},
        {"nur zeichen", "A:-,B:+,C: ", {"A", "B", "C"}, {{"A", 0}, {"B", 0}, {"C", 0}}},
        {"zu gross", "A:99999999999999999999", {"A"}, {{"A", 0}}},
        {"ruf unveraendert", " dl1a :1", {" dl1a "}, {{" dl1a ", 1}}},
        {"nur kommas", ",,,", {}, {}},
    };
    // clang-format on
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto liste = liste_lesen(bytes(f.text));
        EXPECT_EQ(liste.namen, f.namen);
        EXPECT_EQ(liste.arten, f.arten);
    }
}

TEST(Paket, TeilnehmerlisteMitNichtAscii) {
    // The lone byte 0xE4 is not valid UTF-8 and becomes U+FFFD, both in the name list and in the
    // map key.
    const auto liste = liste_lesen(Bytes{'A', 0xE4, ':', '1'});
    EXPECT_THAT(liste.namen, ElementsAre("A\xEF\xBF\xBD"));
    EXPECT_THAT(liste.arten, ElementsAre(Pair("A\xEF\xBF\xBD", 1)));
}

}  // namespace
}  // namespace tolven::netz
