/*
 * Holds the two theme palettes, the one current palette that every colour lookup reads, and the
 * style sheet built from it. palette_setzen copies a theme's entries into the current palette, and
 * farbe, farbpaar and lage_paar look keys up there, so any lookup or stilblatt call after a switch
 * sees the new theme. Each entry is either a single colour or a surface/text pair, and asking for
 * the wrong kind throws std::bad_variant_access.
 */
#include "dovoderu/thema.hpp"

#include <stdexcept>
#include <utility>

namespace tolven::dovoderu {

// The lage_ entries are the only pairs; any key stilblatt names must be one of the single colours,
// since farbe reads it with std::get<Farbe>.
const std::map<std::string, Palette, std::less<>> PALETTEN = {
    {"hell",
     {
         {"grund", "#eef2f7"},
         {"karte", "#ffffff"},
         {"rahmen", "#d8e0ea"},
         {"text", "#1f2a37"},
         {"matt", "#646e83"},
         {"akzent", "#1b6dc9"},
         {"feld", "#ffffff"},
         {"feld_text", "#1f2a37"},
         {"taste_oben", "#2f8bf0"},
         {"taste_unten", "#155fb0"},
         {"aus_oben", "#dfe6ee"},
         {"aus_unten", "#d3dbe5"},
         {"aus_schrift", "#9aa5b1"},
         {"send_oben", "#e0463a"},
         {"send_unten", "#98281b"},
         {"pegel_leer", "#e3e9f0"},
         {"pegel_gut", "#25a55a"},
         {"pegel_warn", "#e0a800"},
         {"pegel_voll", "#e0463a"},
         {"lage_ruhig", Farbpaar{"#eaf0f8", "#1f2a37"}},
         {"lage_empfang", Farbpaar{"#e8f5ec", "#147e3c"}},
         {"lage_senden", Farbpaar{"#fdecea", "#98281b"}},
         {"lage_warnung", Farbpaar{"#fff4e0", "#8a4b00"}},
         {"kopf_zeile", "#f4f7fb"},
         {"auswahl_schrift", "#ffffff"},
     }},
    {"dunkel",
     {
         {"grund", "#060b14"},
         {"karte", "#0e1626"},
         {"rahmen", "#1b2942"},
         {"text", "#e7eefb"},
         {"matt", "#8ea3c3"},
         {"akzent", "#4f8ef7"},
         {"feld", "#0a1220"},
         {"feld_text", "#e7eefb"},
         {"taste_oben", "#2563eb"},
         {"taste_unten", "#123a99"},
         {"aus_oben", "#16203380"},
         {"aus_unten", "#131c2e"},
         {"aus_schrift", "#5c6f8d"},
         {"send_oben", "#e0463a"},
         {"send_unten", "#7c1d13"},
         {"pegel_leer", "#16203a"},
         {"pegel_gut", "#22c55e"},
         {"pegel_warn", "#eab308"},
         {"pegel_voll", "#ef4444"},
         {"lage_ruhig", Farbpaar{"#101b2e", "#cfe0fb"}},
         {"lage_empfang", Farbpaar{"#0f2a1c", "#4ade80"}},
         {"lage_senden", Farbpaar{"#2a1210", "#fca5a5"}},
         {"lage_warnung", Farbpaar{"#2a1d08", "#f0a030"}},
         {"kopf_zeile", "#0b1322"},
         {"auswahl_schrift", "#060b14"},
     }},
};

namespace {

// Owned here alone: palette_setzen is the one way to change it.
Palette& palette() {
    // Built on the first call as a copy of the dark entry of PALETTEN.
    static Palette aktuell = PALETTEN.at("dunkel");
    return aktuell;
}

// The shared lookup behind farbe and farbpaar; std::less<> lets the string_view key search the map
// without building a std::string, and a missing key is reported with its name in the message.
const std::variant<Farbe, Farbpaar>& eintrag(std::string_view schluessel) {
    const Palette& p = palette();
    auto it = p.find(schluessel);
    if (it == p.end()) throw std::out_of_range("Farbe " + std::string(schluessel) + " fehlt");
    return it->second;
}

}  // namespace

const Palette& aktuelle_palette() { return palette(); }

// On a pair entry std::get throws std::bad_variant_access rather than std::out_of_range; farbpaar
// below does the same for a single-colour key.
const Farbe& farbe(std::string_view schluessel) { return std::get<Farbe>(eintrag(schluessel)); }

const Farbpaar& farbpaar(std::string_view schluessel) {
    return std::get<Farbpaar>(eintrag(schluessel));
}

// Compares the text of the meaning constants, so RUHIG, an unknown colour or an empty view all
// fall through to the idle pair.
const Farbpaar& lage_paar(std::string_view bedeutung) {
    if (bedeutung == EMPFANG) return farbpaar("lage_empfang");
    if (bedeutung == SENDEN) return farbpaar("lage_senden");
    if (bedeutung == WARNUNG) return farbpaar("lage_warnung");
    return farbpaar("lage_ruhig");
}

// The comparison is exact and case-sensitive: "hell" gives "hell", while "Hell" or an empty name
// give "dunkel".
std::string thema_name(std::string_view name) { return name == "hell" ? "hell" : "dunkel"; }

std::string palette_setzen(std::string_view name) {
    std::string thema = thema_name(name);
    const Palette& neu = PALETTEN.at(thema);
    // Clearing and refilling the same map keeps the object that aktuelle_palette hands out, so
    // holders of that reference see the new theme without asking again.
    palette().clear();
    palette().insert(neu.begin(), neu.end());
    return thema;
}

// Only the exact name "dunkel" gets the first glyph; "hell" and every other string get the second.
std::string thema_zeichen(std::string_view thema) {
    return thema == "dunkel" ? "\u2600" : "\u263e";
}

// Expands every $key through farbe at call time, so the sheet reflects the palette in force then
// and must be built again after palette_setzen to restyle.
std::string stilblatt() {
    // "$key" stands for the current palette's colour, so each rule reads like the style
    // table it reproduces.
    static constexpr std::string_view vorlage = R"(
QWidget { background-color: $grund; color: $text; font-size: 10pt; }
QFrame[stil="TFrame"] { background-color: $grund; }
QLabel { background-color: $grund; color: $text; }
QLabel[stil="Karte.TLabel"] { background-color: $karte; color: $text; }
QLabel[stil="Matt.TLabel"] { background-color: $karte; color: $matt; }
QLabel[stil="Marke.TLabel"] { background-color: $grund; color: $akzent; font-size: 17pt; font-weight: bold; }
QLabel[stil="Unter.TLabel"] { background-color: $grund; color: $matt; }
QLabel[stil="Fuss.TLabel"] { background-color: $grund; color: $matt; }
QGroupBox[stil="Karte.TLabelframe"] { background-color: $karte; border: 1px solid $rahmen; margin-top: 0.9em; font-size: 10pt; font-weight: bold; }
QGroupBox[stil="Karte.TLabelframe"]::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0px 4px; background-color: $grund; color: $akzent; }
QLineEdit, QComboBox, QAbstractSpinBox { background-color: $feld; color: $feld_text; border: 1px solid $rahmen; padding: 4px; selection-background-color: $akzent; }
QComboBox:!editable { background-color: $feld; color: $feld_text; selection-background-color: $feld; selection-color: $feld_text; }
QComboBox:disabled, QComboBox:!editable:disabled { color: $matt; }
QLineEdit:disabled, QAbstractSpinBox:disabled { color: $matt; }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView { background-color: $karte; color: $text; border: 1px solid $rahmen; outline: 0; padding: 0px; selection-background-color: $akzent; selection-color: $auswahl_schrift; }
QComboBox QAbstractItemView::item { min-height: 22px; padding: 0px 4px; border: none; }
QComboBox QAbstractItemView::item:selected { background-color: $akzent; color: $auswahl_schrift; padding: 0px 4px; border: none; }
QCheckBox[stil="Karte.TCheckbutton"] { background-color: $karte; color: $text; spacing: 6px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid $matt; border-radius: 2px; background-color: $feld; }
QCheckBox::indicator:checked { border-color: $akzent; background-color: $akzent; }
QCheckBox::indicator:disabled { border-color: $rahmen; }
QScrollBar:vertical { background-color: $karte; width: 10px; margin: 0px; border: none; }
QScrollBar:horizontal { background-color: $karte; height: 10px; margin: 0px; border: none; }
QScrollBar::handle { background-color: $matt; border-radius: 3px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QPushButton { background-color: $karte; color: $text; border: 1px solid $rahmen; padding: 7px 14px; }
QPushButton:hover { background-color: $kopf_zeile; }
QPushButton:disabled { background-color: $grund; color: $matt; }
QTreeView { background-color: $karte; color: $text; border: 1px solid $rahmen; }
QTreeView::item { height: 24px; }
QTreeView::item:selected { background-color: $akzent; color: $auswahl_schrift; }
QLineEdit:focus, QComboBox:focus, QAbstractSpinBox:focus, QPushButton:focus, QTreeView:focus { border: 1px solid $akzent; }
QCheckBox::indicator:focus { border: 1px solid $akzent; }
QHeaderView::section { background-color: $kopf_zeile; color: $matt; border: none; font-size: 9pt; font-weight: bold; }
)";
    std::string blatt;
    std::size_t pos = 0;
    // Each pass copies the text up to the next '$' and then replaces the key after it; pos marks
    // where copying resumes.
    for (auto dollar = vorlage.find('$'); dollar != std::string_view::npos;
         dollar = vorlage.find('$', pos)) {
        blatt.append(vorlage.substr(pos, dollar - pos));
        // The key is the longest run of lower-case letters and underscores, so "$feld_text;" reads
        // as feld_text and not as feld followed by "_text"; in the dark theme it becomes
        // "#e7eefb", and the ';' is copied on the next pass.
        auto ende = vorlage.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", dollar + 1);
        // An unknown key throws std::out_of_range from eintrag, so a misspelt key fails the whole
        // sheet instead of leaving a literal '$' in it.
        blatt += farbe(vorlage.substr(dollar + 1, ende - dollar - 1));
        pos = ende;
    }
    // Appends the text after the last key, the closing brace and newline of the final rule.
    blatt.append(vorlage.substr(pos));
    return blatt;
}

}  // namespace tolven::dovoderu
