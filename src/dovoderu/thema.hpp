#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tolven::dovoderu {

// "#rrggbb", lower-case hex digits.
using Farbe = std::string;

// The status field's pair for one meaning.
struct Farbpaar {
    Farbe flaeche;
    Farbe schrift;
    bool operator==(const Farbpaar&) const = default;
};

using Palette = std::map<std::string, std::variant<Farbe, Farbpaar>, std::less<>>;

// Theme name ("hell", "dunkel") to its palette; both have the same keys.
extern const std::map<std::string, Palette, std::less<>> PALETTEN;

// The current palette. Every drawing and the style setup read it when they draw, so a theme
// switch (palette_setzen) replaces its contents in place and nothing has to be rebuilt. Starts
// dark.
const Palette& aktuelle_palette();

// What the status field means; never painted, only turned into the current palette's pair.
inline constexpr std::string_view RUHIG = "#3c3c3c";
inline constexpr std::string_view EMPFANG = "#1a7f37";
inline constexpr std::string_view SENDEN = "#c0392b";
// The reflector does not answer.
inline constexpr std::string_view WARNUNG = "#b26b00";

// A colour of the current palette; throws std::out_of_range for a key it lacks.
const Farbe& farbe(std::string_view schluessel);
const Farbpaar& farbpaar(std::string_view schluessel);

// The current palette's pair for a meaning colour; any other colour gets the idle pair.
const Farbpaar& lage_paar(std::string_view bedeutung);

// "hell" stays "hell", every other name counts as "dunkel".
std::string thema_name(std::string_view name);

// Replaces the contents of the current palette with the named theme's palette; returns the
// theme now in force.
std::string palette_setzen(std::string_view name);

// The theme button shows the glyph of the theme one would switch to.
std::string thema_zeichen(std::string_view thema);

// Qt style sheet that reproduces the widget styles from the current palette.
std::string stilblatt();

}  // namespace tolven::dovoderu
