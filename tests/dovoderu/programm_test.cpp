/*
 * Checks the program's plain helpers against fixed tables of cases: the client info bytes, the
 * list of codecs offered from the registry's names, and the codec chosen at start from a saved
 * name. Each case table is read top to bottom with one expectation per row, so a failing row is
 * reported on its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dovoderu/programm.hpp"

namespace dov = tolven::dovoderu;

namespace {

using Namen = std::vector<std::string>;

TEST(Programm, KlientInfo) {
    // The expected bytes are the characters of the text alone, with no terminating zero.
    const std::string text = "ver=1.4.0;os=" + dov::OS;
    EXPECT_EQ(dov::klient_info(), std::vector<std::uint8_t>(text.begin(), text.end()));
#if defined(__linux__)
    const std::string linux_info = "ver=1.4.0;os=linux";
    EXPECT_EQ(dov::klient_info(), std::vector<std::uint8_t>(linux_info.begin(), linux_info.end()));
    // "ver=1.4.0;" has 10 characters and "os=linux" 8, so 18 shows no extra byte is appended.
    EXPECT_EQ(dov::klient_info().size(), 18u);
#endif
}

// The rows show the rule: codec2 is never offered, opus comes first, then pcm, then the rest, here
// gsm before zeta although zeta comes first in the input; an empty input gives an empty list.
TEST(Programm, CodecAuswahl) {
    struct Fall {
        Namen bekannt;
        Namen auswahl;
    };
    // clang-format off
    const Fall faelle[] = {
        {{"codec2", "opus", "pcm"}, {"opus", "pcm"}},
        {{"pcm", "codec2", "opus"}, {"opus", "pcm"}},
        {{"pcm"}, {"pcm"}},
        {{"codec2"}, {}},
        {{"zeta", "pcm", "gsm", "codec2", "opus"}, {"opus", "pcm", "gsm", "zeta"}},
        {{}, {}},
    };
    // clang-format on
    for (const auto& f : faelle) EXPECT_EQ(dov::codec_auswahl_bilden(f.bekannt), f.auswahl);
}

TEST(Programm, StartCodec) {
    const Namen bekannt = {"codec2", "opus", "pcm"};
    const Namen auswahl = dov::codec_auswahl_bilden(bekannt);
    struct Fall {
        std::optional<std::string> gespeichert;
        std::string erwartet;
    };
    // A saved name is kept only when it is in the offered list; codec2, gsm and no saved name all
    // fall back to opus.
    const Fall faelle[] = {
        {"pcm", "pcm"}, {"opus", "opus"}, {"codec2", "opus"}, {"gsm", "opus"}, {std::nullopt, "opus"},
    };
    for (const auto& f : faelle) EXPECT_EQ(dov::start_codec(f.gespeichert, auswahl, bekannt), f.erwartet);
    // Without opus in the registry, the first offered codec stands in.
    EXPECT_EQ(dov::start_codec("codec2", {"pcm", "gsm"}, {"codec2", "gsm", "pcm"}), "pcm");
    // With nothing offered the result is the empty string.
    EXPECT_EQ(dov::start_codec("codec2", {}, {"codec2"}), "");
}

// The one-argument form works on the built-in registry, whose offer is exactly opus and pcm.
TEST(Programm, AuswahlAusDerRegistratur) {
    EXPECT_EQ(dov::CODEC_AUSWAHL, (Namen{"opus", "pcm"}));
    EXPECT_EQ(dov::start_codec("codec2"), "opus");
    EXPECT_EQ(dov::start_codec("gsm"), "opus");
    EXPECT_EQ(dov::start_codec(std::nullopt), "opus");
    EXPECT_EQ(dov::start_codec("pcm"), "pcm");
}

}  // namespace
