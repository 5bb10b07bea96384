/*
 * Runs one table of byte strings through four text helpers. ist_utf8 reports well-formedness,
 * utf8_ersetzen replaces broken UTF-8 with U+FFFD, ohne_steuerzeichen puts "?" for controls and
 * stray bytes, and getrimmt strips outer whitespace. Every case also requires both rewriting
 * helpers to return well-formed UTF-8.
 */
#include "gemein/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolven {
namespace {

// U+FFFD, as "R" reads in the table.
const std::string R = "\xEF\xBF\xBD";

// One table row; an empty getrimmt means trimming must return the input unchanged.
struct Textfall {
    const char* name;
    std::string ein;
    bool utf8;                              // well-formed UTF-8
    std::string ersetzt;                    // utf8_ersetzen: one U+FFFD per broken piece
    std::string sauber;                     // ohne_steuerzeichen: "?" per control and per stray byte
    std::optional<std::string> getrimmt{};  // if not the input itself
};

class Text : public testing::TestWithParam<Textfall> {};

// All four helpers are checked against the same row, so each edge case in the table covers all of
// them at once.
TEST_P(Text, PrueftErsetztReinigtUndTrimmt) {
    const auto& f = GetParam();
    EXPECT_EQ(ist_utf8(f.ein), f.utf8);
    EXPECT_EQ(utf8_ersetzen(f.ein), f.ersetzt);
    EXPECT_TRUE(ist_utf8(utf8_ersetzen(f.ein)));
    // From the table: tab, CR, LF, VT, FF, ESC, NUL and DEL are replaced, and so are C1 controls
    // written as two-byte UTF-8 (U+0085, U+009B). Space and U+00A0 are kept.
    EXPECT_EQ(ohne_steuerzeichen(f.ein), f.sauber);
    EXPECT_TRUE(ist_utf8(ohne_steuerzeichen(f.ein)));
    // Trimming removes space, tab, CR, LF, VT and FF at both ends, keeps inner spaces, and does
    // not count U+00A0 as an edge.
    EXPECT_EQ(getrimmt(f.ein), f.getrimmt.value_or(f.ein));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faelle, Text, testing::Values(
    Textfall{"leer", "", true, "", ""},
    Textfall{"ascii", "DL1ABC", true, "DL1ABC", "DL1ABC"},
    Textfall{"umlaut_und_ersatzzeichen", "D\xC3\x96" "1" "\xEF\xBF\xBD", true, "D\xC3\x96" "1" "\xEF\xBF\xBD", "D\xC3\x96" "1" "\xEF\xBF\xBD"},
    Textfall{"vier_byte", "\xF0\x9F\x93\xBB", true, "\xF0\x9F\x93\xBB", "\xF0\x9F\x93\xBB"},
    Textfall{"hoechster_codepunkt", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    Textfall{"ueber_10ffff", "\xF4\x90\x80\x80", false, R + R + R + R, "????"},
    Textfall{"ueberlang_zwei_byte", "\xC0\xAF", false, R + R, "??"},
    Textfall{"ueberlang_c1", "\xC1\xBF", false, R + R, "??"},
    Textfall{"ueberlang_drei_byte", "\xE0\x80\xAF", false, R + R + R, "???"},
    Textfall{"ueberlang_vier_byte", "\xF0\x80\x80\xAF", false, R + R + R + R, "????"},
    Textfall{"kleinster_drei_byte", "\xE0\xA0\x80", true, "\xE0\xA0\x80", "\xE0\xA0\x80"},
    Textfall{"surrogat", "\xED\xA0\x80", false, R + R + R, "???"},
    Textfall{"surrogatpaar", "\xED\xA0\xBD\xED\xB2\xBB", false, R + R + R + R + R + R, "??????"},
    Textfall{"vor_den_surrogaten", "\xED\x9F\xBF", true, "\xED\x9F\xBF", "\xED\x9F\xBF"},
    Textfall{"am_ende_abgeschnitten", "A\xE2\x82", false, "A" + R, "A??"},
    Textfall{"mitten_abgeschnitten", "\xE2\x82" "A", false, R + "A", "??A"},
    Textfall{"fremde_bytes", "\xFE\xFF\x80\xF5", false, R + R + R + R, "????"},
    Textfall{"c0_und_escape", "A\x1B[31m\x07\r\n\tB", true, "A\x1B[31m\x07\r\n\tB", "A?[31m????B"},
    Textfall{"nul", std::string("A\0B", 3), true, std::string("A\0B", 3), "A?B"},
    Textfall{"del_und_c1", "\x7F\xC2\x85\xC2\x9B\xC2\xA0", true, "\x7F\xC2\x85\xC2\x9B\xC2\xA0", "???\xC2\xA0"},
    Textfall{"c1_als_einzelbyte", "\x85\x9B", false, R + R, "??"},
    Textfall{"leerraum_aussen", "  \t DL1ABC \r\n\v\f", true, "  \t DL1ABC \r\n\v\f", "  ? DL1ABC ????", "DL1ABC"},
    Textfall{"leerraum_innen_bleibt", " DL1 ABC ", true, " DL1 ABC ", " DL1 ABC ", "DL1 ABC"},
    Textfall{"nur_leerraum", " \t\r\n", true, " \t\r\n", " ???", ""},
    Textfall{"geschuetztes_leerzeichen_ist_kein_rand", "\xC2\xA0" "A", true, "\xC2\xA0" "A", "\xC2\xA0" "A"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace tolven
