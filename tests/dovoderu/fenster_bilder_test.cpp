// Renders the main window offscreen to PNG files in the build tree, for looking at it:
//     ctest --test-dir build/default -R FensterBilder
// writes fenster-<language>-<theme>-<getrennt|verbunden>.png into build/default/fenster-bilder/:
// both languages and themes, disconnected and connected (receiving, with a participant list
// longer than the card), each with a drop-down list open.

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "alsa/alsa_attrappe.hpp"
#include "dovoderu/fenster.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"
#include "heim/heim.hpp"
#include "netz/paket.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "fenster_zugang.hpp"

namespace tolven::dovoderu {
namespace {

const std::filesystem::path ORDNER = FENSTER_BILDER_ORDNER;

QColor farbe_bei(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

// The window with the open drop-down list painted where it lies on the screen: the list is
// a window of its own.
QImage mit_liste(QWidget& fenster, QComboBox& liste) {
    QImage bild = fenster.grab().toImage();
    QWidget* popup = liste.view()->window();
    if (popup != nullptr && popup->isVisible()) {
        QPainter maler(&bild);
        maler.drawImage(popup->mapToGlobal(QPoint(0, 0)) - fenster.mapToGlobal(QPoint(0, 0)), popup->grab().toImage());
    }
    return bild;
}

void speichern(const QImage& bild, const std::string& name) {
    std::filesystem::create_directories(ORDNER);
    const auto datei = ORDNER / name;
    ASSERT_TRUE(bild.save(QString::fromStdString(datei.string()), "PNG"));
    std::cout << "  " << datei.string() << "\n";
}

// Three PCM16 frames of a 440 Hz tone at half of full scale, as one voice payload.
netz::Bytes ton_nutzlast(int folge) {
    netz::Bytes nutzlast;
    for (int i = 0; i < 3 * 160; ++i) {
        const double t = (folge * 3 * 160 + i) / 8000.0;
        const auto wert = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * t));
        nutzlast.push_back(static_cast<std::uint8_t>(wert & 0xff));
        nutzlast.push_back(static_cast<std::uint8_t>((wert >> 8) & 0xff));
    }
    return nutzlast;
}

struct Bild {
    const char* sprache;  // display name in the language list
    const char* thema;
    bool verbunden;
    // What the pictures pin: status text, status surface, window background, PTT outline.
    const char* lage;
    const char* lage_flaeche;
    const char* grund;
    const char* taste_rand;
};

std::string bild_name(const Bild& b) {
    return std::string(b.sprache == std::string("Deutsch") ? "de" : "en") + "_" + b.thema + "_" +
           (b.verbunden ? "verbunden" : "getrennt");
}

// ctest lists a case with its printed value; without this it would be the bytes of the
// record, pointers included, and change from build to build.
void PrintTo(const Bild& b, std::ostream* aus) { *aus << bild_name(b); }

class FensterBilder : public ::testing::TestWithParam<Bild> {
protected:
    hilfen::TempHeim heim_;
    hilfen::AlsaAttrappe alsa_;
    hilfen::ReflektorAttrappe reflektor_;
};

TEST_P(FensterBilder, MitOffenerListe) {
    const Bild& b = GetParam();
    Fenster f;
    FensterZugang z{f};
    auto& w = z.teile();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    w.f_sprache->setCurrentText(b.sprache);
    emit w.f_sprache->activated(w.f_sprache->currentIndex());
    if (f.thema() != b.thema) f._thema_wechseln();

    QTimer sprecher;
    int folge = 0;
    QComboBox* offen = w.f_sprache;
    if (b.verbunden) {
        w.f_server->setText("127.0.0.1");
        w.f_port->setText(QString::number(reflektor_.port()));
        w.f_ruf->setText("dl1abcdef");
        w.f_kanal->text_setzen("7");
        w.f_codec->setCurrentText("pcm");
        emit w.f_codec->activated(w.f_codec->currentIndex());
        QTest::mouseClick(w.b_verbinden, Qt::LeftButton);
        ASSERT_TRUE(z.stelle().verbunden()) << w.l_meldung->text().toStdString();
        ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
        // More stations than the card has rows, so that its scroll bar shows.
        reflektor_.liste_senden(7, "DL1ABCDEF:1,OE3XYZ:1,DB0TOL:0,OE1HND:2,DL2AA:1,DM0ABC:0,OE5XX:2,DL9ZZ:1");

        // OE3XYZ talks in PCM16: one packet of three frames every 60 ms, without an end.
        QObject::connect(&sprecher, &QTimer::timeout, [&] {
            const netz::Bytes nutzlast = ton_nutzlast(folge);
            reflektor_.an_kanal_senden(
                7, netz::packen(netz::TYP_SPRACHE, 7, 0, folge == 0 ? netz::FLAG_ANFANG : 0, 3, 0x5eed, folge, "OE3XYZ",
                                nutzlast, netz::TTL_VORGABE, 0, netz::ART_DESKTOP));
            ++folge;
        });
        sprecher.start(60);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return z.pegel_aus()->wert() > 20 && w.teilnehmerliste->topLevelItemCount() == 8; }, 3000));
        sprecher.stop();
        offen = w.f_codec;
    } else {
        z.meldung(
            "Aufnahme abgebrochen: arecord: main:831: audio open error: Device or resource busy; "
            "the sound card is in use by another program that holds it open");
    }
    z.takt();
    offen->showPopup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(offen->view()->window()));
    speichern(mit_liste(f, *offen), "fenster-" + bild_name(b) + ".png");
    offen->hidePopup();

    EXPECT_EQ(z.lage()->text().toStdString(), b.lage);
    EXPECT_EQ(farbe_bei(z.lage(), 2, 2), QColor(b.lage_flaeche));
    EXPECT_EQ(farbe_bei(&f, 2, 2), QColor(b.grund));
    EXPECT_EQ(farbe_bei(z.ptt(), z.ptt()->width() / 2, 4), QColor(b.taste_rand));
}

INSTANTIATE_TEST_SUITE_P(
    , FensterBilder,
    ::testing::Values(
        Bild{"English", "dunkel", false, "disconnected", "#101b2e", "#060b14", "#131c2e"},
        Bild{"English", "hell", false, "disconnected", "#eaf0f8", "#eef2f7", "#d3dbe5"},
        Bild{"Deutsch", "dunkel", false, "getrennt", "#101b2e", "#060b14", "#131c2e"},
        Bild{"Deutsch", "hell", false, "getrennt", "#eaf0f8", "#eef2f7", "#d3dbe5"},
        Bild{"English", "dunkel", true, "RECEIVE  OE3XYZ  \u00b7  PCM16", "#0f2a1c", "#060b14", "#123a99"},
        Bild{"English", "hell", true, "RECEIVE  OE3XYZ  \u00b7  PCM16", "#e8f5ec", "#eef2f7", "#155fb0"},
        Bild{"Deutsch", "dunkel", true, "EMPFANG  OE3XYZ  \u00b7  PCM16", "#0f2a1c", "#060b14", "#123a99"},
        Bild{"Deutsch", "hell", true, "EMPFANG  OE3XYZ  \u00b7  PCM16", "#e8f5ec", "#eef2f7", "#155fb0"}),
    [](const ::testing::TestParamInfo<Bild>& info) { return bild_name(info.param); });

}  // namespace
}  // namespace tolven::dovoderu
