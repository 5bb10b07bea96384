#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dovoderu/texte.hpp"

namespace dov = tolven::dovoderu;

namespace {

struct Fall {
    std::string sprache;
    std::string schluessel;
    dov::Werte werte;
    std::string erwartet;
};

TEST(Texte, NachschlagenUndFuellen) {
    // clang-format off
    const Fall faelle[] = {
        {"en", "senden", {{"s", 12.4}}, "TRANSMIT  12 s"},
        {"de", "senden", {{"s", 12.4}}, "SENDEN  12 s"},
        {"en", "senden", {{"s", 30.2}}, "TRANSMIT  30 s"},
        // An exact half rounds to the even neighbour, as the placeholder format does.
        {"en", "senden", {{"s", 12.5}}, "TRANSMIT  12 s"},
        {"en", "senden", {{"s", 13.5}}, "TRANSMIT  14 s"},
        {"en", "senden", {{"s", 0.5}}, "TRANSMIT  0 s"},
        {"en", "senden", {{"s", 552}}, "TRANSMIT  552 s"},
        {"en", "senden_rest", {{"r", 47.6}}, "  (48 s left)"},
        {"de", "senden_rest", {{"r", 47.6}}, "  (noch 48 s)"},
        {"en", "bereit", {{"kanal", 7}, {"codec", "PCM16"}},
         "ready  \u00b7  channel 7  \u00b7  sending PCM16"},
        {"de", "empfang_status", {{"sprecher", "DL1ABC"}, {"codec", "Opus-24k"}},
         "EMPFANG  DL1ABC  \u00b7  Opus-24k"},
        {"de", "eingabe", {{"e", std::invalid_argument("Rufzeichen fehlt")}},
         "Eingabe: Rufzeichen fehlt"},
        {"en", "zahlen",
         {{"puffer", 3}, {"verloren", 0}, {"verschleiert", 1}, {"uebersprungen", 2},
          {"verworfen", std::size_t{4}}},
         "Jitter buffer 3 frames  \u00b7  lost 0  \u00b7  concealed 1  \u00b7  skipped 2  \u00b7  mic backlog 4"},
        // Without values the text keeps its braces.
        {"en", "zahlen", {},
         "Jitter buffer {puffer} frames  \u00b7  lost {verloren}  \u00b7  concealed {verschleiert}"
         "  \u00b7  skipped {uebersprungen}  \u00b7  mic backlog {verworfen}"},
        {"en", "senden", {}, "TRANSMIT  {s:.0f} s"},
        // A key neither table has comes back as it is, also with values.
        {"en", "gibt_es_nicht", {}, "gibt_es_nicht"},
        {"de", "gibt_es_nicht", {{"s", 1}}, "gibt_es_nicht"},
        // A placeholder without a value stays; a float in a plain placeholder keeps ".0".
        {"en", "bereit", {{"kanal", 3.0}}, "ready  \u00b7  channel 3.0  \u00b7  sending {codec}"},
        {"en", "verbinde", {}, "connecting \u2026"},
        {"de", "ptt", {}, "SENDEN\n(halten \u00b7 oder Leertaste)"},
        {"en", "ptt", {}, "TRANSMIT\n(hold \u00b7 or spacebar)"},
        {"en", "keine_antwort", {}, "no answer from the reflector"},
        {"de", "keine_antwort", {}, "keine Antwort vom Reflektor"},
    };
    // clang-format on
    for (const auto& f : faelle)
        EXPECT_EQ(dov::text_nachschlagen(f.sprache, f.schluessel, f.werte), f.erwartet)
            << f.sprache << " " << f.schluessel;
}

TEST(Texte, BeideSprachenHabenDieselbenSchluessel) {
    const auto& en = dov::SPRACHEN.at("en");
    const auto& de = dov::SPRACHEN.at("de");
    ASSERT_EQ(en.size(), de.size());
    for (auto a = en.begin(), b = de.begin(); a != en.end(); ++a, ++b) EXPECT_EQ(a->first, b->first);
    // The 32 texts of the window's layout, the wait for the reflector and its silence, three
    // tooltips, four about the settings file, 13 accessible names and descriptions, eight
    // announcements and ten Alt+letter shortcuts.
    EXPECT_EQ(en.size(), 72u);
}

TEST(Texte, SprachAnzeigeUndUmkehrung) {
    ASSERT_EQ(dov::SPRACH_ANZEIGE.size(), 2u);
    EXPECT_EQ(dov::SPRACH_ANZEIGE[0], (std::pair<std::string, std::string>{"en", "English"}));
    EXPECT_EQ(dov::SPRACH_ANZEIGE[1], (std::pair<std::string, std::string>{"de", "Deutsch"}));
    for (const auto& [code, anzeige] : dov::SPRACH_ANZEIGE) EXPECT_EQ(dov::ANZEIGE_SPRACHE.at(anzeige), code);
}

}  // namespace
