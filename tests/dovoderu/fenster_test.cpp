#include "dovoderu/fenster.hpp"

#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTextDocument>
#include <QAbstractItemView>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "alsa/alsa_attrappe.hpp"
#include "dovoderu/sendetaste.hpp"
#include "heim/heim.hpp"
#include "netz/paket.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "sprechstelle/einstellungen.hpp"
#include "sprechstelle/sprechstelle_innen.hpp"
#include "fenster_zugang.hpp"

namespace tolven::dovoderu {
namespace {

using namespace std::chrono_literals;
using hilfen::Werkzeug;
using sprechstelle::detail::Innen;
using Uhrzeit = std::chrono::steady_clock::time_point;

std::string s(const QString& text) { return text.toStdString(); }

std::vector<netz::Kopf> sprachpakete(const hilfen::ReflektorAttrappe& reflektor, int flag) {
    std::vector<netz::Kopf> treffer;
    for (const auto& k : reflektor.pakete(netz::TYP_SPRACHE))
        if (k.flags & flag) treffer.push_back(k);
    return treffer;
}

// How many voice packets carrying `flag` a record holds; for conditions of warten_bis, which
// hold the reflector's lock while they run.
std::size_t mit_flag(const hilfen::ReflektorAttrappe::Liste& d, int flag) {
    std::size_t n = 0;
    for (const auto& x : d)
        if (x.kopf && x.kopf->typ == netz::TYP_SPRACHE && (x.kopf->flags & flag)) ++n;
    return n;
}

// When the first voice packet carrying `flag` arrived.
std::optional<Uhrzeit> ankunft(const hilfen::ReflektorAttrappe& reflektor, int flag) {
    for (const auto& d : reflektor.empfangen())
        if (d.kopf && d.kopf->typ == netz::TYP_SPRACHE && (d.kopf->flags & flag)) return d.ankunft;
    return std::nullopt;
}

// A space bar event as the keyboard delivers it: to the widget with the focus.
void leertaste(QWidget& fenster, QEvent::Type art, bool wiederholt = false) {
    QKeyEvent ereignis(art, Qt::Key_Space, Qt::NoModifier, " ", wiederholt);
    QWidget* ziel = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &fenster;
    QApplication::sendEvent(ziel, &ereignis);
}

// WCAG contrast ratio of two colours.
double kontrast(const QColor& a, const QColor& b) {
    auto leuchtdichte = [](const QColor& c) {
        auto kanal = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * kanal(c.redF()) + 0.7152 * kanal(c.greenF()) + 0.0722 * kanal(c.blueF());
    };
    const double la = leuchtdichte(a), lb = leuchtdichte(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int abstand(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

QImage bild(QWidget& w) {
    QImage b(w.size(), QImage::Format_RGB32);
    w.render(&b);
    return b;
}

// The pixel of a region that stands out most from the background: a glyph's full colour.
QColor staerkstes(const QImage& b, const QColor& grund, QRect bereich = {}) {
    if (bereich.isNull()) bereich = b.rect();
    QColor best = grund;
    for (int y = bereich.top(); y <= bereich.bottom(); ++y)
        for (int x = bereich.left(); x <= bereich.right(); ++x)
            if (abstand(b.pixelColor(x, y), grund) > abstand(best, grund)) best = b.pixelColor(x, y);
    return best;
}

QColor palette_farbe(std::string_view schluessel) { return QColor(QString::fromStdString(farbe(schluessel))); }

class FensterTest : public ::testing::Test {
protected:
    hilfen::TempHeim heim_;
    hilfen::AlsaAttrappe alsa_;
    hilfen::ReflektorAttrappe reflektor_;
    std::unique_ptr<Fenster> fenster_;

    Fenster& oeffnen() {
        fenster_ = std::make_unique<Fenster>();
        fenster_->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(fenster_.get()));
        return *fenster_;
    }

    void eintragen(Fenster& f, const QString& ruf, int kanal = 7) {
        auto& w = FensterZugang{f}.teile();
        w.f_server->setText("127.0.0.1");
        w.f_port->setText(QString::number(reflektor_.port()));
        w.f_ruf->setText(ruf);
        w.f_kanal->text_setzen(QString::number(kanal));
        w.f_codec->setCurrentText("pcm");
    }

    void verbinden(Fenster& f, const QString& ruf = "DL1ABC", int kanal = 7) {
        FensterZugang z{f};
        auto& w = z.teile();
        eintragen(f, ruf, kanal);
        QTest::mouseClick(w.b_verbinden, Qt::LeftButton);
        ASSERT_TRUE(z.stelle().verbunden()) << s(w.l_meldung->text());
    }

    static bool gespeichert() { return std::filesystem::exists(sprechstelle::EINSTELLUNGEN); }
    static bool datei_gueltig() {
        const auto befund = sprechstelle::einstellungen_befund();
        return befund.mangel.empty() && befund.werte.size() == 13;
    }
    static sprechstelle::Einstellungen datei() { return sprechstelle::einstellungen_lesen(); }
};

void erwarte_getrennt(Fenster& f) {
    FensterZugang z{f};
    auto& w = z.teile();
    EXPECT_TRUE(w.b_verbinden->isEnabled());
    EXPECT_FALSE(w.b_trennen->isEnabled());
    EXPECT_EQ(z.ptt()->zustand(), "disabled");
    for (QWidget* feld : std::initializer_list<QWidget*>{w.f_server, w.f_port, w.f_ruf, w.f_mikro, w.f_laut})
        EXPECT_TRUE(feld->isEnabled());
}

TEST_F(FensterTest, LeeresRufzeichenMeldetEingabefehlerUndSpeichertNichts) {
    for (auto [sprache, erwartet] :
         {std::pair{"English", "Input: Rufzeichen fehlt"}, std::pair{"Deutsch", "Eingabe: Rufzeichen fehlt"}}) {
        Fenster& f = oeffnen();
        FensterZugang z{f};
        auto& w = z.teile();
        w.f_sprache->setCurrentText(sprache);
        f.sprache_setzen(sprache == std::string("Deutsch") ? "de" : "en");
        eintragen(f, "   ");
        QTest::mouseClick(w.b_verbinden, Qt::LeftButton);
        EXPECT_EQ(s(w.l_meldung->text()), erwartet);
        EXPECT_FALSE(z.stelle().verbunden());
        EXPECT_FALSE(gespeichert());
        erwarte_getrennt(f);
        EXPECT_EQ(s(w.f_ruf->text()), "   ");
        fenster_.reset();
        std::filesystem::remove(sprechstelle::EINSTELLUNGEN);
    }
}

TEST_F(FensterTest, RufzeichenWirdNormalisiertGezeigtUndGespeichert) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f, "  dl1abc ");
    EXPECT_EQ(s(w.f_ruf->text()), "DL1ABC");
    EXPECT_EQ(datei().value("ruf", ""), "DL1ABC");
    EXPECT_EQ(s(w.l_meldung->text()), "");

    EXPECT_FALSE(w.b_verbinden->isEnabled());
    EXPECT_TRUE(w.b_trennen->isEnabled());
    EXPECT_EQ(z.ptt()->zustand(), "normal");
    for (QWidget* feld : std::initializer_list<QWidget*>{w.f_server, w.f_port, w.f_ruf, w.f_mikro, w.f_laut})
        EXPECT_FALSE(feld->isEnabled());
    for (QWidget* feld : std::initializer_list<QWidget*>{w.f_kanal, w.f_codec, w.f_sprache, z.thema_knopf(), w.cb_piep,
                                                         w.sc_piep, w.f_piep_hz})
        EXPECT_TRUE(feld->isEnabled());

    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
    EXPECT_EQ(reflektor_.pakete(netz::TYP_LEBEN).front().ruf, "DL1ABC");

    // Nothing from the reflector yet: the station waits for it, in either language, at rest.
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "waiting for the reflector \u2026");
    EXPECT_EQ(z.lage()->styleSheet(), QString::fromStdString(lage_stilblatt(lage_paar(RUHIG))));
    f.sprache_setzen("de");
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "warte auf den Reflektor \u2026");
    f.sprache_setzen("en");
    reflektor_.liste_senden(7, "DL1ABC:1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !z.stelle().zustand().wartet_auf_reflektor; }));
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "ready  \u00b7  channel 7  \u00b7  sending PCM16");

    // The codec list stays usable while connected and changes the sending codec at once.
    w.f_codec->setCurrentText("opus");
    emit w.f_codec->activated(w.f_codec->currentIndex());
    const std::string opus = z.stelle().zustand().codec;
    EXPECT_NE(opus, "PCM16");
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "ready  \u00b7  channel 7  \u00b7  sending " + opus);
    EXPECT_EQ(s(w.l_codec->text()), "24 kbit/s \u00b7 clearly better, only useful on LAN/VPN");

    QTest::mouseClick(w.b_trennen, Qt::LeftButton);
    EXPECT_FALSE(z.stelle().verbunden());
    erwarte_getrennt(f);
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "disconnected");
    EXPECT_EQ(s(w.l_zahlen->text()), "");
}

TEST_F(FensterTest, PortMitBuchstabenMeldetEingabefehlerUndSchliessenSpeichertNichts) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    eintragen(f, "DL1ABC");
    w.f_port->setText("41x00");
    QTest::mouseClick(w.b_verbinden, Qt::LeftButton);
    EXPECT_EQ(s(w.l_meldung->text()), "Input: keine ganze Zahl: '41x00'");
    EXPECT_FALSE(z.stelle().verbunden());

    f.close();
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(gespeichert());
}

TEST_F(FensterTest, LeererPortWirdBeimThemawechselAls41000Gespeichert) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    ASSERT_EQ(f.thema(), "dunkel");
    w.f_port->setText("");
    w.f_kanal->text_setzen("");
    QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
    EXPECT_EQ(f.thema(), "hell");
    const auto d = datei();
    EXPECT_EQ(d.value("port", 0), 41000);
    EXPECT_EQ(d.value("kanal", -1), 0);
    EXPECT_EQ(d.value("thema", ""), "hell");
}

// The record the window writes holds the twelve keys in the order of the settings table and
// then "ansagen"; the writer keeps whatever order it is given, so the window's own order is
// pinned here.
TEST_F(FensterTest, GespeicherterDatensatzHaeltDieSchluesselInDerOrdnungDerTabelle) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
    ASSERT_TRUE(gespeichert());
    const auto d = datei();
    std::vector<std::string> schluessel;
    for (const auto& eintrag : d.items()) schluessel.push_back(eintrag.key());
    EXPECT_EQ(schluessel,
              (std::vector<std::string>{"server", "port", "ruf", "kanal", "codec", "mikrofon", "lautsprecher", "thema",
                                        "sprache", "roger_piep", "roger_lautstaerke", "roger_hz", "ansagen"}));
    EXPECT_EQ(d.value("ansagen", false), true) << "a file without the key announces";
}

// Alt+letter reaches fields and presses buttons, with the letters of the window's language.
TEST_F(FensterTest, KuerzelInBeidenSprachen) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(&f, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.f_ruf);
    QTest::keyClick(&f, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.teilnehmerliste);
    w.f_sprache->setCurrentText("Deutsch");
    emit w.f_sprache->activated(w.f_sprache->currentIndex());
    QTest::keyClick(&f, Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.f_kanal);
    QTest::keyClick(&f, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.f_kanal) << "the English letter is gone in German";
}

// Switched off in the settings file, the status field keeps a fixed name and announces
// nothing; the choice survives the next save.
TEST_F(FensterTest, AnsagenLassenSichInDenEinstellungenAbschalten) {
    sprechstelle::Einstellungen d;
    d["ansagen"] = false;
    sprechstelle::einstellungen_schreiben(d);
    Fenster& f = oeffnen();
    FensterZugang z{f};
    z.takt();
    EXPECT_EQ(s(z.lage()->accessibleName()), "Status");
    EXPECT_EQ(s(z.lage()->text()), "disconnected");
    QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
    ASSERT_TRUE(gespeichert());
    EXPECT_EQ(datei().value("ansagen", true), false);
}

TEST_F(FensterTest, GespeicherteEinstellungenFuellenDieFelder) {
    sprechstelle::Einstellungen d;
    d["server"] = "10.1.2.3";
    d["port"] = 41234;
    d["ruf"] = "oe3xyz";
    d["kanal"] = 12;
    d["codec"] = "codec2";
    d["mikrofon"] = "längst-weg";
    d["thema"] = "lila";
    d["sprache"] = "de";
    d["roger_piep"] = false;
    d["roger_lautstaerke"] = 70;
    d["roger_hz"] = 1500;
    sprechstelle::einstellungen_schreiben(d);

    Fenster& f = oeffnen();

    FensterZugang z{f};

    auto& w = z.teile();
    EXPECT_EQ(s(w.f_server->text()), "10.1.2.3");
    EXPECT_EQ(s(w.f_port->text()), "41234");
    EXPECT_EQ(s(w.f_ruf->text()), "oe3xyz");
    EXPECT_EQ(s(w.f_kanal->text_wert()), "12");
    EXPECT_EQ(s(w.f_codec->currentText()), "opus");
    EXPECT_EQ(s(w.f_mikro->currentText()), "längst-weg");
    EXPECT_EQ(s(w.f_laut->currentText()), "default");
    EXPECT_EQ(f.thema(), "dunkel");
    EXPECT_EQ(s(z.thema_knopf()->text()), "\u2600");
    EXPECT_EQ(f.sprache(), "de");
    EXPECT_EQ(s(w.f_sprache->currentText()), "Deutsch");
    EXPECT_FALSE(w.cb_piep->isChecked());
    EXPECT_EQ(w.sc_piep->value(), 70);
    EXPECT_EQ(s(w.f_piep_hz->currentText()), "1500");
    EXPECT_EQ(Innen::piep_einst(z.stelle()).lesen(), (sprechstelle::PiepEinst{false, 70, 1500}));
    EXPECT_EQ(s(w.lb_pegel_mikro->text()), s(w.lb_mikro->text()));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
}

// The window keeps its size whatever the status, counters and message lines hold.
TEST_F(FensterTest, FenstergroesseBleibtBeimVerbindenUndTrennen) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    z.takt();
    QTest::qWait(20);
    const QSize getrennt = f.size();
    verbinden(f);
    z.takt();
    QTest::qWait(20);
    ASSERT_FALSE(w.l_zahlen->text().isEmpty());
    EXPECT_EQ(f.size(), getrennt);
    QTest::mouseClick(w.b_trennen, Qt::LeftButton);
    z.takt();
    QTest::qWait(20);
    EXPECT_EQ(f.size(), getrennt);
}

TEST_F(FensterTest, SprachwechselAendertJedenTextUndSpeichert) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    z.takt();
    ASSERT_EQ(s(z.lage()->text()), "disconnected");
    w.f_sprache->setCurrentText("Deutsch");
    emit w.f_sprache->activated(w.f_sprache->currentIndex());

    EXPECT_EQ(f.sprache(), "de");
    EXPECT_EQ(s(f.windowTitle()), "Tolven \u00b7 PC-Klient am Reflektor  \u00b7  v1.4.0");
    EXPECT_EQ(s(w.lb_kopf->text()), "PC-Klient am Reflektor");
    EXPECT_EQ(s(w.lb_kopf2->text()), "Connect \u00b7 Communicate \u00b7 Keep in Touch");
    // clang-format off
    const std::pair<QString, std::string> texte[] = {
        {w.lb_sprache->text(), "Sprache"},
        {w.lf_reflektor->title(), "Reflektor"},
        {w.lb_adresse->text(), "Adresse"},
        {w.lb_port->text(), "Port"},
        {w.lb_ruf->text(), "Rufzeichen"},
        {w.lb_kanal->text(), "Kanal"},
        {w.lf_ton->title(), "Ton"},
        {w.lb_codec->text(), "Codec"},
        {w.l_codec->text(), "24 kbit/s \u00b7 deutlich besser, nur f\u00fcr LAN/VPN sinnvoll"},
        {w.cb_piep->text(), "Roger-Piep"},
        {w.lb_piep_laut->text(), "Lautst\u00e4rke"},
        {w.lb_piep_hz->text(), "Ton"},
        {w.l_piep_hilfe->text(), "klingt \u00f6rtlich, wenn die Gegenstelle aufh\u00f6rt"},
        {w.lb_mikro->text(), "Mikrofon"},
        {w.lb_laut->text(), "Lautsprecher"},
        {w.b_verbinden->text(), "Verbinden"},
        {w.b_trennen->text(), "Trennen"},
        {z.ptt()->text(), "SENDEN\n(halten \u00b7 oder Leertaste)"},
        {w.lb_pegel_mikro->text(), "Mikrofon"},
        {w.lb_empfang->text(), "Empfang"},
        {w.lf_teilnehmer->title(), "Auf diesem Kanal"},
        {w.teilnehmerliste->headerItem()->text(0), "Rufzeichen"},
        {w.teilnehmerliste->headerItem()->text(1), "Art"},
    };
    // clang-format on
    for (const auto& [ist, soll] : texte) EXPECT_EQ(s(ist), soll);
    EXPECT_EQ(datei().value("sprache", ""), "de");

    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "getrennt");
}

TEST_F(FensterTest, LeertasteImRufzeichenfeldTipptUndSendetNicht) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    w.f_ruf->setText("DL1");
    w.f_ruf->setFocus();
    w.f_ruf->end(false);
    leertaste(f, QEvent::KeyPress);
    leertaste(f, QEvent::KeyRelease);
    EXPECT_EQ(s(w.f_ruf->text()), "DL1 ");
    EXPECT_FALSE(z.taste_liegt());

    // Connected, the channel spin box keeps its blank as well, and nothing goes out.
    verbinden(f, "DL1ABC");
    w.f_kanal->setFocus();
    leertaste(f, QEvent::KeyPress);
    leertaste(f, QEvent::KeyRelease);
    QTest::qWait(200);
    EXPECT_FALSE(z.taste_liegt());
    EXPECT_FALSE(z.stelle().zustand().sende);
    EXPECT_TRUE(reflektor_.pakete(netz::TYP_SPRACHE).empty());
}

TEST_F(FensterTest, GehalteneLeertasteMitAutorepeatIstEinDurchgang) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    verbinden(f);
    z.thema_knopf()->setFocus();
    const std::string thema = f.thema();

    leertaste(f, QEvent::KeyPress);
    const auto ende = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < ende) {
        QTest::qWait(33);
        leertaste(f, QEvent::KeyRelease, true);
        leertaste(f, QEvent::KeyPress, true);
    }
    ASSERT_TRUE(z.stelle().zustand().sende);
    const Uhrzeit losgelassen = std::chrono::steady_clock::now();
    leertaste(f, QEvent::KeyRelease);

    // The debounce timer runs on this thread's event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sprachpakete(reflektor_, netz::FLAG_ENDE).empty(); }, 3000));

    const auto anfaenge = sprachpakete(reflektor_, netz::FLAG_ANFANG);
    const auto enden = sprachpakete(reflektor_, netz::FLAG_ENDE);
    ASSERT_EQ(anfaenge.size(), 1u);
    ASSERT_EQ(enden.size(), 1u);
    EXPECT_EQ(anfaenge.front().strom_id, enden.front().strom_id);
    std::set<std::uint32_t> stroeme;
    for (const auto& k : reflektor_.pakete(netz::TYP_SPRACHE)) stroeme.insert(k.strom_id);
    EXPECT_EQ(stroeme.size(), 1u);
    // About 50 packets of three frames in three seconds.
    EXPECT_GT(reflektor_.pakete(netz::TYP_SPRACHE).size(), 40u);

    // The end goes out when the debounce timer fires; a loaded machine may run it late.
    const auto nach = std::chrono::duration<double, std::milli>(*ankunft(reflektor_, netz::FLAG_ENDE) - losgelassen);
    EXPECT_GE(nach.count(), ENTPRELLUNG_MS - 1);
    EXPECT_LT(nach.count(), ENTPRELLUNG_MS + 100);

    EXPECT_EQ(f.thema(), thema) << "the space bar must not press the focused button";
}

TEST_F(FensterTest, MausLoslassenBeendetDurchgangTrotzGehaltenerLeertaste) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    // After a click on Connect the space bar transmits without the focus being moved first.
    verbinden(f);
    ASSERT_EQ(QApplication::focusWidget(), &f);

    leertaste(f, QEvent::KeyPress);
    ASSERT_TRUE(z.stelle().zustand().sende);
    QTest::mousePress(z.ptt(), Qt::LeftButton);
    QTest::qWait(100);
    QTest::mouseRelease(z.ptt(), Qt::LeftButton);
    EXPECT_FALSE(z.stelle().zustand().sende);
    ASSERT_TRUE(reflektor_.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ENDE) > 0; }));

    // The key is still held: its auto-repeat starts nothing new.
    for (int i = 0; i < 5; ++i) {
        leertaste(f, QEvent::KeyRelease, true);
        leertaste(f, QEvent::KeyPress, true);
        QTest::qWait(20);
    }
    EXPECT_FALSE(z.stelle().zustand().sende);

    // Released for good: once the debounce timer has fired, the next press transmits again.
    // A loaded machine may run the timer well after its 40 ms, and a press before it counts
    // as auto-repeat, so the test waits for the key to be let go instead of a fixed time.
    leertaste(f, QEvent::KeyRelease);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !z.taste_liegt(); }, 3000));
    leertaste(f, QEvent::KeyPress);
    EXPECT_TRUE(z.stelle().zustand().sende);
    leertaste(f, QEvent::KeyRelease);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !z.stelle().zustand().sende; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sprachpakete(reflektor_, netz::FLAG_ENDE).size() == 2; }, 3000));
    EXPECT_EQ(sprachpakete(reflektor_, netz::FLAG_ANFANG).size(), 2u);
}

TEST_F(FensterTest, StatustexteBeimSenden) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    std::atomic<double> jetzt{1000.0};
    Innen::uhr(z.stelle()) = [&] { return jetzt.load(); };
    verbinden(f);
    // The reflector knows the station only from its first keepalive; its list below goes to it.
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
    QTest::mousePress(z.ptt(), Qt::LeftButton);

    struct Fall {
        double sekunden;
        const char* sprache;
        const char* text;
    };
    for (const Fall& fall :
         {Fall{30.2, "en", "TRANSMIT  30 s"}, Fall{540.0, "en", "TRANSMIT  540 s"},
          Fall{552.4, "en", "TRANSMIT  552 s  (48 s left)"}, Fall{552.4, "de", "SENDEN  552 s  (noch 48 s)"}}) {
        jetzt = 1000.0 + fall.sekunden;
        f.sprache_setzen(fall.sprache);
        z.takt();
        EXPECT_EQ(s(z.lage()->text()), fall.text);
        EXPECT_EQ(z.ptt()->zustand(), "senden");
        EXPECT_EQ(z.lage()->styleSheet(), QString::fromStdString(lage_stilblatt(lage_paar(SENDEN))));
    }

    QTest::mouseRelease(z.ptt(), Qt::LeftButton);
    f.sprache_setzen("en");
    // The clock moved on by minutes with nothing from the reflector: a list brings it back.
    reflektor_.liste_senden(7, "DL1ABC:1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !z.stelle().zustand().keine_antwort; }));
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "ready  \u00b7  channel 7  \u00b7  sending PCM16");
    EXPECT_EQ(z.ptt()->zustand(), "normal");
}

TEST_F(FensterTest, TeilnehmerlisteNurBeiAenderungNeuAufgebaut) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    int eingefuegt = 0;
    QObject::connect(w.teilnehmerliste->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int erste, int letzte) { eingefuegt += letzte - erste + 1; });
    verbinden(f);
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));

    reflektor_.liste_senden(7, "OE3XYZ:2,DL1ABC:1,DB0TOL");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.teilnehmerliste->topLevelItemCount() == 3; }, 3000));
    const std::vector<std::pair<std::string, std::string>> erwartet = {
        {"OE3XYZ", "Handy"}, {"DL1ABC", "Desktop"}, {"DB0TOL", "Repeater"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s(w.teilnehmerliste->topLevelItem(i)->text(0)), erwartet[i].first);
        EXPECT_EQ(s(w.teilnehmerliste->topLevelItem(i)->text(1)), erwartet[i].second);
    }
    EXPECT_EQ(z.stelle().zustand().teilnehmer, erwartet);

    const int nach_erster = eingefuegt;
    z.takt();
    z.takt();
    QTest::qWait(250);
    EXPECT_EQ(eingefuegt, nach_erster);

    reflektor_.liste_senden(7, "DL1ABC:1,OE3XYZ:2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.teilnehmerliste->topLevelItemCount() == 2; }, 3000));
    EXPECT_EQ(s(w.teilnehmerliste->topLevelItem(0)->text(0)), "DL1ABC");
    EXPECT_EQ(s(w.teilnehmerliste->topLevelItem(1)->text(0)), "OE3XYZ");
    EXPECT_GT(eingefuegt, nach_erster);

    QTest::mouseClick(w.b_trennen, Qt::LeftButton);
    EXPECT_EQ(w.teilnehmerliste->topLevelItemCount(), 0);
}

// The poll that sees an audio failure disconnects with its snapshot already taken: the rows
// and counters of the connection just ended must not come back from it.
TEST_F(FensterTest, TonausfallLeertDieTeilnehmerliste) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f);
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
    reflektor_.liste_senden(7, "OE3XYZ:2,DL1ABC:1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.teilnehmerliste->topLevelItemCount() == 2; }, 3000));
    ASSERT_FALSE(w.l_zahlen->text().isEmpty());

    Innen::tonfehler(z.stelle()).setzen("Wiedergabe abgebrochen");
    z.takt();
    EXPECT_FALSE(z.stelle().verbunden());
    EXPECT_EQ(s(w.l_meldung->text()), "Wiedergabe abgebrochen");
    EXPECT_EQ(w.teilnehmerliste->topLevelItemCount(), 0);
    EXPECT_EQ(s(w.l_zahlen->text()), "");
}

TEST_F(FensterTest, TonausfallTrenntUndZeigtDenText) {
    alsa_.sterben_nach(Werkzeug::arecord, 25, "Eingabegerät weg");
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !z.stelle().verbunden(); }, 5000));
    EXPECT_TRUE(s(w.l_meldung->text()).starts_with("Aufnahme abgebrochen: ")) << s(w.l_meldung->text());
    EXPECT_EQ(z.stelle().zustand().tonfehler, "");
    erwarte_getrennt(f);
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "disconnected");
}

TEST_F(FensterTest, HinweisWirdEinmalGezeigt) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    Innen::hinweis(z.stelle()).setzen("besetzt -- ein anderer hat den Kanal");
    z.takt();
    EXPECT_EQ(s(w.l_meldung->text()), "besetzt -- ein anderer hat den Kanal");
    EXPECT_EQ(z.stelle().zustand().hinweis, "");
    z.meldung("", false);
    z.takt();
    EXPECT_EQ(s(w.l_meldung->text()), "");
}

TEST_F(FensterTest, PiepReglerGehenGleichAnDieStationAberNichtInDieDatei) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f);
    const auto vorher = datei();

    w.cb_piep->click();
    w.sc_piep->setValue(55);
    w.f_piep_hz->setCurrentText("600");
    emit w.f_piep_hz->activated(w.f_piep_hz->currentIndex());
    EXPECT_EQ(Innen::piep_einst(z.stelle()).lesen(), (sprechstelle::PiepEinst{false, 55, 600}));
    EXPECT_EQ(z.piep_laut(), 55);
    EXPECT_EQ(datei(), vorher);

    f.close();
    const auto nachher = datei();
    EXPECT_EQ(nachher.value("roger_piep", true), false);
    EXPECT_EQ(nachher.value("roger_lautstaerke", 0), 55);
    EXPECT_EQ(nachher.value("roger_hz", 0), 600);
}

TEST_F(FensterTest, KanalfeldPrueftUndWechseltDenKanal) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f, "DL1ABC", 7);
    w.f_kanal->setFocus();

    w.f_kanal->text_setzen("300");
    QTest::keyClick(w.f_kanal, Qt::Key_Return);
    EXPECT_EQ(s(w.l_meldung->text()), "Kanal 0 bis 255");

    z.meldung("", false);
    w.f_kanal->text_setzen("acht");
    QTest::keyClick(w.f_kanal, Qt::Key_Return);
    EXPECT_EQ(s(w.l_meldung->text()), "");
    EXPECT_EQ(s(w.f_kanal->text_wert()), "acht");
    EXPECT_EQ(z.stelle().zustand().kanal, 7);

    w.f_kanal->text_setzen("7");
    w.f_kanal->stepUp();
    EXPECT_EQ(s(w.f_kanal->text_wert()), "8");
    EXPECT_EQ(z.stelle().zustand().kanal, 8);
    EXPECT_TRUE(reflektor_.warten_bis([](const auto& d) {
        for (const auto& x : d)
            if (x.kopf && x.kopf->typ == netz::TYP_LEBEN && x.kopf->kanal == 8) return true;
        return false;
    }));

    w.f_kanal->text_setzen("255");
    w.f_kanal->stepUp();
    EXPECT_EQ(s(w.f_kanal->text_wert()), "255");
}

TEST_F(FensterTest, SchliessenWaehrendDesSendensSchicktDasEndpaket) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    verbinden(f);
    QTest::mousePress(z.ptt(), Qt::LeftButton);
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_SPRACHE, 1));
    ASSERT_TRUE(sprachpakete(reflektor_, netz::FLAG_ENDE).empty());

    f.close();
    EXPECT_FALSE(z.stelle().verbunden());
    ASSERT_TRUE(reflektor_.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ENDE) > 0; }));
    EXPECT_EQ(sprachpakete(reflektor_, netz::FLAG_ENDE).front().strom_id,
              sprachpakete(reflektor_, netz::FLAG_ANFANG).front().strom_id);
    EXPECT_EQ(datei().value("ruf", ""), "DL1ABC");
}

// A tap, then a press within the double-click interval: Qt delivers the second press as a
// double-click, and it must transmit like any press.
TEST_F(FensterTest, ZweiterDruckImDoppelklickAbstandSendet) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    verbinden(f);
    QTest::mouseClick(z.ptt(), Qt::LeftButton);
    EXPECT_FALSE(z.stelle().zustand().sende);
    QTest::mouseDClick(z.ptt(), Qt::LeftButton);
    EXPECT_TRUE(z.stelle().zustand().sende);
    ASSERT_TRUE(reflektor_.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ANFANG) == 2; }));
    QTest::mouseRelease(z.ptt(), Qt::LeftButton);
    EXPECT_FALSE(z.stelle().zustand().sende);
    ASSERT_TRUE(reflektor_.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ENDE) == 2; }));
}

// Markup in a callsign from the network, in a notice and in the tooltip of the message line is
// shown as the characters it is made of.
TEST_F(FensterTest, NetztextIstKeinRichText) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f);
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
    const std::string ruf = "<HR>X<S>Y";
    ASSERT_EQ(ruf.size(), netz::RUF_MAX);
    reflektor_.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, netz::FLAG_ANFANG, 3, 0x5eed, 0, ruf,
                                               netz::Bytes(3 * 320, 0), netz::TTL_VORGABE, 0, netz::ART_DESKTOP));
    ASSERT_TRUE(QTest::qWaitFor([&] { return z.lage()->text().contains("X<S>Y"); }, 3000));
    EXPECT_EQ(s(z.lage()->text()), "RECEIVE  <HR>X<S>Y  \u00b7  PCM16");

    // The status field must draw exactly what a plain-text label with its text, sheet and
    // place draws.
    QLabel vorbild(z.lage()->parentWidget());
    vorbild.setTextFormat(Qt::PlainText);
    vorbild.setAlignment(z.lage()->alignment());
    vorbild.setStyleSheet(z.lage()->styleSheet());
    vorbild.setGeometry(z.lage()->geometry());
    vorbild.setText(z.lage()->text());
    vorbild.show();
    EXPECT_EQ(bild(*z.lage()), bild(vorbild));

    const std::string hinweis = "<b>besetzt</b> <a href=\"x\">DL1</a>";
    Innen::hinweis(z.stelle()).setzen(hinweis);
    z.takt();
    EXPECT_EQ(s(w.l_meldung->text()), hinweis);
    QTextDocument tipp;
    tipp.setHtml(w.l_meldung->toolTip());
    EXPECT_EQ(s(tipp.toPlainText()), hinweis);
    for (QLabel* label : f.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << s(label->text());
}

// Control characters from the network or a tool's output reach no widget: no line break of a
// stranger's choosing in the status field, the list or the one-line message line.
TEST_F(FensterTest, SteuerzeichenErreichenKeinWidget) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f);
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
    reflektor_.liste_senden(7, "DL\x1b[2JX:1,OE\nY:2");
    const std::string ruf = "A\rB\x1b[7m";
    reflektor_.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, netz::FLAG_ANFANG, 3, 0x5eed, 0, ruf,
                                               netz::Bytes(3 * 320, 0), netz::TTL_VORGABE, 0, netz::ART_DESKTOP));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.teilnehmerliste->topLevelItemCount() == 2 && z.lage()->text().startsWith("RECEIVE"); }, 3000));
    EXPECT_EQ(s(z.lage()->text()), "RECEIVE  A?B?[7m  \u00b7  PCM16");
    EXPECT_EQ(s(w.teilnehmerliste->topLevelItem(0)->text(0)), "DL?[2JX");
    EXPECT_EQ(s(w.teilnehmerliste->topLevelItem(1)->text(0)), "OE?Y");

    Innen::hinweis(z.stelle()).setzen("arecord:\n  overrun\x07 \x1b[31m!");
    z.takt();
    EXPECT_EQ(s(w.l_meldung->text()), "arecord: overrun? ?[31m!");
}

// verbinden blocks the window's thread while the audio tools start; the "connecting …" text
// must have been painted whole before that.
TEST_F(FensterTest, VerbindeTextIstGanzGemaltBevorVerbindenBlockiert) {
    struct Maler : QObject {
        QLabel* zeile;
        QString text;
        bool gemalt = false;
        int breite = 0;
        int noetig = 0;
        Maler(QLabel* z, QString t) : zeile(z), text(std::move(t)) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == zeile && e->type() == QEvent::Paint && zeile->text() == text && !gemalt) {
                gemalt = true;
                breite = zeile->contentsRect().width();
                noetig = zeile->fontMetrics().horizontalAdvance(text);
            }
            return false;
        }
    };
    for (const char* sprache : {"English", "Deutsch"}) {
        Fenster& f = oeffnen();
        FensterZugang z{f};
        auto& w = z.teile();
        w.f_sprache->setCurrentText(sprache);
        emit w.f_sprache->activated(w.f_sprache->currentIndex());
        Maler maler(w.l_meldung, f.t("verbinde"));
        w.l_meldung->installEventFilter(&maler);
        verbinden(f);
        EXPECT_TRUE(maler.gemalt) << sprache;
        EXPECT_GE(maler.breite, maler.noetig) << sprache;
        EXPECT_EQ(s(w.l_meldung->text()), "");
        w.l_meldung->removeEventFilter(&maler);
        fenster_.reset();
    }
}

// The open list of every drop-down shows its highlighted row in the accent colour with white
// text, and the popup has no light bands or border on the dark theme.
TEST_F(FensterTest, AufgeklappteListeZeigtDieAuswahl) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    for (const char* thema : {"dunkel", "hell"}) {
        if (f.thema() != thema) f._thema_wechseln();
        for (QComboBox* liste : {w.f_codec, w.f_sprache, w.f_piep_hz, w.f_mikro}) {
            QTest::mouseClick(liste, Qt::LeftButton);
            QWidget* popup = liste->view()->window();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
            const QImage b = popup->grab().toImage();
            QRect zeile = liste->view()->visualRect(liste->view()->currentIndex());
            zeile.translate(liste->view()->viewport()->mapTo(popup, QPoint(0, 0)));
            ASSERT_TRUE(b.rect().contains(zeile.center()));
            EXPECT_EQ(b.pixelColor(zeile.right() - 2, zeile.center().y()), palette_farbe("akzent")) << thema;
            // The chosen entry's text in the selection's text colour, which reads at 4.5:1 on it.
            EXPECT_LT(abstand(staerkstes(b, palette_farbe("akzent"), zeile), palette_farbe("auswahl_schrift")), 30)
                << thema;
            if (f.thema() == "dunkel") {
                // Nothing of the popup is lighter than the muted text colour, except the text.
                const double hoechstens = palette_farbe("matt").lightnessF();
                for (int y : {0, 1, 2, 3, b.height() - 4, b.height() - 3, b.height() - 2, b.height() - 1})
                    for (int x = 0; x < b.width(); ++x)
                        ASSERT_LE(b.pixelColor(x, y).lightnessF(), hoechstens) << x << "," << y;
            }
            liste->hidePopup();
        }
    }
}

TEST_F(FensterTest, KanalpfeileUndReturnOhneZahlTunNichts) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f, "DL1ABC", 7);
    w.f_kanal->setFocus();
    w.f_kanal->text_setzen("");
    for (auto taste : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Return}) {
        QTest::keyClick(w.f_kanal, taste);
        EXPECT_EQ(s(w.f_kanal->text_wert()), "");
        EXPECT_EQ(z.stelle().zustand().kanal, 7);
        EXPECT_EQ(s(w.l_meldung->text()), "");
    }

    // Return takes the number and leaves it unselected, so the blank that follows does not
    // replace it.
    QTest::keyClicks(w.f_kanal, "9");
    QTest::keyClick(w.f_kanal, Qt::Key_Return);
    EXPECT_EQ(z.stelle().zustand().kanal, 9);
    EXPECT_FALSE(w.f_kanal->findChild<QLineEdit*>()->hasSelectedText());
    leertaste(f, QEvent::KeyPress);
    leertaste(f, QEvent::KeyRelease);
    EXPECT_EQ(s(w.f_kanal->text_wert().trimmed()), "9");
    QTest::keyClick(w.f_kanal, Qt::Key_Up);
    EXPECT_EQ(z.stelle().zustand().kanal, 10);
}

// Return in the channel field, as after typing the echo channel: the channel is taken, the field
// shows the whole number, and the space bar transmits, the focus having left the field.
TEST_F(FensterTest, ReturnImKanalfeldUebernimmtUndGibtDieLeertasteFrei) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f, "DL1ABC", 7);
    QTest::mouseClick(w.f_kanal->findChild<QLineEdit*>(), Qt::LeftButton);
    ASSERT_TRUE(w.f_kanal->hasFocus());
    QTest::keyClick(w.f_kanal, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w.f_kanal, "255");
    QTest::keyClick(w.f_kanal, Qt::Key_Return);
    EXPECT_EQ(z.stelle().zustand().kanal, 255);
    EXPECT_FALSE(w.f_kanal->hasFocus());

    // Every digit stands where it stands with the cursor at the start: nothing scrolled out.
    auto* zeile = w.f_kanal->findChild<QLineEdit*>();
    const QImage gezeigt = bild(*w.f_kanal);
    zeile->setCursorPosition(0);
    EXPECT_EQ(bild(*w.f_kanal), gezeigt);
    std::filesystem::create_directories(FENSTER_BILDER_ORDNER);
    gezeigt.save(FENSTER_BILDER_ORDNER "/kanalfeld_255.png");

    leertaste(f, QEvent::KeyPress);
    EXPECT_TRUE(z.stelle().zustand().sende);
    leertaste(f, QEvent::KeyRelease);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !z.stelle().zustand().sende; }, 1000));
    EXPECT_EQ(s(w.f_kanal->text_wert()), "255");
    ASSERT_TRUE(reflektor_.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ENDE) == 1; }));
    EXPECT_EQ(sprachpakete(reflektor_, netz::FLAG_ANFANG).front().kanal, 255);
}

// The roger-beep box shows, unticked, a frame that stands out from the card, and ticked a
// filled box with a white tick, in both themes.
TEST_F(FensterTest, PiepKastenIstSichtbar) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    for (const char* thema : {"dunkel", "hell"}) {
        if (f.thema() != thema) f._thema_wechseln();
        const QColor karte = palette_farbe("karte");
        const QRect kasten(0, 0, 20, w.cb_piep->height());
        w.cb_piep->setChecked(false);
        EXPECT_GE(kontrast(staerkstes(bild(*w.cb_piep), karte, kasten), karte), 3.0) << thema;
        w.cb_piep->setChecked(true);
        const QImage an = bild(*w.cb_piep);
        int akzent = 0, weiss = 0;
        for (int y = 0; y < an.height(); ++y)
            for (int x = 0; x < 20; ++x) {
                akzent += an.pixelColor(x, y) == palette_farbe("akzent");
                weiss += abstand(an.pixelColor(x, y), Qt::white) < 30;
            }
        EXPECT_GT(akzent, 40) << thema;
        EXPECT_GT(weiss, 3) << thema;
    }
}

// Locked entries are drawn like the locked device lists: their text in the muted colour.
TEST_F(FensterTest, GesperrteFelderSehenGesperrtAus) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    w.f_ruf->setText("DL1ABC");
    for (const char* thema : {"dunkel", "hell"}) {
        if (f.thema() != thema) f._thema_wechseln();
        const QColor feld = palette_farbe("feld");
        z.verbindungsfelder(true);
        for (QWidget* w : std::initializer_list<QWidget*>{w.f_server, w.f_port, w.f_ruf})
            EXPECT_LT(
                abstand(staerkstes(bild(*w), feld, bild(*w).rect().adjusted(2, 2, -2, -2)), palette_farbe("feld_text")),
                40)
                << thema;
        z.verbindungsfelder(false);
        for (QWidget* w : std::initializer_list<QWidget*>{w.f_server, w.f_port, w.f_ruf, w.f_mikro})
            EXPECT_LT(
                abstand(staerkstes(bild(*w), feld, bild(*w).rect().adjusted(2, 2, -20, -2)), palette_farbe("matt")), 40)
                << thema;
    }
}

// Nine capitals fit the callsign field: with everything visible, the field draws the same
// whether its cursor stands at the start or at the end.
TEST_F(FensterTest, RufzeichenfeldFasstNeunGrossbuchstaben) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    for (bool gesperrt : {false, true}) {
        z.verbindungsfelder(!gesperrt);
        for (const char* ruf : {"DL1ABCDEF", "WWWWWWWWW", "MMMMMMMMM", "OE0MWQHW0"}) {
            w.f_ruf->setText(ruf);
            w.f_ruf->setCursorPosition(9);
            const QImage hinten = bild(*w.f_ruf);
            w.f_ruf->setCursorPosition(0);
            EXPECT_EQ(bild(*w.f_ruf), hinten) << ruf;
        }
    }
}

// The message line keeps the given colours on the light theme and reads at 4.5:1 or better on
// the dark one; a theme switch recolours a message that is showing.
TEST_F(FensterTest, MeldungsfarbenLesbarInBeidenThemen) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    for (bool warnung : {true, false}) {
        z.meldung("Ill WMH 0123 |||", warnung);
        ASSERT_EQ(f.thema(), "dunkel");
        const QColor dunkel = staerkstes(bild(*w.l_meldung), palette_farbe("grund"));
        EXPECT_GE(kontrast(dunkel, palette_farbe("grund")), 4.5) << warnung << " " << s(dunkel.name());
        f._thema_wechseln();
        const QColor hell = staerkstes(bild(*w.l_meldung), palette_farbe("grund"));
        EXPECT_LT(abstand(hell, QColor(warnung ? "#8a4b00" : "#333333")), 12) << s(hell.name());
        f._thema_wechseln();
    }
}

TEST_F(FensterTest, TeilnehmerRollbalkenInDenFarbenDesThemas) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    verbinden(f);
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
    reflektor_.liste_senden(7, "DL1ABC:1,OE3XYZ:2,DB0TOL,DL2AA:1,DL3BB:1,DL4CC:1,DL5DD:1,DL6EE:1,DL7FF:1,DL8GG:1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.teilnehmerliste->topLevelItemCount() == 10; }, 3000));
    QScrollBar* balken = w.teilnehmerliste->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return balken->isVisible(); }, 3000));
    for (const char* thema : {"dunkel", "hell"}) {
        if (f.thema() != thema) f._thema_wechseln();
        const QImage b = bild(*balken);
        std::set<QRgb> farben;
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x) farben.insert(b.pixel(x, y));
        // The track in the card's colour, the handle in the muted one, and only blends of them.
        EXPECT_TRUE(farben.contains(palette_farbe("karte").rgb())) << thema;
        EXPECT_TRUE(farben.contains(palette_farbe("matt").rgb())) << thema;
        for (QRgb farbe : farben) {
            const QColor c = QColor::fromRgb(farbe);
            EXPECT_LE(std::min(abstand(c, palette_farbe("karte")), abstand(c, palette_farbe("matt"))),
                      abstand(palette_farbe("karte"), palette_farbe("matt")) / 2 + 4)
                << thema << " " << s(c.name());
        }
    }
}

// A long audio error keeps the window's size and is shown whole, wrapped onto further lines
// that the participant list makes room for; a long word is broken where the line ends.
TEST_F(FensterTest, LangerTonfehlerWirdGanzGezeigtUndHaeltDieFenstergroesse) {
    const std::string meldung = "audio open error: " + std::string(300, 'x') + " Ende";
    alsa_.sterben_nach(Werkzeug::arecord, 25, meldung);
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    // After the first poll the status field holds its text and the window its size.
    z.takt();
    const QSize vorher = f.size();
    const int liste = w.teilnehmerliste->height();
    const int eine_zeile = w.l_meldung->height();
    verbinden(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !z.stelle().verbunden(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(f.size(), vorher);
    const QString text = w.l_meldung->text();
    EXPECT_TRUE(s(text).ends_with(meldung)) << s(text);
    const QStringList zeilen = w.l_meldung->gezeigt();
    EXPECT_GE(zeilen.size(), 3);
    EXPECT_EQ(s(zeilen.join("").remove(' ')), s(QString(text).remove(' '))) << s(zeilen.join("|"));
    EXPECT_LT(w.teilnehmerliste->height(), liste);
    EXPECT_EQ(w.l_meldung->height(), w.l_meldung->hoehe_fuer(static_cast<int>(zeilen.size())));
    EXPECT_LE(w.l_meldung->mapTo(&f, QPoint(w.l_meldung->width(), w.l_meldung->height())).x(), f.width());
    EXPECT_LE(w.l_meldung->mapTo(&f, QPoint(0, w.l_meldung->height())).y(), f.height());
    std::filesystem::create_directories(FENSTER_BILDER_ORDNER);
    EXPECT_TRUE(f.grab().save(FENSTER_BILDER_ORDNER "/langer_tonfehler.png"));
    QTextDocument tipp;
    tipp.setHtml(w.l_meldung->toolTip());
    EXPECT_EQ(tipp.toPlainText(), text.simplified());

    // An empty message line gives the list its rows back.
    z.meldung("", false);
    QTest::qWait(50);
    EXPECT_EQ(w.teilnehmerliste->height(), liste);
    EXPECT_EQ(w.l_meldung->height(), eine_zeile);
    EXPECT_EQ(f.size(), vorher);
}

// A message of a few words stays on its one line, and the window looks as without it there.
TEST_F(FensterTest, KurzeMeldungBleibtEineZeile) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    const int hoehe = w.l_meldung->height();
    z.meldung("Kanal 0 bis 255");
    QTest::qWait(20);
    EXPECT_EQ(w.l_meldung->gezeigt(), QStringList{"Kanal 0 bis 255"});
    EXPECT_EQ(w.l_meldung->height(), hoehe);
}

// Nothing from the reflector for 25 s of the engine's clock: the status field says so in the
// window's language and in the warning colours, the participant list empties, and the first
// datagram brings back "ready" and the list.
TEST_F(FensterTest, KeineAntwortVomReflektorZeigtDenZustandUndLeertDieListe) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    z.zeitgeber_anhalten();
    auto& w = z.teile();
    std::atomic<double> jetzt{1000.0};
    Innen::uhr(z.stelle()) = [&] { return jetzt.load(); };
    verbinden(f);
    // The list goes to stations signed on to the channel: after the first keepalive.
    ASSERT_TRUE(reflektor_.warten_auf(netz::TYP_LEBEN, 1));
    reflektor_.liste_senden(7, "DL1ABC:1,OE3XYZ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return z.stelle().zustand().teilnehmer.size() == 2; }));
    z.takt();
    EXPECT_EQ(w.teilnehmerliste->topLevelItemCount(), 2);
    const std::string bereit = "ready  \u00b7  channel 7  \u00b7  sending PCM16";
    EXPECT_EQ(s(z.lage()->text()), bereit);

    jetzt = 1000.0 + netz::ANTWORT_FRIST_S;
    ASSERT_TRUE(QTest::qWaitFor([&] { return z.stelle().zustand().keine_antwort; }));
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "no answer from the reflector");
    EXPECT_EQ(z.lage()->styleSheet(), QString::fromStdString(lage_stilblatt(lage_paar(WARNUNG))));
    EXPECT_NE(lage_paar(WARNUNG), lage_paar(RUHIG));
    EXPECT_EQ(w.teilnehmerliste->topLevelItemCount(), 0);
    EXPECT_EQ(z.ptt()->zustand(), "normal") << "the operator may still transmit";
    std::filesystem::create_directories(FENSTER_BILDER_ORDNER);
    EXPECT_TRUE(f.grab().save(FENSTER_BILDER_ORDNER "/keine_antwort_en.png"));

    w.f_sprache->setCurrentText("Deutsch");
    emit w.f_sprache->activated(w.f_sprache->currentIndex());
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "keine Antwort vom Reflektor");
    EXPECT_TRUE(f.grab().save(FENSTER_BILDER_ORDNER "/keine_antwort_de.png"));

    reflektor_.liste_senden(7, "DL1ABC:1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !z.stelle().zustand().keine_antwort; }));
    z.takt();
    EXPECT_EQ(s(z.lage()->text()), "bereit  \u00b7  Kanal 7  \u00b7  sendet PCM16");
    EXPECT_EQ(w.teilnehmerliste->topLevelItemCount(), 1);
}

// A reflector name the resolver does not know: the connection stands (keepalives fail quietly),
// and the message line tells it once, in the resolver's words.
TEST_F(FensterTest, UnbekannterReflektornameWirdEinmalGemeldet) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    z.zeitgeber_anhalten();
    auto& w = z.teile();
    eintragen(f, "DL1ABC");
    w.f_server->setText("nirgends.invalid");
    QTest::mouseClick(w.b_verbinden, Qt::LeftButton);
    ASSERT_TRUE(z.stelle().verbunden());
    const std::string anfang = "Reflektor 'nirgends.invalid' nicht gefunden: ";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            z.takt();
            return s(w.l_meldung->text()).starts_with(anfang);
        },
        10000));
    z.meldung("");
    z.takt();
    EXPECT_EQ(s(w.l_meldung->text()), "") << "told once";
}

// A callsign the wire cannot carry is refused like a too-long one; the field keeps what the
// operator typed, so that it can be corrected.
TEST_F(FensterTest, RufzeichenMitUmlautWirdAbgelehntUndBleibtStehen) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    eintragen(f, QString::fromUtf8("dl\u00c4\u00f6"
                                   "1"));
    QTest::mouseClick(w.b_verbinden, Qt::LeftButton);
    EXPECT_FALSE(z.stelle().verbunden());
    EXPECT_EQ(s(w.l_meldung->text()),
              "Input: Rufzeichen nur aus druckbaren ASCII-Zeichen ohne Leerzeichen, Komma und "
              "Doppelpunkt ('DL\u00c4\u00f6"
              "1')");
    EXPECT_EQ(s(w.f_ruf->text()),
              "dl\u00c4\u00f6"
              "1");
    EXPECT_TRUE(reflektor_.empfangen().empty());
}

TEST_F(FensterTest, ThemaUndSpracheHabenTooltippsInBeidenSprachenUndDasFensterSeinSymbol) {
    Fenster& f = oeffnen();
    FensterZugang z{f};
    auto& w = z.teile();
    ASSERT_EQ(f.thema(), "dunkel");
    EXPECT_EQ(s(z.thema_knopf()->toolTip()), "Switch to the light theme");
    EXPECT_EQ(s(w.f_sprache->toolTip()), "Language of the window");
    QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
    EXPECT_EQ(s(z.thema_knopf()->toolTip()), "Switch to the dark theme");
    w.f_sprache->setCurrentText("Deutsch");
    emit w.f_sprache->activated(w.f_sprache->currentIndex());
    EXPECT_EQ(s(z.thema_knopf()->toolTip()), "Zum dunklen Thema wechseln");
    EXPECT_EQ(s(w.f_sprache->toolTip()), "Sprache des Fensters");
    QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
    EXPECT_EQ(s(z.thema_knopf()->toolTip()), "Zum hellen Thema wechseln");

    // The packaged SVG, drawn: the red key in the middle of the dark blue square.
    const QImage symbol = f.windowIcon().pixmap(64, 64).toImage();
    ASSERT_FALSE(symbol.isNull()) << "Qt's SVG plugin (libqt6svg6) is missing";
    EXPECT_EQ(symbol.pixelColor(8, 32), QColor("#1f3b57"));
    EXPECT_GT(symbol.pixelColor(32, 40).red(), 200);
}

std::string lesen(const std::filesystem::path& datei) {
    std::ifstream ein(datei, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), {}};
}

void schreiben(const std::filesystem::path& datei, const std::string& text) {
    std::filesystem::create_directories(datei.parent_path());
    std::ofstream(datei, std::ios::binary) << text;
}

// A settings file the window could not take whole is kept beside itself before the first save
// over it, never over an earlier copy, and the operator is told where once.
TEST_F(FensterTest, NichtLesbareEinstellungenWerdenVorDemSpeichernAufbewahrt) {
    const auto datei = sprechstelle::EINSTELLUNGEN;
    const auto kopie = [&](const char* endung) {
        auto p = datei;
        p += endung;
        return p;
    };
    struct Fall {
        const char* inhalt;
        const char* grund;
        const char* kopie;
    };
    const Fall faelle[] = {
        {"{\"server\": \"10.0.0.9\", \"ruf\": \"DL1ABC\",}", "kein gültiges JSON in UTF-8", ".defekt"},
        {"{\"ruf\": \"DL1ABC\", \"roger_piep\": \"ja\"}", "\"roger_piep\" hat einen falschen Typ", ".defekt.2"},
        {"[1, 2]", "kein JSON-Objekt", ".defekt.3"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.inhalt);
        schreiben(datei, fall.inhalt);
        Fenster& f = oeffnen();
        FensterZugang z{f};
        EXPECT_EQ(s(z.teile().l_meldung->text()), std::string("Settings file could not be read whole (") + fall.grund +
                                                      "): defaults shown; the file is kept as " +
                                                      kopie(fall.kopie).filename().string() + " at the next save");
        // Said before the window had its width, and still shown whole once it has.
        EXPECT_EQ(s(z.teile().l_meldung->gezeigt().join(" ")), s(z.teile().l_meldung->text()));
        // Saved twice: the copy is made before the first save only.
        QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
        QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
        fenster_.reset();
        EXPECT_EQ(lesen(kopie(fall.kopie)), fall.inhalt);
        EXPECT_TRUE(datei_gueltig());
    }
    EXPECT_EQ(lesen(kopie(".defekt")), faelle[0].inhalt) << "an earlier copy is never overwritten";
    EXPECT_FALSE(std::filesystem::exists(kopie(".defekt.4")));

    // A file that reads whole is saved over without a copy and without a word.
    Fenster& f = oeffnen();
    EXPECT_EQ(s(FensterZugang{f}.teile().l_meldung->text()), "");
    fenster_.reset();
    EXPECT_FALSE(std::filesystem::exists(kopie(".defekt.4")));
}

// Where nothing can be saved (a folder in the file's place, a file in the place of the
// configuration folder), the window says so once and keeps running.
TEST_F(FensterTest, EinstellungenNichtSpeicherbarWirdEinmalGesagt) {
    const auto datei = sprechstelle::EINSTELLUNGEN;
    std::filesystem::create_directories(datei);
    {
        Fenster& f = oeffnen();
        FensterZugang z{f};
        EXPECT_EQ(s(z.teile().l_meldung->text()), "Settings cannot be saved: " + datei.string() + " ist ein Ordner");
        z.meldung("");
        QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
        EXPECT_EQ(s(z.teile().l_meldung->text()), "") << "told once";
        fenster_.reset();
    }
    std::filesystem::remove_all(datei.parent_path().parent_path());
    schreiben(datei.parent_path().parent_path(), "kein Ordner");
    Fenster& f = oeffnen();
    FensterZugang z{f};
    EXPECT_EQ(s(z.teile().l_meldung->text()), "");
    QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
    const std::string meldung = s(z.teile().l_meldung->text());
    EXPECT_TRUE(meldung.starts_with("Settings cannot be saved: " + datei.parent_path().string() + " nicht anlegbar: "))
        << meldung;
    z.meldung("");
    QTest::mouseClick(z.thema_knopf(), Qt::LeftButton);
    EXPECT_EQ(s(z.teile().l_meldung->text()), "") << "told once";
    verbinden(f);
    EXPECT_TRUE(z.stelle().verbunden()) << "the station runs all the same";
}

// The program opens its window for any first argument but "--selftest": it keeps running and
// prints no self-test line.
TEST_F(FensterTest, ProgrammOeffnetDasFensterWennSelftestNichtVorneSteht) {
    QProcess programm;
    programm.start(DOVODERU_PROGRAMM, {"weiteres", "--selftest"});
    ASSERT_TRUE(programm.waitForStarted());
    EXPECT_FALSE(programm.waitForFinished(1500));
    EXPECT_EQ(programm.state(), QProcess::Running);
    programm.terminate();
    programm.waitForFinished();
    EXPECT_FALSE(programm.readAllStandardOutput().contains("selftest"));
}

}  // namespace
}  // namespace tolven::dovoderu
