// Renders the main window offscreen to PNG files in the build tree, for looking at it:
//     ctest --test-dir build/default -R FensterBilder
// writes fenster-en-dunkel-getrennt.png and fenster-de-hell-empfang.png into
// build/default/fenster-bilder/.

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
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

namespace tolven::dovoderu {
namespace {

const std::filesystem::path ORDNER = FENSTER_BILDER_ORDNER;

QColor farbe_bei(QWidget* w, int x, int y) {
    return w->grab().toImage().pixelColor(x, y);
}

void speichern(QWidget& fenster, const char* name) {
    std::filesystem::create_directories(ORDNER);
    const auto datei = ORDNER / name;
    ASSERT_TRUE(fenster.grab().save(QString::fromStdString(datei.string()), "PNG"));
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

class FensterBilder : public ::testing::Test {
protected:
    hilfen::TempHeim heim;
    hilfen::AlsaAttrappe alsa;
    hilfen::ReflektorAttrappe reflektor;
};

TEST_F(FensterBilder, EnglischDunkelGetrennt) {
    Fenster f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f._takt();
    speichern(f, "fenster-en-dunkel-getrennt.png");

    EXPECT_EQ(f.l_lage->text(), "disconnected");
    EXPECT_EQ(farbe_bei(&f, 2, 2), QColor("#060b14"));
    EXPECT_EQ(farbe_bei(f.l_lage, 2, 2), QColor("#101b2e"));
    // The outline is drawn in the look's bottom colour: disabled, dark.
    EXPECT_EQ(farbe_bei(f.b_ptt, f.b_ptt->width() / 2, 4), QColor("#131c2e"));
}

TEST_F(FensterBilder, DeutschHellVerbundenEmpfang) {
    Fenster f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.f_sprache->setCurrentText("Deutsch");
    emit f.f_sprache->activated(f.f_sprache->currentIndex());
    f._thema_wechseln();
    f.f_server->setText("127.0.0.1");
    f.f_port->setText(QString::number(reflektor.port()));
    f.f_ruf->setText("dl1abc");
    f.f_kanal->text_setzen("7");
    QTest::mouseClick(f.b_verbinden, Qt::LeftButton);
    ASSERT_TRUE(f.stelle.verbunden()) << f.l_meldung->text().toStdString();
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    reflektor.liste_senden(7, "DL1ABC:1,OE3XYZ:1,DB0TOL:0,OE1HND:2");

    // OE3XYZ talks in PCM16: one packet of three frames every 60 ms, without an end.
    int folge = 0;
    QTimer sprecher;
    QObject::connect(&sprecher, &QTimer::timeout, [&] {
        const netz::Bytes nutzlast = ton_nutzlast(folge);
        reflektor.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, folge == 0 ? netz::FLAG_ANFANG : 0,
                                                  3, 0x5eed, folge, "OE3XYZ", nutzlast,
                                                  netz::TTL_VORGABE, 0, netz::ART_DESKTOP));
        ++folge;
    });
    sprecher.start(60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.p_aus->wert() > 20 && f.liste->topLevelItemCount() == 4; }, 3000));
    sprecher.stop();
    speichern(f, "fenster-de-hell-empfang.png");

    EXPECT_EQ(f.l_lage->text().toStdString(), "EMPFANG  OE3XYZ  \u00b7  PCM16");
    EXPECT_EQ(farbe_bei(f.l_lage, 2, 2), QColor("#e8f5ec"));
    EXPECT_EQ(farbe_bei(&f, 2, 2), QColor("#eef2f7"));
    EXPECT_EQ(farbe_bei(f.b_ptt, f.b_ptt->width() / 2, 4), QColor("#155fb0"));
}

}  // namespace
}  // namespace tolven::dovoderu
