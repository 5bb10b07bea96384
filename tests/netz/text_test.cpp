/*
 * Checks that ohne_steuerzeichen turns terminal control and escape bytes in received names into
 * '?', while printable UTF-8 passes through unchanged. Each case is one parameter of a
 * value-parameterized suite and is named after that case.
 */
#include "netz/text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tolven::netz {
namespace {

struct Feindlich {
    const char* name;
    std::string ein;
    std::string aus;
};

// Prints only the case name, so gtest's output never writes the control bytes under test to the
// terminal.
void PrintTo(const Feindlich& fall, std::ostream* aus) { *aus << fall.name; }

class OhneSteuerzeichen : public testing::TestWithParam<Feindlich> {};

TEST_P(OhneSteuerzeichen, ErsetztJedesSteuerzeichenDurchFragezeichen) {
    const auto& fall = GetParam();
    const std::string aus = ohne_steuerzeichen(fall.ein);
    EXPECT_EQ(aus, fall.aus);
    // Independently of the expected string, the output must contain no C0 control, no DEL, and no
    // C1 control in its UTF-8 form C2 80..C2 9F.
    for (std::size_t i = 0; i < aus.size(); ++i) {
        const auto c = static_cast<unsigned char>(aus[i]);
        EXPECT_FALSE(c < 0x20 || c == 0x7F) << "byte " << i;
        EXPECT_FALSE(c == 0xC2 && i + 1 < aus.size() && static_cast<unsigned char>(aus[i + 1]) < 0xA0) << "C1 at " << i;
    }
}

// Only the control byte of an escape sequence is replaced, so "\x1b[2J" becomes "?[2J". An encoded
// C1 pair becomes a single '?', as does a raw 0x9B or 0x85, and each byte of broken UTF-8 gets its
// own '?'. NBSP, U+FFFD and four-byte characters stay as they are.
INSTANTIATE_TEST_SUITE_P(Namen, OhneSteuerzeichen,
                         testing::Values(Feindlich{"schirm_loeschen",
                                                   "\x1b[2J\x1b[H"
                                                   "DL1",
                                                   "?[2J?[H"
                                                   "DL1"},
                                         Feindlich{"fenstertitel", "\x1b]0;weg\x07", "?]0;weg?"},
                                         Feindlich{"zwischenablage", "\x1b]52;c;ZWNobw==\x1b\\", "?]52;c;ZWNobw==?\\"},
                                         Feindlich{"wagenruecklauf", "OE3XYZ\rDL1ABC", "OE3XYZ?DL1ABC"},
                                         Feindlich{"falsches_ende", "X\nEnde", "X?Ende"},
                                         Feindlich{"tab_nul_del", std::string("A\tB\0C\x7f", 6), "A?B?C?"},
                                         Feindlich{"c1_als_utf8",
                                                   "\xc2\x9b"
                                                   "2J\xc2\x9d"
                                                   "0;x\xc2\x9c",
                                                   "?2J?0;x?"},
                                         Feindlich{"c1_als_rohes_byte",
                                                   "\x9b"
                                                   "2J\x85",
                                                   "?2J?"},
                                         Feindlich{"kaputtes_utf8", "\xc3\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80",
                                                   "???????????"},
                                         Feindlich{"lesbares_bleibt", "DL1ÄÖ \xc2\xa0\xef\xbf\xbd\xf0\x9f\x93\xbb-9",
                                                   "DL1ÄÖ \xc2\xa0\xef\xbf\xbd\xf0\x9f\x93\xbb-9"},
                                         Feindlich{"leer", "", ""}),
                         [](const testing::TestParamInfo<Feindlich>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolven::netz
