/*
 * Tests for the dovoderu widgets: the colour mixer, the PTT button (Sendetaste) per theme and
 * state, its text lines and state table, and the level meter (Pegel) with its segment arithmetic.
 * Most tests render a widget offscreen into an RGB32 image with bild() and compare single pixels
 * against palette colours looked up by key through farbe(). The palette is global, so the fixture
 * resets it to "dunkel" around every test. The last test shows a real window with both widgets and
 * reads the screen back to check that a theme switch repaints the same widget objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "dovoderu/oberflaeche.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/thema.hpp"
#include "dovoderu/zeichnen.hpp"

namespace dov = tolven::dovoderu;

namespace {

class Widgets : public ::testing::Test {
protected:
    // palette_setzen changes process-wide state; resetting it before and after keeps a test that
    // switches to "hell" from changing the colours the next test expects.
    void SetUp() override { dov::palette_setzen("dunkel"); }
    void TearDown() override { dov::palette_setzen("dunkel"); }
};

QImage bild(QWidget& w) {
    // The image has the widget's size and render paints the widget into it, so pixels can be
    // probed without showing a window.
    QImage b(w.size(), QImage::Format_RGB32);
    w.render(&b);
    return b;
}

// The key is resolved in the current palette, so the same key yields a different colour after
// palette_setzen.
QColor farbe(std::string_view schluessel) { return dov::qfarbe(dov::farbe(schluessel)); }

// Runs of lit (non-background) pixels along the meter's middle row, by colour.
std::vector<QColor> segmente(const QImage& b) {
    std::vector<QColor> gefunden;
    const QColor grund = farbe("grund");
    QColor vorige = grund;
    for (int x = 0; x < b.width(); ++x) {
        QColor c = b.pixelColor(x, b.height() / 2);
        // A pixel opens a new entry only when it is not background and differs from its left
        // neighbour, so each run counts once. For example, grund,gut,gut,grund,gut yields two
        // entries, one per segment, because the background gap separates them.
        if (c != grund && c != vorige) gefunden.push_back(c);
        vorige = c;
    }
    return gefunden;
}

// The expectations show that channels are truncated, not rounded: 127.5 becomes 7f. In the last
// case, 0x25 + (0x12 - 0x25) / 87 = 36.78 gives 0x24, and 0xeb moving toward 0x99 gives 234.06,
// which becomes 0xea.
TEST(Mischen, Faelle) {
    struct Fall {
        std::string a, b;
        double t;
        std::string erwartet;
    };
    // clang-format off
    const Fall faelle[] = {
        {"#000000", "#ffffff", 0.5, "#7f7f7f"},
        {"#000000", "#ffffff", 0.0, "#000000"},
        {"#000000", "#ffffff", 1.0, "#ffffff"},
        {"#ffffff", "#000000", 0.5, "#7f7f7f"},
        // Characters after the seventh are not read.
        {"#16203380", "#131c2e", 0.0, "#162033"},
        {"#2563eb", "#123a99", 1.0 / 87, "#2462ea"},
    };
    // clang-format on
    for (const auto& f : faelle) EXPECT_EQ(dov::_mischen(f.a, f.b, f.t), f.erwartet) << f.a << " " << f.b;
    // A colour that is not written as a hex string must throw invalid_argument.
    EXPECT_THROW(dov::_mischen("weiss", "#000000", 0.5), std::invalid_argument);
}

TEST_F(Widgets, TastenbildJeLookUndThema) {
    struct Fall {
        std::string thema, zustand, oben, unten;
    };
    // clang-format off
    const Fall faelle[] = {
        {"dunkel", "disabled", "#162033", "#131c2e"},
        {"dunkel", "normal", "#2563eb", "#123a99"},
        {"dunkel", "senden", "#e0463a", "#7c1d13"},
        {"hell", "disabled", "#dfe6ee", "#d3dbe5"},
        {"hell", "normal", "#2f8bf0", "#155fb0"},
        {"hell", "senden", "#e0463a", "#98281b"},
    };
    // clang-format on
    for (const auto& f : faelle) {
        // The theme is set before the button is built, so it paints in that theme's colours.
        dov::palette_setzen(f.thema);
        dov::Sendetaste taste;
        taste.resize(300, dov::Sendetaste::HOEHE);
        // Only the state is given; the other options keep their defaults.
        taste.configure({.state = f.zustand});
        const QImage b = bild(taste);
        SCOPED_TRACE(f.thema + " " + f.zustand);
        // Gradient: the first row (y 4) has the top colour, the last (y 91) the bottom one;
        // its corners stick out beyond the rounded outline.
        EXPECT_EQ(b.pixelColor(4, 4), QColor(f.oben.c_str()));
        EXPECT_EQ(b.pixelColor(4, 91), QColor(f.unten.c_str()));
        // Both lower corners are checked, so the gradient runs across the full width.
        EXPECT_EQ(b.pixelColor(295, 91), QColor(f.unten.c_str()));
        // Row i mixes at i / 87.
        EXPECT_EQ(b.pixelColor(150, 4 + 43), dov::qfarbe(dov::_mischen(f.oben, f.unten, 43.0 / 87)));
        // Outline, two pixels wide along y 4, in the bottom colour.
        EXPECT_EQ(b.pixelColor(150, 3), QColor(f.unten.c_str()));
        // (4,4) shows the top colour but (150,4) shows the outline: the outline is drawn over the
        // first gradient row except at the corners, which lie outside its rounded shape.
        EXPECT_EQ(b.pixelColor(150, 4), QColor(f.unten.c_str()));
        EXPECT_EQ(b.pixelColor(150, 92), QColor(f.unten.c_str()));
        // Margin: background.
        EXPECT_EQ(b.pixelColor(150, 1), farbe("grund"));
        EXPECT_EQ(b.pixelColor(1, 48), farbe("grund"));
        EXPECT_EQ(b.pixelColor(298, 48), farbe("grund"));
    }
}

// Bounding rows of the pixels drawn in the text colour.
std::pair<int, int> textzeilen(const QImage& b, const QColor& schrift) {
    // oben starts below the last row and unten at -1, so an image without the colour returns oben
    // > unten, which the following assertions catch.
    int oben = b.height(), unten = -1;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.pixelColor(x, y) == schrift) {
                oben = std::min(oben, y);
                unten = std::max(unten, y);
            }
    return {oben, unten};
}

TEST_F(Widgets, TastentextZeilen) {
    dov::Sendetaste taste;
    taste.resize(300, dov::Sendetaste::HOEHE);
    taste.configure({.text = "SENDEN", .state = "normal"});
    auto [oben, unten] = textzeilen(bild(taste), Qt::white);
    ASSERT_GE(unten, oben);
    // A single line is centred within 3 pixels of row 48.
    EXPECT_NEAR((oben + unten) / 2.0, 48, 3);

    taste.configure({.text = "SENDEN\n(halten)"});
    const QImage zwei = bild(taste);
    std::tie(oben, unten) = textzeilen(zwei, Qt::white);
    // Two lines spread further apart, reaching above row 38 and below row 66.
    EXPECT_LT(oben, 38);
    EXPECT_GT(unten, 66);

    // A third line is not drawn.
    taste.configure({.text = "SENDEN\n(halten)\nDRITTE ZEILE"});
    // The output must be identical to the two-line image, so any text past the second line is
    // ignored.
    EXPECT_EQ(bild(taste), zwei);

    // A new button is disabled, so its text is drawn in aus_schrift instead of white.
    dov::Sendetaste aus;
    aus.resize(300, dov::Sendetaste::HOEHE);
    aus.configure({.text = "SENDEN\n(halten)"});
    std::tie(oben, unten) = textzeilen(bild(aus), farbe("aus_schrift"));
    EXPECT_GE(unten, oben);
}

// The table shows the rules. An unknown state becomes "normal". A background equal to SENDEN turns
// a non-disabled button into "senden", and any other background turns "senden" back to "normal". A
// disabled button ignores the background. A state given in the same call is applied first, so
// normal plus SENDEN gives "senden". fg alone changes nothing.
TEST_F(Widgets, TastenLookTabelle) {
    const std::string senden(dov::SENDEN);
    struct Fall {
        std::string von;
        dov::Sendetaste::Optionen optionen;
        std::string nach;
    };
    // clang-format off
    const Fall faelle[] = {
        {"normal", {.state = "disabled"}, "disabled"},
        {"disabled", {.state = "senden"}, "senden"},
        {"senden", {.state = "normal"}, "normal"},
        {"senden", {.state = "irgendwas"}, "normal"},
        {"normal", {.bg = senden}, "senden"},
        {"senden", {.bg = senden}, "senden"},
        {"normal", {.bg = "#060b14"}, "normal"},
        {"senden", {.bg = "#060b14"}, "normal"},
        {"disabled", {.bg = senden}, "disabled"},
        {"disabled", {.bg = "#060b14"}, "disabled"},
        {"senden", {.fg = "white"}, "senden"},
        {"normal", {.state = "disabled", .bg = senden}, "disabled"},
        {"disabled", {.state = "normal", .bg = senden}, "senden"},
    };
    // clang-format on
    for (const auto& f : faelle) {
        dov::Sendetaste taste;
        // Every new button starts disabled.
        EXPECT_EQ(taste.zustand(), "disabled");
        taste.configure({.text = "X", .state = f.von});
        taste.configure(f.optionen);
        EXPECT_EQ(taste.zustand(), f.nach) << f.von;
        // The text set by the first call survives a second call that omits it, so unset options
        // leave fields unchanged.
        EXPECT_EQ(taste.text(), "X");
    }
}

TEST_F(Widgets, PegelSegmente) {
    dov::palette_setzen("hell");
    dov::Pegel pegel(nullptr, 220);
    // The second argument sets the width; the height is 18 whatever the width.
    EXPECT_EQ(pegel.size(), QSize(220, 18));
    EXPECT_EQ(segmente(bild(pegel)), std::vector<QColor>(24, farbe("pegel_leer")));

    pegel.configure({.value = 100});
    // At full scale the 24 segments split into 17 good, 4 warning and 3 full.
    std::vector<QColor> voll(17, farbe("pegel_gut"));
    voll.insert(voll.end(), 4, farbe("pegel_warn"));
    voll.insert(voll.end(), 3, farbe("pegel_voll"));
    EXPECT_EQ(segmente(bild(pegel)), voll);

    // Values above 100 are clamped to full.
    pegel.configure({.value = 150});
    EXPECT_EQ(segmente(bild(pegel)), voll);

    std::vector<QColor> halb(12, farbe("pegel_gut"));
    halb.insert(halb.end(), 12, farbe("pegel_leer"));
    pegel.configure({.value = 50});
    EXPECT_EQ(segmente(bild(pegel)), halb);

    // Negative values look the same as empty.
    pegel.configure({.value = -5});
    EXPECT_EQ(segmente(bild(pegel)), std::vector<QColor>(24, farbe("pegel_leer")));

    // Segment 0 spans x 2..8, then a gap of two pixels.
    pegel.configure({.value = 100});
    const QImage b = bild(pegel);
    // Segment 0 covers x 2..8 and y 2..15; x 9 and rows 1 and 16 stay background.
    EXPECT_EQ(b.pixelColor(2, 2), farbe("pegel_gut"));
    EXPECT_EQ(b.pixelColor(8, 15), farbe("pegel_gut"));
    EXPECT_EQ(b.pixelColor(9, 9), farbe("grund"));
    EXPECT_EQ(b.pixelColor(5, 1), farbe("grund"));
    EXPECT_EQ(b.pixelColor(5, 16), farbe("grund"));
}

// Width picks the count (220 gives 24, 50 gives 8). Lit segments equal count times value over 100,
// rounded with ties to even and clamped to 0..count, so ±1e300 cannot overflow.
TEST_F(Widgets, SegmentArithmetik) {
    struct Fall {
        int breite;
        double wert;
        int anzahl;
        long leuchtend;
    };
    // clang-format off
    const Fall faelle[] = {
        {220, 50, 24, 12}, {220, 100, 24, 24}, {220, 0, 24, 0},
        {50, 100, 8, 8},   {50, 50, 8, 4},
        // 8 * 6.25 % = 0.5 and 8 * 18.75 % = 1.5: an exact half goes to the even neighbour.
        {50, 6.25, 8, 0},  {50, 18.75, 8, 2},
        {220, 1e300, 24, 24}, {220, -1e300, 24, 0},
    };
    // clang-format on
    for (const auto& f : faelle) {
        auto s = dov::segmente_fuer(f.breite, f.wert);
        EXPECT_EQ(s.anzahl, f.anzahl) << f.breite << " " << f.wert;
        EXPECT_EQ(s.leuchtend, f.leuchtend) << f.breite << " " << f.wert;
    }
}

TEST_F(Widgets, SchmalerPegelHatAchtSegmente) {
    dov::Pegel pegel(nullptr, 50);
    pegel.configure({.value = 100});
    EXPECT_EQ(segmente(bild(pegel)).size(), 8u);
}

// At width 9 neither widget draws anything: every pixel stays background.
TEST_F(Widgets, ZuSchmalZeichnetNichts) {
    dov::Sendetaste taste;
    taste.resize(9, dov::Sendetaste::HOEHE);
    taste.configure({.text = "SENDEN\n(halten)", .state = "senden"});
    dov::Pegel pegel(nullptr, 9);
    pegel.configure({.value = 100});
    // The casts give the initializer list one element type.
    for (QWidget* w : {static_cast<QWidget*>(&taste), static_cast<QWidget*>(&pegel)}) {
        const QImage b = bild(*w);
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x) ASSERT_EQ(b.pixelColor(x, y), farbe("grund"));
    }
}

// A shown window with both widgets; the screen is read back as the offscreen platform has it.
class Anzeige : public dov::Oberflaeche {
public:
    // Fills the members that Anzeige uses but does not declare, so they come from its base.
    // Everything is placed in one column, with the button set to normal and the first meter to
    // full, so both show theme colours.
    Anzeige() {
        auto* spalte = new QVBoxLayout(this);
        l_lage_ = new QLabel("bereit", this);
        b_ptt_ = new dov::Sendetaste(this);
        p_ein_ = new dov::Pegel(this, 220);
        p_aus_ = new dov::Pegel(this, 220);
        k_thema_ = new QPushButton(this);
        for (QWidget* w : std::initializer_list<QWidget*>{l_lage_, b_ptt_, p_ein_, p_aus_, k_thema_})
            spalte->addWidget(w);
        b_ptt_->configure({.text = "SENDEN", .state = "normal"});
        p_ein_->configure({.value = 100});
    }
    dov::Sendetaste* taste() { return b_ptt_; }
    dov::Pegel* ein() { return p_ein_; }
};

// grabWindow reads what is on screen, so unlike bild() it only sees repaints that have gone
// through the event loop.
QImage bildschirm(QWidget& fenster) { return QGuiApplication::primaryScreen()->grabWindow(fenster.winId()).toImage(); }

TEST_F(Widgets, ThemenwechselMaltBeideNeu) {
    Anzeige fenster;
    fenster._thema_setzen("dunkel", false);
    fenster.resize(400, 260);
    fenster.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fenster));
    dov::Sendetaste* taste = fenster.taste();
    dov::Pegel* ein = fenster.ein();
    // mapTo turns widget-local probe points into window coordinates: the button's first gradient
    // row and a point inside the first meter segment.
    const QPoint taste_oben = taste->mapTo(&fenster, QPoint(4, 4));
    const QPoint segment = ein->mapTo(&fenster, QPoint(5, 9));

    auto bis_gemalt = [&](const QColor& erwartet) {
        // Repaints arrive through the event loop; wait for them, bounded.
        for (int runde = 0; runde < 100 && bildschirm(fenster).pixelColor(taste_oben) != erwartet; ++runde)
            QTest::qWait(10);
        return bildschirm(fenster);
    };
    QImage vorher = bis_gemalt(QColor("#2563eb"));
    EXPECT_EQ(vorher.pixelColor(taste_oben), QColor("#2563eb"));
    EXPECT_EQ(vorher.pixelColor(segment), QColor("#22c55e"));

    // Switching away from "dunkel" must bring in the light colours checked below.
    fenster._thema_wechseln();
    QImage nachher = bis_gemalt(QColor("#2f8bf0"));
    EXPECT_EQ(nachher.pixelColor(taste_oben), QColor("#2f8bf0"));
    EXPECT_EQ(nachher.pixelColor(segment), QColor("#25a55a"));
    // The same widgets, repainted rather than rebuilt.
    EXPECT_EQ(fenster.taste(), taste);
    EXPECT_EQ(fenster.ein(), ein);
}

}  // namespace
