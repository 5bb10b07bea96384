#include "dovoderu/fenster.hpp"

#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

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

namespace tolven::dovoderu {
namespace {

using namespace std::chrono_literals;
using hilfen::Werkzeug;
using Uhrzeit = std::chrono::steady_clock::time_point;

std::string s(const QString& text) {
    return text.toStdString();
}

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

QColor palette_farbe(std::string_view schluessel) {
    return QColor(QString::fromStdString(farbe(schluessel)));
}

class FensterTest : public ::testing::Test {
protected:
    hilfen::TempHeim heim;
    hilfen::AlsaAttrappe alsa;
    hilfen::ReflektorAttrappe reflektor;
    std::unique_ptr<Fenster> fenster;

    Fenster& oeffnen() {
        fenster = std::make_unique<Fenster>();
        fenster->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(fenster.get()));
        return *fenster;
    }

    void eintragen(Fenster& f, const QString& ruf, int kanal = 7) {
        f.f_server->setText("127.0.0.1");
        f.f_port->setText(QString::number(reflektor.port()));
        f.f_ruf->setText(ruf);
        f.f_kanal->text_setzen(QString::number(kanal));
        f.f_codec->setCurrentText("pcm");
    }

    void verbinden(Fenster& f, const QString& ruf = "DL1ABC", int kanal = 7) {
        eintragen(f, ruf, kanal);
        QTest::mouseClick(f.b_verbinden, Qt::LeftButton);
        ASSERT_TRUE(f.stelle.verbunden()) << s(f.l_meldung->text());
    }

    static bool gespeichert() { return std::filesystem::exists(sprechstelle::EINSTELLUNGEN); }
    static sprechstelle::Einstellungen datei() { return sprechstelle::einstellungen_lesen(); }
};

void erwarte_getrennt(const Fenster& f) {
    EXPECT_TRUE(f.b_verbinden->isEnabled());
    EXPECT_FALSE(f.b_trennen->isEnabled());
    EXPECT_EQ(f.b_ptt->zustand(), "disabled");
    for (QWidget* feld : std::initializer_list<QWidget*>{f.f_server, f.f_port, f.f_ruf, f.f_mikro, f.f_laut})
        EXPECT_TRUE(feld->isEnabled());
}

TEST_F(FensterTest, LeeresRufzeichenMeldetEingabefehlerUndSpeichertNichts) {
    for (auto [sprache, erwartet] : {std::pair{"English", "Input: Rufzeichen fehlt"},
                                     std::pair{"Deutsch", "Eingabe: Rufzeichen fehlt"}}) {
        Fenster& f = oeffnen();
        f.f_sprache->setCurrentText(sprache);
        f.sprache = sprache == std::string("Deutsch") ? "de" : "en";
        eintragen(f, "   ");
        QTest::mouseClick(f.b_verbinden, Qt::LeftButton);
        EXPECT_EQ(s(f.l_meldung->text()), erwartet);
        EXPECT_FALSE(f.stelle.verbunden());
        EXPECT_FALSE(gespeichert());
        erwarte_getrennt(f);
        EXPECT_EQ(s(f.f_ruf->text()), "   ");
        fenster.reset();
        std::filesystem::remove(sprechstelle::EINSTELLUNGEN);
    }
}

TEST_F(FensterTest, RufzeichenWirdNormalisiertGezeigtUndGespeichert) {
    Fenster& f = oeffnen();
    verbinden(f, "  dl1abc ");
    EXPECT_EQ(s(f.f_ruf->text()), "DL1ABC");
    EXPECT_EQ(datei().value("ruf", ""), "DL1ABC");
    EXPECT_EQ(s(f.l_meldung->text()), "");

    EXPECT_FALSE(f.b_verbinden->isEnabled());
    EXPECT_TRUE(f.b_trennen->isEnabled());
    EXPECT_EQ(f.b_ptt->zustand(), "normal");
    for (QWidget* feld : std::initializer_list<QWidget*>{f.f_server, f.f_port, f.f_ruf, f.f_mikro, f.f_laut})
        EXPECT_FALSE(feld->isEnabled());
    for (QWidget* feld : std::initializer_list<QWidget*>{f.f_kanal, f.f_codec, f.f_sprache, f.k_thema,
                                                         f.cb_piep, f.sc_piep, f.f_piep_hz})
        EXPECT_TRUE(feld->isEnabled());

    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    EXPECT_EQ(reflektor.pakete(netz::TYP_LEBEN).front().ruf, "DL1ABC");

    f._takt();
    EXPECT_EQ(s(f.l_lage->text()), "ready  \u00b7  channel 7  \u00b7  sending PCM16");

    // The codec list stays usable while connected and changes the sending codec at once.
    f.f_codec->setCurrentText("opus");
    emit f.f_codec->activated(f.f_codec->currentIndex());
    const std::string opus = f.stelle.zustand().codec;
    EXPECT_NE(opus, "PCM16");
    f._takt();
    EXPECT_EQ(s(f.l_lage->text()), "ready  \u00b7  channel 7  \u00b7  sending " + opus);
    EXPECT_EQ(s(f.l_codec->text()), "24 kbit/s \u00b7 clearly better, only useful on LAN/VPN");

    QTest::mouseClick(f.b_trennen, Qt::LeftButton);
    EXPECT_FALSE(f.stelle.verbunden());
    erwarte_getrennt(f);
    f._takt();
    EXPECT_EQ(s(f.l_lage->text()), "disconnected");
    EXPECT_EQ(s(f.l_zahlen->text()), "");
}

TEST_F(FensterTest, PortMitBuchstabenMeldetEingabefehlerUndSchliessenSpeichertNichts) {
    Fenster& f = oeffnen();
    eintragen(f, "DL1ABC");
    f.f_port->setText("41x00");
    QTest::mouseClick(f.b_verbinden, Qt::LeftButton);
    EXPECT_EQ(s(f.l_meldung->text()), "Input: keine ganze Zahl: '41x00'");
    EXPECT_FALSE(f.stelle.verbunden());

    f.close();
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(gespeichert());
}

TEST_F(FensterTest, LeererPortWirdBeimThemawechselAls41000Gespeichert) {
    Fenster& f = oeffnen();
    ASSERT_EQ(f.thema, "dunkel");
    f.f_port->setText("");
    f.f_kanal->text_setzen("");
    QTest::mouseClick(f.k_thema, Qt::LeftButton);
    EXPECT_EQ(f.thema, "hell");
    const auto d = datei();
    EXPECT_EQ(d.value("port", 0), 41000);
    EXPECT_EQ(d.value("kanal", -1), 0);
    EXPECT_EQ(d.value("thema", ""), "hell");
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
    EXPECT_EQ(s(f.f_server->text()), "10.1.2.3");
    EXPECT_EQ(s(f.f_port->text()), "41234");
    EXPECT_EQ(s(f.f_ruf->text()), "oe3xyz");
    EXPECT_EQ(s(f.f_kanal->text_wert()), "12");
    EXPECT_EQ(s(f.f_codec->currentText()), "opus");
    EXPECT_EQ(s(f.f_mikro->currentText()), "längst-weg");
    EXPECT_EQ(s(f.f_laut->currentText()), "default");
    EXPECT_EQ(f.thema, "dunkel");
    EXPECT_EQ(s(f.k_thema->text()), "\u2600");
    EXPECT_EQ(f.sprache, "de");
    EXPECT_EQ(s(f.f_sprache->currentText()), "Deutsch");
    EXPECT_FALSE(f.cb_piep->isChecked());
    EXPECT_EQ(f.sc_piep->value(), 70);
    EXPECT_EQ(s(f.f_piep_hz->currentText()), "1500");
    EXPECT_EQ(f.stelle.piep_einst.lesen(), (sprechstelle::PiepEinst{false, 70, 1500}));
    EXPECT_EQ(s(f.lb_pegel_mikro->text()), s(f.lb_mikro->text()));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
}

TEST_F(FensterTest, SprachwechselAendertJedenTextUndSpeichert) {
    Fenster& f = oeffnen();
    f._takt();
    ASSERT_EQ(s(f.l_lage->text()), "disconnected");
    f.f_sprache->setCurrentText("Deutsch");
    emit f.f_sprache->activated(f.f_sprache->currentIndex());

    EXPECT_EQ(f.sprache, "de");
    EXPECT_EQ(s(f.windowTitle()), "Tolven \u00b7 PC-Klient am Reflektor  \u00b7  v1.4.0");
    EXPECT_EQ(s(f.lb_kopf->text()), "PC-Klient am Reflektor");
    EXPECT_EQ(s(f.lb_kopf2->text()), "Connect \u00b7 Communicate \u00b7 Keep in Touch");
    const std::pair<QString, std::string> texte[] = {
        {f.lb_sprache->text(), "Sprache"},
        {f.lf_reflektor->title(), "Reflektor"},
        {f.lb_adresse->text(), "Adresse"},
        {f.lb_port->text(), "Port"},
        {f.lb_ruf->text(), "Rufzeichen"},
        {f.lb_kanal->text(), "Kanal"},
        {f.lf_ton->title(), "Ton"},
        {f.lb_codec->text(), "Codec"},
        {f.l_codec->text(), "24 kbit/s \u00b7 deutlich besser, nur f\u00fcr LAN/VPN sinnvoll"},
        {f.cb_piep->text(), "Roger-Piep"},
        {f.lb_piep_laut->text(), "Lautst\u00e4rke"},
        {f.lb_piep_hz->text(), "Ton"},
        {f.l_piep_hilfe->text(), "klingt \u00f6rtlich, wenn die Gegenstelle aufh\u00f6rt"},
        {f.lb_mikro->text(), "Mikrofon"},
        {f.lb_laut->text(), "Lautsprecher"},
        {f.b_verbinden->text(), "Verbinden"},
        {f.b_trennen->text(), "Trennen"},
        {f.b_ptt->text(), "SENDEN\n(halten \u00b7 oder Leertaste)"},
        {f.lb_pegel_mikro->text(), "Mikrofon"},
        {f.lb_empfang->text(), "Empfang"},
        {f.lf_teilnehmer->title(), "Auf diesem Kanal"},
        {f.liste->headerItem()->text(0), "Rufzeichen"},
        {f.liste->headerItem()->text(1), "Art"},
    };
    for (const auto& [ist, soll] : texte) EXPECT_EQ(s(ist), soll);
    EXPECT_EQ(datei().value("sprache", ""), "de");

    f._takt();
    EXPECT_EQ(s(f.l_lage->text()), "getrennt");
}

TEST_F(FensterTest, LeertasteImRufzeichenfeldTipptUndSendetNicht) {
    Fenster& f = oeffnen();
    f.f_ruf->setText("DL1");
    f.f_ruf->setFocus();
    f.f_ruf->end(false);
    leertaste(f, QEvent::KeyPress);
    leertaste(f, QEvent::KeyRelease);
    EXPECT_EQ(s(f.f_ruf->text()), "DL1 ");
    EXPECT_FALSE(f._taste_liegt);

    // Connected, the channel spin box keeps its blank as well, and nothing goes out.
    verbinden(f, "DL1ABC");
    f.f_kanal->setFocus();
    leertaste(f, QEvent::KeyPress);
    leertaste(f, QEvent::KeyRelease);
    QTest::qWait(200);
    EXPECT_FALSE(f._taste_liegt);
    EXPECT_FALSE(f.stelle.zustand().sende);
    EXPECT_TRUE(reflektor.pakete(netz::TYP_SPRACHE).empty());
}

TEST_F(FensterTest, GehalteneLeertasteMitAutorepeatIstEinDurchgang) {
    Fenster& f = oeffnen();
    verbinden(f);
    f.k_thema->setFocus();
    const std::string thema = f.thema;

    leertaste(f, QEvent::KeyPress);
    const auto ende = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < ende) {
        QTest::qWait(33);
        leertaste(f, QEvent::KeyRelease, true);
        leertaste(f, QEvent::KeyPress, true);
    }
    ASSERT_TRUE(f.stelle.zustand().sende);
    const Uhrzeit losgelassen = std::chrono::steady_clock::now();
    leertaste(f, QEvent::KeyRelease);

    // The debounce timer runs on this thread's event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sprachpakete(reflektor, netz::FLAG_ENDE).empty(); }, 3000));

    const auto anfaenge = sprachpakete(reflektor, netz::FLAG_ANFANG);
    const auto enden = sprachpakete(reflektor, netz::FLAG_ENDE);
    ASSERT_EQ(anfaenge.size(), 1u);
    ASSERT_EQ(enden.size(), 1u);
    EXPECT_EQ(anfaenge.front().strom_id, enden.front().strom_id);
    std::set<std::uint32_t> stroeme;
    for (const auto& k : reflektor.pakete(netz::TYP_SPRACHE)) stroeme.insert(k.strom_id);
    EXPECT_EQ(stroeme.size(), 1u);
    // About 50 packets of three frames in three seconds.
    EXPECT_GT(reflektor.pakete(netz::TYP_SPRACHE).size(), 40u);

    // The end goes out when the debounce timer fires; a loaded machine may run it late.
    const auto nach = std::chrono::duration<double, std::milli>(*ankunft(reflektor, netz::FLAG_ENDE) - losgelassen);
    EXPECT_GE(nach.count(), ENTPRELLUNG_MS - 1);
    EXPECT_LT(nach.count(), ENTPRELLUNG_MS + 100);

    EXPECT_EQ(f.thema, thema) << "the space bar must not press the focused button";
}

TEST_F(FensterTest, MausLoslassenBeendetDurchgangTrotzGehaltenerLeertaste) {
    Fenster& f = oeffnen();
    // After a click on Connect the space bar transmits without the focus being moved first.
    verbinden(f);
    ASSERT_EQ(QApplication::focusWidget(), &f);

    leertaste(f, QEvent::KeyPress);
    ASSERT_TRUE(f.stelle.zustand().sende);
    QTest::mousePress(f.b_ptt, Qt::LeftButton);
    QTest::qWait(100);
    QTest::mouseRelease(f.b_ptt, Qt::LeftButton);
    EXPECT_FALSE(f.stelle.zustand().sende);
    ASSERT_TRUE(reflektor.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ENDE) > 0; }));

    // The key is still held: its auto-repeat starts nothing new.
    for (int i = 0; i < 5; ++i) {
        leertaste(f, QEvent::KeyRelease, true);
        leertaste(f, QEvent::KeyPress, true);
        QTest::qWait(20);
    }
    EXPECT_FALSE(f.stelle.zustand().sende);

    leertaste(f, QEvent::KeyRelease);
    QTest::qWait(ENTPRELLUNG_MS + 30);
    leertaste(f, QEvent::KeyPress);
    EXPECT_TRUE(f.stelle.zustand().sende);
    leertaste(f, QEvent::KeyRelease);
    QTest::qWait(ENTPRELLUNG_MS + 30);
    EXPECT_FALSE(f.stelle.zustand().sende);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sprachpakete(reflektor, netz::FLAG_ENDE).size() == 2; }, 3000));
    EXPECT_EQ(sprachpakete(reflektor, netz::FLAG_ANFANG).size(), 2u);
}

TEST_F(FensterTest, StatustexteBeimSenden) {
    Fenster& f = oeffnen();
    std::atomic<double> jetzt{1000.0};
    f.stelle.uhr = [&] { return jetzt.load(); };
    verbinden(f);
    QTest::mousePress(f.b_ptt, Qt::LeftButton);

    struct Fall {
        double sekunden;
        const char* sprache;
        const char* text;
    };
    for (const Fall& fall : {Fall{30.2, "en", "TRANSMIT  30 s"}, Fall{540.0, "en", "TRANSMIT  540 s"},
                             Fall{552.4, "en", "TRANSMIT  552 s  (48 s left)"},
                             Fall{552.4, "de", "SENDEN  552 s  (noch 48 s)"}}) {
        jetzt = 1000.0 + fall.sekunden;
        f.sprache = fall.sprache;
        f._takt();
        EXPECT_EQ(s(f.l_lage->text()), fall.text);
        EXPECT_EQ(f.b_ptt->zustand(), "senden");
        EXPECT_EQ(f.l_lage->styleSheet(), QString::fromStdString(lage_stilblatt(lage_paar(SENDEN))));
    }

    QTest::mouseRelease(f.b_ptt, Qt::LeftButton);
    f.sprache = "en";
    f._takt();
    EXPECT_EQ(s(f.l_lage->text()), "ready  \u00b7  channel 7  \u00b7  sending PCM16");
    EXPECT_EQ(f.b_ptt->zustand(), "normal");
}

TEST_F(FensterTest, TeilnehmerlisteNurBeiAenderungNeuAufgebaut) {
    Fenster& f = oeffnen();
    int eingefuegt = 0;
    QObject::connect(f.liste->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int erste, int letzte) { eingefuegt += letzte - erste + 1; });
    verbinden(f);
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));

    reflektor.liste_senden(7, "OE3XYZ:2,DL1ABC:1,DB0TOL");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.liste->topLevelItemCount() == 3; }, 3000));
    const std::vector<std::pair<std::string, std::string>> erwartet = {
        {"OE3XYZ", "Handy"}, {"DL1ABC", "Desktop"}, {"DB0TOL", "Repeater"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s(f.liste->topLevelItem(i)->text(0)), erwartet[i].first);
        EXPECT_EQ(s(f.liste->topLevelItem(i)->text(1)), erwartet[i].second);
    }
    EXPECT_EQ(f.stelle.zustand().teilnehmer, erwartet);

    const int nach_erster = eingefuegt;
    f._takt();
    f._takt();
    QTest::qWait(250);
    EXPECT_EQ(eingefuegt, nach_erster);

    reflektor.liste_senden(7, "DL1ABC:1,OE3XYZ:2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.liste->topLevelItemCount() == 2; }, 3000));
    EXPECT_EQ(s(f.liste->topLevelItem(0)->text(0)), "DL1ABC");
    EXPECT_EQ(s(f.liste->topLevelItem(1)->text(0)), "OE3XYZ");
    EXPECT_GT(eingefuegt, nach_erster);

    QTest::mouseClick(f.b_trennen, Qt::LeftButton);
    EXPECT_EQ(f.liste->topLevelItemCount(), 0);
}

// The poll that sees an audio failure disconnects with its snapshot already taken: the rows
// and counters of the connection just ended must not come back from it.
TEST_F(FensterTest, TonausfallLeertDieTeilnehmerliste) {
    Fenster& f = oeffnen();
    verbinden(f);
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    reflektor.liste_senden(7, "OE3XYZ:2,DL1ABC:1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.liste->topLevelItemCount() == 2; }, 3000));
    ASSERT_FALSE(f.l_zahlen->text().isEmpty());

    f.stelle.tonfehler.setzen("Wiedergabe abgebrochen");
    f._takt();
    EXPECT_FALSE(f.stelle.verbunden());
    EXPECT_EQ(s(f.l_meldung->text()), "Wiedergabe abgebrochen");
    EXPECT_EQ(f.liste->topLevelItemCount(), 0);
    EXPECT_EQ(s(f.l_zahlen->text()), "");
}

TEST_F(FensterTest, TonausfallTrenntUndZeigtDenText) {
    alsa.sterben_nach(Werkzeug::arecord, 25, "Eingabegerät weg");
    Fenster& f = oeffnen();
    verbinden(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.stelle.verbunden(); }, 5000));
    EXPECT_TRUE(s(f.l_meldung->text()).starts_with("Aufnahme abgebrochen: ")) << s(f.l_meldung->text());
    EXPECT_EQ(f.stelle.zustand().tonfehler, "");
    erwarte_getrennt(f);
    f._takt();
    EXPECT_EQ(s(f.l_lage->text()), "disconnected");
}

TEST_F(FensterTest, HinweisWirdEinmalGezeigt) {
    Fenster& f = oeffnen();
    f.stelle.hinweis.setzen("besetzt -- ein anderer hat den Kanal");
    f._takt();
    EXPECT_EQ(s(f.l_meldung->text()), "besetzt -- ein anderer hat den Kanal");
    EXPECT_EQ(f.stelle.zustand().hinweis, "");
    f._meldung("", false);
    f._takt();
    EXPECT_EQ(s(f.l_meldung->text()), "");
}

TEST_F(FensterTest, PiepReglerGehenGleichAnDieStationAberNichtInDieDatei) {
    Fenster& f = oeffnen();
    verbinden(f);
    const auto vorher = datei();

    f.cb_piep->click();
    f.sc_piep->setValue(55);
    f.f_piep_hz->setCurrentText("600");
    emit f.f_piep_hz->activated(f.f_piep_hz->currentIndex());
    EXPECT_EQ(f.stelle.piep_einst.lesen(), (sprechstelle::PiepEinst{false, 55, 600}));
    EXPECT_EQ(f.v_piep_laut, 55);
    EXPECT_EQ(datei(), vorher);

    f.close();
    const auto nachher = datei();
    EXPECT_EQ(nachher.value("roger_piep", true), false);
    EXPECT_EQ(nachher.value("roger_lautstaerke", 0), 55);
    EXPECT_EQ(nachher.value("roger_hz", 0), 600);
}

TEST_F(FensterTest, KanalfeldPrueftUndWechseltDenKanal) {
    Fenster& f = oeffnen();
    verbinden(f, "DL1ABC", 7);
    f.f_kanal->setFocus();

    f.f_kanal->text_setzen("300");
    QTest::keyClick(f.f_kanal, Qt::Key_Return);
    EXPECT_EQ(s(f.l_meldung->text()), "Kanal 0 bis 255");

    f._meldung("", false);
    f.f_kanal->text_setzen("acht");
    QTest::keyClick(f.f_kanal, Qt::Key_Return);
    EXPECT_EQ(s(f.l_meldung->text()), "");
    EXPECT_EQ(s(f.f_kanal->text_wert()), "acht");
    EXPECT_EQ(f.stelle.zustand().kanal, 7);

    f.f_kanal->text_setzen("7");
    f.f_kanal->stepUp();
    EXPECT_EQ(s(f.f_kanal->text_wert()), "8");
    EXPECT_EQ(f.stelle.zustand().kanal, 8);
    EXPECT_TRUE(reflektor.warten_bis([](const auto& d) {
        for (const auto& x : d)
            if (x.kopf && x.kopf->typ == netz::TYP_LEBEN && x.kopf->kanal == 8) return true;
        return false;
    }));

    f.f_kanal->text_setzen("255");
    f.f_kanal->stepUp();
    EXPECT_EQ(s(f.f_kanal->text_wert()), "255");
}

TEST_F(FensterTest, SchliessenWaehrendDesSendensSchicktDasEndpaket) {
    Fenster& f = oeffnen();
    verbinden(f);
    QTest::mousePress(f.b_ptt, Qt::LeftButton);
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_SPRACHE, 1));
    ASSERT_TRUE(sprachpakete(reflektor, netz::FLAG_ENDE).empty());

    f.close();
    EXPECT_FALSE(f.stelle.verbunden());
    ASSERT_TRUE(reflektor.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ENDE) > 0; }));
    EXPECT_EQ(sprachpakete(reflektor, netz::FLAG_ENDE).front().strom_id,
              sprachpakete(reflektor, netz::FLAG_ANFANG).front().strom_id);
    EXPECT_EQ(datei().value("ruf", ""), "DL1ABC");
}

// A tap, then a press within the double-click interval: Qt delivers the second press as a
// double-click, and it must transmit like any press.
TEST_F(FensterTest, ZweiterDruckImDoppelklickAbstandSendet) {
    Fenster& f = oeffnen();
    verbinden(f);
    QTest::mouseClick(f.b_ptt, Qt::LeftButton);
    EXPECT_FALSE(f.stelle.zustand().sende);
    QTest::mouseDClick(f.b_ptt, Qt::LeftButton);
    EXPECT_TRUE(f.stelle.zustand().sende);
    ASSERT_TRUE(reflektor.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ANFANG) == 2; }));
    QTest::mouseRelease(f.b_ptt, Qt::LeftButton);
    EXPECT_FALSE(f.stelle.zustand().sende);
    ASSERT_TRUE(reflektor.warten_bis([](const auto& d) { return mit_flag(d, netz::FLAG_ENDE) == 2; }));
}

// Markup in a callsign from the network, in a notice and in the tooltip of the message line is
// shown as the characters it is made of.
TEST_F(FensterTest, NetztextIstKeinRichText) {
    Fenster& f = oeffnen();
    verbinden(f);
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    const std::string ruf = "<HR>X<S>Y";
    ASSERT_EQ(ruf.size(), netz::RUF_MAX);
    reflektor.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, netz::FLAG_ANFANG, 3, 0x5eed, 0, ruf,
                                              netz::Bytes(3 * 320, 0), netz::TTL_VORGABE, 0, netz::ART_DESKTOP));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.l_lage->text().contains("X<S>Y"); }, 3000));
    EXPECT_EQ(s(f.l_lage->text()), "RECEIVE  <HR>X<S>Y  \u00b7  PCM16");

    // The status field must draw exactly what a plain-text label with its text, sheet and
    // place draws.
    QLabel vorbild(f.l_lage->parentWidget());
    vorbild.setTextFormat(Qt::PlainText);
    vorbild.setAlignment(f.l_lage->alignment());
    vorbild.setStyleSheet(f.l_lage->styleSheet());
    vorbild.setGeometry(f.l_lage->geometry());
    vorbild.setText(f.l_lage->text());
    vorbild.show();
    EXPECT_EQ(bild(*f.l_lage), bild(vorbild));

    const std::string hinweis = "<b>besetzt</b> <a href=\"x\">DL1</a>";
    f.stelle.hinweis.setzen(hinweis);
    f._takt();
    EXPECT_EQ(s(f.l_meldung->text()), hinweis);
    QTextDocument tipp;
    tipp.setHtml(f.l_meldung->toolTip());
    EXPECT_EQ(s(tipp.toPlainText()), hinweis);
    for (QLabel* label : f.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << s(label->text());
}

// Control characters from the network or a tool's output reach no widget: no line break of a
// stranger's choosing in the status field, the list or the one-line message line.
TEST_F(FensterTest, SteuerzeichenErreichenKeinWidget) {
    Fenster& f = oeffnen();
    verbinden(f);
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    reflektor.liste_senden(7, "DL\x1b[2JX:1,OE\nY:2");
    const std::string ruf = "A\rB\x1b[7m";
    reflektor.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, netz::FLAG_ANFANG, 3, 0x5eed, 0, ruf,
                                              netz::Bytes(3 * 320, 0), netz::TTL_VORGABE, 0, netz::ART_DESKTOP));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.liste->topLevelItemCount() == 2 && f.l_lage->text().startsWith("RECEIVE"); }, 3000));
    EXPECT_EQ(s(f.l_lage->text()), "RECEIVE  A?B?[7m  \u00b7  PCM16");
    EXPECT_EQ(s(f.liste->topLevelItem(0)->text(0)), "DL?[2JX");
    EXPECT_EQ(s(f.liste->topLevelItem(1)->text(0)), "OE?Y");

    f.stelle.hinweis.setzen("arecord:\n  overrun\x07 \x1b[31m!");
    f._takt();
    EXPECT_EQ(s(f.l_meldung->text()), "arecord: overrun? ?[31m!");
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
        f.f_sprache->setCurrentText(sprache);
        emit f.f_sprache->activated(f.f_sprache->currentIndex());
        Maler maler(f.l_meldung, f.t("verbinde"));
        f.l_meldung->installEventFilter(&maler);
        verbinden(f);
        EXPECT_TRUE(maler.gemalt) << sprache;
        EXPECT_GE(maler.breite, maler.noetig) << sprache;
        EXPECT_EQ(s(f.l_meldung->text()), "");
        f.l_meldung->removeEventFilter(&maler);
        fenster.reset();
    }
}

// The open list of every drop-down shows its highlighted row in the accent colour with white
// text, and the popup has no light bands or border on the dark theme.
TEST_F(FensterTest, AufgeklappteListeZeigtDieAuswahl) {
    Fenster& f = oeffnen();
    for (const char* thema : {"dunkel", "hell"}) {
        if (f.thema != thema) f._thema_wechseln();
        for (QComboBox* liste : {f.f_codec, f.f_sprache, f.f_piep_hz, f.f_mikro}) {
            QTest::mouseClick(liste, Qt::LeftButton);
            QWidget* popup = liste->view()->window();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
            const QImage b = popup->grab().toImage();
            QRect zeile = liste->view()->visualRect(liste->view()->currentIndex());
            zeile.translate(liste->view()->viewport()->mapTo(popup, QPoint(0, 0)));
            ASSERT_TRUE(b.rect().contains(zeile.center()));
            EXPECT_EQ(b.pixelColor(zeile.right() - 2, zeile.center().y()), palette_farbe("akzent")) << thema;
            EXPECT_LT(abstand(staerkstes(b, palette_farbe("akzent"), zeile), Qt::white), 30) << thema;
            if (f.thema == "dunkel") {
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
    verbinden(f, "DL1ABC", 7);
    f.f_kanal->setFocus();
    f.f_kanal->text_setzen("");
    for (auto taste : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Return}) {
        QTest::keyClick(f.f_kanal, taste);
        EXPECT_EQ(s(f.f_kanal->text_wert()), "");
        EXPECT_EQ(f.stelle.zustand().kanal, 7);
        EXPECT_EQ(s(f.l_meldung->text()), "");
    }

    // Return takes the number and leaves it unselected, so the blank that follows does not
    // replace it.
    QTest::keyClicks(f.f_kanal, "9");
    QTest::keyClick(f.f_kanal, Qt::Key_Return);
    EXPECT_EQ(f.stelle.zustand().kanal, 9);
    EXPECT_FALSE(f.f_kanal->findChild<QLineEdit*>()->hasSelectedText());
    leertaste(f, QEvent::KeyPress);
    leertaste(f, QEvent::KeyRelease);
    EXPECT_EQ(s(f.f_kanal->text_wert().trimmed()), "9");
    QTest::keyClick(f.f_kanal, Qt::Key_Up);
    EXPECT_EQ(f.stelle.zustand().kanal, 10);
}

// The roger-beep box shows, unticked, a frame that stands out from the card, and ticked a
// filled box with a white tick, in both themes.
TEST_F(FensterTest, PiepKastenIstSichtbar) {
    Fenster& f = oeffnen();
    for (const char* thema : {"dunkel", "hell"}) {
        if (f.thema != thema) f._thema_wechseln();
        const QColor karte = palette_farbe("karte");
        const QRect kasten(0, 0, 20, f.cb_piep->height());
        f.cb_piep->setChecked(false);
        EXPECT_GE(kontrast(staerkstes(bild(*f.cb_piep), karte, kasten), karte), 3.0) << thema;
        f.cb_piep->setChecked(true);
        const QImage an = bild(*f.cb_piep);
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
    f.f_ruf->setText("DL1ABC");
    for (const char* thema : {"dunkel", "hell"}) {
        if (f.thema != thema) f._thema_wechseln();
        const QColor feld = palette_farbe("feld");
        f._verbindungsfelder(true);
        for (QWidget* w : std::initializer_list<QWidget*>{f.f_server, f.f_port, f.f_ruf})
            EXPECT_LT(abstand(staerkstes(bild(*w), feld, bild(*w).rect().adjusted(2, 2, -2, -2)),
                              palette_farbe("feld_text")), 40) << thema;
        f._verbindungsfelder(false);
        for (QWidget* w : std::initializer_list<QWidget*>{f.f_server, f.f_port, f.f_ruf, f.f_mikro})
            EXPECT_LT(abstand(staerkstes(bild(*w), feld, bild(*w).rect().adjusted(2, 2, -20, -2)),
                              palette_farbe("matt")), 40) << thema;
    }
}

// Nine capitals fit the callsign field: with everything visible, the field draws the same
// whether its cursor stands at the start or at the end.
TEST_F(FensterTest, RufzeichenfeldFasstNeunGrossbuchstaben) {
    Fenster& f = oeffnen();
    for (bool gesperrt : {false, true}) {
        f._verbindungsfelder(!gesperrt);
        for (const char* ruf : {"DL1ABCDEF", "WWWWWWWWW", "MMMMMMMMM", "OE0MWQHW0"}) {
            f.f_ruf->setText(ruf);
            f.f_ruf->setCursorPosition(9);
            const QImage hinten = bild(*f.f_ruf);
            f.f_ruf->setCursorPosition(0);
            EXPECT_EQ(bild(*f.f_ruf), hinten) << ruf;
        }
    }
}

// The message line keeps the given colours on the light theme and reads at 4.5:1 or better on
// the dark one; a theme switch recolours a message that is showing.
TEST_F(FensterTest, MeldungsfarbenLesbarInBeidenThemen) {
    Fenster& f = oeffnen();
    for (bool warnung : {true, false}) {
        f._meldung("Ill WMH 0123 |||", warnung);
        ASSERT_EQ(f.thema, "dunkel");
        const QColor dunkel = staerkstes(bild(*f.l_meldung), palette_farbe("grund"));
        EXPECT_GE(kontrast(dunkel, palette_farbe("grund")), 4.5) << warnung << " " << s(dunkel.name());
        f._thema_wechseln();
        const QColor hell = staerkstes(bild(*f.l_meldung), palette_farbe("grund"));
        EXPECT_LT(abstand(hell, QColor(warnung ? "#8a4b00" : "#333333")), 12) << s(hell.name());
        f._thema_wechseln();
    }
}

TEST_F(FensterTest, TeilnehmerRollbalkenInDenFarbenDesThemas) {
    Fenster& f = oeffnen();
    verbinden(f);
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    reflektor.liste_senden(7, "DL1ABC:1,OE3XYZ:2,DB0TOL,DL2AA:1,DL3BB:1,DL4CC:1,DL5DD:1,DL6EE:1,DL7FF:1,DL8GG:1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.liste->topLevelItemCount() == 10; }, 3000));
    QScrollBar* balken = f.liste->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return balken->isVisible(); }, 3000));
    for (const char* thema : {"dunkel", "hell"}) {
        if (f.thema != thema) f._thema_wechseln();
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

// A long audio error keeps the window's width; the line shows what fits and the tooltip all.
TEST_F(FensterTest, LangerTonfehlerHaeltDieFensterbreite) {
    const std::string meldung = "audio open error: " + std::string(300, 'x') + " Ende";
    alsa.sterben_nach(Werkzeug::arecord, 25, meldung);
    Fenster& f = oeffnen();
    // After the first poll the status field holds its text and the window its size.
    f._takt();
    const QSize vorher = f.size();
    verbinden(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.stelle.verbunden(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(f.size(), vorher);
    EXPECT_TRUE(s(f.l_meldung->text()).ends_with(meldung + "\n") || s(f.l_meldung->text()).ends_with(meldung))
        << s(f.l_meldung->text());
    EXPECT_LE(f.l_meldung->mapTo(&f, QPoint(f.l_meldung->width(), 0)).x(), f.width());
    QTextDocument tipp;
    tipp.setHtml(f.l_meldung->toolTip());
    EXPECT_EQ(tipp.toPlainText(), f.l_meldung->text().simplified());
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
