/*
 * Tests the two colour themes: palette and status-pair lookup, the stylesheet, switching themes on
 * a small window built on Oberflaeche, the colours actually drawn, and WCAG contrast of every text
 * pairing. The palette is one object shared by the whole process, so the fixture resets it to dark
 * before and after each test, and every colour read depends on the last palette_setzen call.
 * Rendered widgets are sampled into images to check what Fusion really paints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <QImage>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "dovoderu/oberflaeche.hpp"
#include "dovoderu/thema.hpp"
#include "dovoderu/zeichnen.hpp"

namespace dov = tolven::dovoderu;

namespace {

// Every test starts from the palette the program starts with.
class Thema : public ::testing::Test {
protected:
    // Resetting on both sides keeps each test's result independent of the order the tests run in.
    void SetUp() override { dov::palette_setzen("dunkel"); }
    void TearDown() override { dov::palette_setzen("dunkel"); }
};

// The last row of each theme shows that a meaning that is no known one, a hex value or "white",
// falls back to the idle pair.
TEST_F(Thema, LagePaareInBeidenThemen) {
    struct Fall {
        std::string thema;
        std::string_view bedeutung;
        dov::Farbpaar paar;
    };
    // clang-format off
    const Fall faelle[] = {
        {"hell", dov::RUHIG, {"#eaf0f8", "#1f2a37"}},
        {"hell", dov::EMPFANG, {"#e8f5ec", "#147e3c"}},
        {"hell", dov::SENDEN, {"#fdecea", "#98281b"}},
        {"hell", dov::WARNUNG, {"#fff4e0", "#8a4b00"}},
        {"hell", "#123456", {"#eaf0f8", "#1f2a37"}},
        {"dunkel", dov::RUHIG, {"#101b2e", "#cfe0fb"}},
        {"dunkel", dov::EMPFANG, {"#0f2a1c", "#4ade80"}},
        {"dunkel", dov::SENDEN, {"#2a1210", "#fca5a5"}},
        {"dunkel", dov::WARNUNG, {"#2a1d08", "#f0a030"}},
        {"dunkel", "white", {"#101b2e", "#cfe0fb"}},
    };
    // clang-format on
    for (const auto& f : faelle) {
        dov::palette_setzen(f.thema);
        EXPECT_EQ(dov::lage_paar(f.bedeutung), f.paar) << f.thema << " " << f.bedeutung;
    }
}

TEST_F(Thema, PaletteWirdAnOrtUndStelleErsetzt) {
    // The address is kept to show the palette object is overwritten, not replaced, so references
    // held elsewhere see the new colours.
    const dov::Palette* vorher = &dov::aktuelle_palette();
    EXPECT_EQ(dov::farbe("grund"), "#060b14");
    // palette_setzen returns the name it actually applied.
    EXPECT_EQ(dov::palette_setzen("hell"), "hell");
    EXPECT_EQ(&dov::aktuelle_palette(), vorher);
    EXPECT_EQ(dov::aktuelle_palette(), dov::PALETTEN.at("hell"));
    // Any other name counts as dark.
    EXPECT_EQ(dov::palette_setzen("lila"), "dunkel");
    EXPECT_EQ(dov::aktuelle_palette(), dov::PALETTEN.at("dunkel"));
    // An unknown key throws std::out_of_range rather than giving a default colour.
    EXPECT_THROW(dov::farbe("gibt_es_nicht"), std::out_of_range);
}

TEST_F(Thema, StilblattTraegtDieFarbenDesAktuellenThemas) {
    dov::palette_setzen("hell");
    const std::string hell = dov::stilblatt();
    // The sheet carries no '$', so no unfilled marker reaches Qt.
    EXPECT_EQ(hell.find('$'), std::string::npos);
    EXPECT_NE(hell.find("QPushButton:hover { background-color: #f4f7fb; }"), std::string::npos);
    dov::palette_setzen("dunkel");
    EXPECT_NE(dov::stilblatt().find("QPushButton:hover { background-color: #0b1322; }"), std::string::npos);
}

// A window with the controls that the theme switch touches, and a save that can fail.
class Probefenster : public dov::Oberflaeche {
public:
    // The disabled button checks the disabled text colour; the combo box gets a fixed 140x30 size
    // so the arrow scan below knows where to look.
    Probefenster() {
        l_lage_ = new QLabel("bereit", this);
        k_thema_ = new QPushButton(this);
        karte = new QLabel("Karte", this);
        dov::stil_geben(*karte, "Karte.TLabel");
        knopf = new QPushButton("aus", this);
        knopf->setEnabled(false);
        knopf->move(0, 40);
        karte->move(0, 80);
        liste = new QComboBox(this);
        liste->addItems({"opus", "pcm"});
        liste->setGeometry(0, 120, 140, 30);
    }
    // Each call is counted before it may throw, so a failed save still shows up in the count.
    void _speichern() override {
        ++gespeichert;
        if (speichern_scheitert) throw std::runtime_error("Platte voll");
    }

    QLabel* lage() { return l_lage_; }
    QPushButton* thema_knopf() { return k_thema_; }

    QLabel* karte;
    QPushButton* knopf;
    QComboBox* liste;
    int gespeichert = 0;
    bool speichern_scheitert = false;
};

// Renders the widget into an image and samples row 2 at the middle, the background above any text.
QColor mitte(QWidget& w) {
    QImage bild(w.size(), QImage::Format_RGB32);
    w.render(&bild);
    return bild.pixelColor(bild.width() / 2, 2);
}

TEST_F(Thema, ThemaSetzenUndWechseln) {
    Probefenster f;
    // With false the theme is applied but not saved, hence the count stays 0; the button's glyph
    // changes with the theme.
    f._thema_setzen("hell", false);
    EXPECT_EQ(f.thema(), "hell");
    EXPECT_EQ(f.thema_knopf()->text(), QString::fromUtf8("\u263e"));
    EXPECT_EQ(f.gespeichert, 0);

    // A switch flips to the other theme, applies its palette and saves once.
    f._thema_wechseln();
    EXPECT_EQ(f.thema(), "dunkel");
    EXPECT_EQ(f.thema_knopf()->text(), QString::fromUtf8("\u2600"));
    EXPECT_EQ(dov::farbe("grund"), "#060b14");
    EXPECT_EQ(f.gespeichert, 1);

    // A failed save leaves the switch in force.
    f.speichern_scheitert = true;
    // The exception from _speichern is caught inside _thema_wechseln, and the new palette is
    // already in place.
    EXPECT_NO_THROW(f._thema_wechseln());
    EXPECT_EQ(f.thema(), "hell");
    EXPECT_EQ(dov::farbe("grund"), "#eef2f7");
    EXPECT_EQ(f.gespeichert, 2);

    // An unknown theme opens dark, and one switch makes it light.
    f._thema_setzen("bunt", false);
    EXPECT_EQ(f.thema(), "dunkel");
    EXPECT_EQ(f.thema_knopf()->text(), QString::fromUtf8("\u2600"));
    f._thema_wechseln();
    EXPECT_EQ(f.thema(), "hell");
}

TEST_F(Thema, StatusfeldBekommtDasPaarUndBehaeltSeinenText) {
    Probefenster f;
    f._thema_setzen("hell", false);
    // The status label takes its background from the pair's flaeche and its text colour from its
    // schrift.
    f._lage("EMPFANG  DL1ABC", dov::EMPFANG);
    EXPECT_EQ(f.lage()->text(), "EMPFANG  DL1ABC");
    EXPECT_EQ(mitte(*f.lage()), QColor("#e8f5ec"));
    EXPECT_EQ(f.lage()->palette().color(f.lage()->foregroundRole()), QColor("#147e3c"));

    // Switching theme repaints the status with the new theme's pair for the same meaning and
    // leaves the text alone.
    f._thema_setzen("dunkel", false);
    EXPECT_EQ(f.lage()->text(), "EMPFANG  DL1ABC");
    EXPECT_EQ(mitte(*f.lage()), QColor("#101b2e"));
}

TEST_F(Thema, StileFolgenDemThema) {
    Probefenster f;
    f._thema_setzen("hell", false);
    EXPECT_EQ(mitte(*f.karte), QColor("#ffffff"));
    EXPECT_EQ(mitte(*f.knopf), QColor("#eef2f7"));
    EXPECT_EQ(f.knopf->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor("#646e83"));
    f._thema_wechseln();
    EXPECT_EQ(mitte(*f.karte), QColor("#0e1626"));
    EXPECT_EQ(mitte(*f.knopf), QColor("#060b14"));
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
}

// Sum of absolute channel differences, from 0 to 765.
int abstand(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// How far a colour lies from every blend of "von" towards "nach" (Fusion draws arrows
// translucently, so the arrow is such a blend of its colour over the field).
double abseits_der_mischung(const QColor& farbe, const QColor& von, const QColor& nach) {
    // Projects the colour onto the line from von to nach: anteil is the best-fitting fraction of
    // the way, weg the largest channel left over. For von (0,0,0), nach (100,100,100) and colour
    // (50,52,48): anteil is 15000/30000 = 0.5 and weg 2.
    const double p[] = {double(farbe.red() - von.red()), double(farbe.green() - von.green()),
                        double(farbe.blue() - von.blue())};
    const double z[] = {double(nach.red() - von.red()), double(nach.green() - von.green()),
                        double(nach.blue() - von.blue())};
    const double anteil = (p[0] * z[0] + p[1] * z[1] + p[2] * z[2]) / (z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    double weg = 0;
    for (int k = 0; k < 3; ++k) weg = std::max(weg, std::abs(p[k] - anteil * z[k]));
    // A share of 0.3 or less gives 255, so a pixel that barely differs from the field cannot pass
    // as the arrow.
    return anteil > 0.3 ? weg : 255.0;
}

TEST_F(Thema, PfeilDerListeInMatt) {
    Probefenster f;
    for (const char* thema : {"hell", "dunkel"}) {
        f._thema_setzen(thema, false);
        QImage bild(f.liste->size(), QImage::Format_RGB32);
        f.liste->render(&bild);
        // The arrow is the pixel in the button part that stands out most from the field.
        const QColor feld = dov::qfarbe(dov::farbe("feld"));
        QColor pfeil = feld;
        // Scans the 22 columns at the right edge inside a 2-pixel border; pfeil starts at the
        // field colour, so if nothing differs it stays the field and fails the check.
        for (int y = 2; y < bild.height() - 2; ++y)
            for (int x = bild.width() - 24; x < bild.width() - 2; ++x)
                if (abstand(bild.pixelColor(x, y), feld) > abstand(pfeil, feld)) pfeil = bild.pixelColor(x, y);
        EXPECT_LT(abseits_der_mischung(pfeil, feld, dov::qfarbe(dov::farbe("matt"))), 8)
            << thema << " " << pfeil.name().toStdString();
    }
}

}  // namespace

namespace {

// Relative luminance and contrast ratio as WCAG 2.1 defines them.
double leuchtdichte(const dov::Farbe& farbe) {
    // Reads "#rrggbb" two hex digits per channel, linearises each as sRGB and weights them;
    // "#ffffff" gives 1.0, "#000000" gives 0.
    double summe = 0.0;
    const double gewicht[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double c = std::stoi(farbe.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
        summe += gewicht[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return summe;
}

double kontrast(const dov::Farbe& a, const dov::Farbe& b) {
    const double la = leuchtdichte(a), lb = leuchtdichte(b);
    // The ratio runs from 1 to 21; white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour of the palette by key, "#ffffff" for white, or one side of a pair ("lage_empfang.schrift").
dov::Farbe aufloesen(const std::string& name) {
    // Splits at the first dot: the part before names the pair, "schrift" after it picks the text
    // side, any other word the surface.
    if (name.starts_with("#")) return name;
    if (const auto punkt = name.find('.'); punkt != std::string::npos) {
        const dov::Farbpaar& paar = dov::farbpaar(name.substr(0, punkt));
        return name.substr(punkt + 1) == "schrift" ? paar.schrift : paar.flaeche;
    }
    return dov::farbe(name);
}

}  // namespace

// Every text the window shows reads at 4.5:1 at least (WCAG 2.1 AA), in both themes, measured
// from the palette. Disabled controls (the "aus_" look, disabled text) are exempt, as WCAG
// exempts inactive components.
TEST_F(Thema, JederTextErreichtKontrastViereinhalbZuEins) {
    struct Paar {
        const char* schrift;
        const char* grund;
        const char* wo;
    };
    // Each row is a text colour, the background it sits on and where it appears, for the failure
    // message.
    const Paar paare[] = {
        {"text", "grund", "labels outside the cards"},
        {"text", "karte", "card labels, buttons, list rows"},
        {"matt", "karte", "descriptions in the cards"},
        {"matt", "grund", "sub-header, tagline, counters line"},
        {"matt", "kopf_zeile", "list headings"},
        {"akzent", "grund", "card titles, brand"},
        {"feld_text", "feld", "fields"},
        {"auswahl_schrift", "akzent", "selected rows and list entries"},
        {"text", "kopf_zeile", "a button under the pointer"},
        {"lage_ruhig.schrift", "lage_ruhig.flaeche", "status field, idle"},
        {"lage_empfang.schrift", "lage_empfang.flaeche", "status field, receiving"},
        {"lage_senden.schrift", "lage_senden.flaeche", "status field, transmitting"},
        {"lage_warnung.schrift", "lage_warnung.flaeche", "status field, no answer"},
    };
    // In the gradient check below, row 55 mixes 51/87, about 0.59, of the way from top to bottom
    // colour and row 77 73/87, about 0.84, so white must read on every blend in that range.
    for (const char* thema : {"hell", "dunkel"}) {
        dov::palette_setzen(thema);
        for (const Paar& p : paare)
            EXPECT_GE(kontrast(aufloesen(p.schrift), aufloesen(p.grund)), 4.5)
                << thema << ": " << p.schrift << " on " << p.grund << " (" << p.wo << ")";
        // The PTT button's white small line sits on rows 55 to 77 of its 96-pixel gradient.
        for (const auto& [oben, unten] : {std::pair{"taste_oben", "taste_unten"}, std::pair{"send_oben", "send_unten"}})
            for (int y = 55; y <= 77; ++y)
                EXPECT_GE(kontrast("#ffffff", dov::_mischen(aufloesen(oben), aufloesen(unten), (y - 4) / 87.0)), 4.5)
                    << thema << " " << oben << " row " << y;
    }
}
