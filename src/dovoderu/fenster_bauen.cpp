// Builds and places the main window's controls, one function per part of the window, from
// top to bottom: header, reflector card, audio card, key row (Connect, Disconnect, status),
// PTT button and level meters, participant card, counters and message line.
#include "dovoderu/fenster.hpp"

#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QTreeWidget>
#include <QWindow>

#include "dovoderu/felder.hpp"
#include "dovoderu/kanalfeld.hpp"
#include "dovoderu/textzeile.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/programm.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/texte.hpp"
#include "dovoderu/zugang.hpp"
#include "netz/paket.hpp"
#include "sprechstelle/geraete.hpp"

namespace tolven::dovoderu {

namespace {

constexpr std::string_view TAGLINE = "Connect \u00b7 Communicate \u00b7 Keep in Touch";
const QStringList PIEP_TOENE = {"600", "800", "1000", "1200", "1500"};

// A field's width in characters is its text area; the style sheet adds inner spacing and a
// border on both sides, and a drop-down list its arrow.
constexpr int FELD_RAND = 2 * (4 + 1);
constexpr int PFEIL_BREITE = 20;

// The font the style sheet gives every control: the default font at 10 points. Widths in
// characters are average characters of it.
QFont steuerschrift() {
    QFont schrift = QApplication::font();
    schrift.setPointSize(10);
    return schrift;
}

int zeichenbreite() { return QFontMetrics(steuerschrift()).averageCharWidth(); }

void feldbreite(QWidget* feld, int zeichen, int zusatz = 0) {
    feld->setFixedWidth(zeichen * zeichenbreite() + FELD_RAND + zusatz);
}

// A grid without spacing of its own; the cells carry the spacing.
QGridLayout* raster(QWidget* eltern, int rand = 0) {
    auto* g = new QGridLayout(eltern);
    g->setContentsMargins(rand, rand, rand, rand);
    g->setSpacing(0);
    return g;
}

// A grid cell: the spacing around a control and where it sits in the cell. A layout paints
// nothing, so the cell shows the colour of the card or frame it sits in.
QLayout* zelle(QWidget* inhalt, QMargins abstand, Qt::Alignment ausrichtung = {}) {
    auto* rahmen = new QHBoxLayout;
    rahmen->setContentsMargins(abstand);
    rahmen->setSpacing(0);
    rahmen->addWidget(inhalt, 0, ausrichtung);
    return rahmen;
}

QMargins links_rechts(int links, int rechts) { return {links, 0, rechts, 0}; }

QMargins oben(int abstand) { return {0, abstand, 0, 0}; }

QMargins unten(int abstand) { return {0, 0, 0, abstand}; }

template <typename W, typename... Args>
W* mit_stil(std::string_view stil, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)...);
    stil_geben(*widget, stil);
    return widget;
}

QLabel* kartenlabel(QLabel*& label, QWidget* karte, std::string_view stil = "Karte.TLabel") {
    label = mit_stil<QLabel>(stil, karte);
    return label;
}

// A card: a titled frame whose title comes with the texts, and its grid.
QGridLayout* karte(QGroupBox*& box, QWidget* eltern) {
    box = mit_stil<QGroupBox>("Karte.TLabelframe", eltern);
    return raster(box, 12);
}

// Buttons take the focus by the keyboard only: a click must not pull it away from the
// window, nor leave it on a field when a clicked button becomes disabled.
QPushButton* knopf(QWidget* eltern, const QString& text = {}) {
    auto* b = new QPushButton(text, eltern);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

}  // namespace

void Fenster::_bauen() {
    auto* wurzel = new QGridLayout(this);
    wurzel->setContentsMargins(0, 0, 0, 0);
    wurzel->setSizeConstraint(QLayout::SetFixedSize);
    wurzel->setColumnStretch(0, 1);

    teile_.haupt = mit_stil<QFrame>("TFrame", this);
    wurzel->addWidget(teile_.haupt, 0, 0);
    auto* spalte = raster(teile_.haupt, HAUPT_RAND);
    spalte->setColumnStretch(0, 1);

    spalte->addLayout(zelle(_kopf_bauen(), unten(10)), 0, 0);
    spalte->addLayout(zelle(_reflektorkarte_bauen(), unten(8)), 1, 0);
    spalte->addLayout(zelle(_tonkarte_bauen(), unten(8)), 2, 0);
    spalte->addLayout(zelle(_tastenzeile_bauen(), unten(8)), 3, 0);
    b_ptt_ = new Sendetaste(teile_.haupt);
    b_ptt_->installEventFilter(this);
    connect(b_ptt_, &Sendetaste::umschalten, this, [this] { _ptt_umschalten(); });
    spalte->addLayout(zelle(b_ptt_, unten(8)), 4, 0);
    spalte->addLayout(zelle(_pegelzeile_bauen(), unten(8)), 5, 0);
    spalte->addWidget(_teilnehmerkarte_bauen(), 6, 0);

    teile_.l_zahlen = mit_stil<Textzeile>("Fuss.TLabel", teile_.haupt);
    // Its counters change ten times a second: a name of its own keeps them from being read
    // out at every change; they stay readable as its description.
    als_statusbereich(teile_.l_zahlen);
    spalte->addLayout(zelle(teile_.l_zahlen, oben(6)), 7, 0);
    teile_.l_meldung = new Textzeile(teile_.haupt);
    // A status region that keeps a name of its own ("Message"), so that its text (the
    // description) makes no event: what must be heard is announced through the status field.
    als_statusbereich(teile_.l_meldung);
    _meldung_faerben();
    spalte->addLayout(zelle(teile_.l_meldung, oben(2)), 8, 0);

    // A label names its field for a screen reader (the "labelled by" relation).
    const Teile& w = teile_;
    const std::pair<QLabel*, QWidget*> paare[] = {
        {w.lb_sprache, w.f_sprache}, {w.lb_adresse, w.f_server}, {w.lb_port, w.f_port},
        {w.lb_ruf, w.f_ruf},         {w.lb_kanal, w.f_kanal},    {w.lb_codec, w.f_codec},
        {w.lb_mikro, w.f_mikro},     {w.lb_laut, w.f_laut},      {w.lb_piep_laut, w.sc_piep},
        {w.lb_piep_hz, w.f_piep_hz}, {w.lb_pegel_mikro, p_ein_}, {w.lb_empfang, p_aus_},
    };
    for (const auto& [label, feld] : paare) label->setBuddy(feld);

    // Alt+letter reaches the main actions and fields; the letters follow the language. A
    // button is pressed, anything else takes the focus.
    const std::pair<QWidget*, const char*> ziele[] = {
        {w.b_verbinden, "k_verbinden"}, {w.b_trennen, "k_trennen"}, {w.f_server, "k_adresse"},
        {w.f_port, "k_port"},           {w.f_ruf, "k_ruf"},         {w.f_kanal, "k_kanal"},
        {w.f_codec, "k_codec"},         {w.f_sprache, "k_sprache"}, {k_thema_, "k_thema"},
        {w.teilnehmerliste, "k_liste"},
    };
    for (const auto& [ziel, schluessel] : ziele) {
        auto* kuerzel = new QShortcut(this);
        connect(kuerzel, &QShortcut::activated, ziel, [ziel] {
            if (auto* knopf = qobject_cast<QPushButton*>(ziel))
                knopf->animateClick();
            else
                ziel->setFocus(Qt::ShortcutFocusReason);
        });
        kuerzel_.emplace_back(kuerzel, schluessel);
    }

    // Callsigns, device names, notices and error texts come from the network, the settings
    // file or a tool's output; no label may read them as markup.
    for (QLabel* label : findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);

    _codec_geaendert();
}

QWidget* Fenster::_kopf_bauen() {
    Teile& w = teile_;
    w.kopf = mit_stil<QFrame>("TFrame", w.haupt);
    auto* kopfraster = raster(w.kopf);
    kopfraster->setColumnStretch(0, 1);

    w.marke = mit_stil<QFrame>("TFrame", w.kopf);
    auto* markenraster = raster(w.marke);
    w.l_marke = mit_stil<QLabel>("Marke.TLabel", "Tolven", w.marke);
    markenraster->addLayout(zelle(w.l_marke, links_rechts(0, 10), Qt::AlignLeft), 0, 0, 2, 1);
    w.lb_kopf = mit_stil<QLabel>("Unter.TLabel", w.marke);
    w.lb_kopf->setStyleSheet("QLabel { font-size: 12pt; font-weight: bold; }");
    markenraster->addWidget(w.lb_kopf, 0, 1, Qt::AlignLeft);
    w.lb_kopf2 = mit_stil<QLabel>("Unter.TLabel", q(TAGLINE), w.marke);
    markenraster->addWidget(w.lb_kopf2, 1, 1, Qt::AlignLeft);
    kopfraster->addWidget(w.marke, 0, 0, Qt::AlignLeft);

    w.lb_sprache = new QLabel(w.kopf);
    kopfraster->addLayout(zelle(w.lb_sprache, links_rechts(0, 6), Qt::AlignRight), 0, 1);
    w.f_sprache = new QComboBox(w.kopf);
    for (const auto& [code, anzeige] : SPRACH_ANZEIGE) {
        w.f_sprache->addItem(q(anzeige));
        if (code == sprache()) w.f_sprache->setCurrentText(q(anzeige));
    }
    feldbreite(w.f_sprache, 9, PFEIL_BREITE);
    connect(w.f_sprache, &QComboBox::activated, this, [this] { _sprache_geaendert(); });
    kopfraster->addWidget(w.f_sprache, 0, 2, Qt::AlignRight);

    k_thema_ = knopf(w.kopf, QString::fromUtf8("\u263e"));
    k_thema_->setMinimumWidth(3 * zeichenbreite() + 2 * 14 + 2);
    connect(k_thema_, &QPushButton::clicked, this, [this] { _thema_wechseln(); });
    kopfraster->addLayout(zelle(k_thema_, links_rechts(8, 0), Qt::AlignRight), 0, 3);
    return w.kopf;
}

QWidget* Fenster::_reflektorkarte_bauen() {
    Teile& w = teile_;
    auto* kartenraster = karte(w.lf_reflektor, w.haupt);
    kartenraster->addWidget(kartenlabel(w.lb_adresse, w.lf_reflektor), 0, 0, Qt::AlignLeft);
    w.f_server = new QLineEdit(q(startwerte_.server), w.lf_reflektor);
    feldbreite(w.f_server, 18);
    kartenraster->addLayout(zelle(w.f_server, links_rechts(6, 12)), 0, 1);

    kartenraster->addWidget(kartenlabel(w.lb_port, w.lf_reflektor), 0, 2, Qt::AlignLeft);
    w.f_port = new QLineEdit(q(startwerte_.port), w.lf_reflektor);
    feldbreite(w.f_port, 7);
    kartenraster->addLayout(zelle(w.f_port, links_rechts(6, 12)), 0, 3);

    kartenraster->addWidget(kartenlabel(w.lb_ruf, w.lf_reflektor), 0, 4, Qt::AlignLeft);
    w.f_ruf = new QLineEdit(q(startwerte_.ruf), w.lf_reflektor);
    // Eleven average characters hold fewer than nine capitals of most fonts, and a locked
    // field cannot be scrolled: the field is wide enough for the widest nine.
    int gross_breite = 0;
    for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        gross_breite =
            std::max(gross_breite, QFontMetrics(steuerschrift()).horizontalAdvance(QChar(c)));
    // QLineEdit keeps 2 pixels on each side of the text and one for the cursor.
    const int neun_gross = static_cast<int>(netz::RUF_MAX) * gross_breite + 2 * 2 + 1;
    w.f_ruf->setFixedWidth(std::max(11 * zeichenbreite(), neun_gross) + FELD_RAND);
    kartenraster->addLayout(zelle(w.f_ruf, links_rechts(6, 12)), 0, 5);

    kartenraster->addWidget(kartenlabel(w.lb_kanal, w.lf_reflektor), 0, 6, Qt::AlignLeft);
    w.f_kanal = new Kanalfeld(w.lf_reflektor);
    w.f_kanal->text_setzen(q(startwerte_.kanal));
    feldbreite(w.f_kanal, 5, PFEIL_BREITE);
    connect(w.f_kanal, &Kanalfeld::geaendert, this, [this] { _kanal_geaendert(); });
    kartenraster->addLayout(zelle(w.f_kanal, links_rechts(6, 0)), 0, 7);
    kartenraster->setColumnStretch(8, 1);
    return w.lf_reflektor;
}

QWidget* Fenster::_tonkarte_bauen() {
    Teile& w = teile_;
    auto* kartenraster = karte(w.lf_ton, w.haupt);
    kartenraster->addWidget(kartenlabel(w.lb_codec, w.lf_ton), 0, 0, Qt::AlignLeft);
    w.f_codec = new QComboBox(w.lf_ton);
    for (const auto& name : CODEC_AUSWAHL) w.f_codec->addItem(q(name));
    wert_setzen(w.f_codec, q(startwerte_.codec));
    feldbreite(w.f_codec, 10, PFEIL_BREITE);
    connect(w.f_codec, &QComboBox::activated, this, [this] { _codec_geaendert(); });
    kartenraster->addLayout(zelle(w.f_codec, links_rechts(6, 12), Qt::AlignLeft), 0, 1);
    kartenraster->addWidget(kartenlabel(w.l_codec, w.lf_ton, "Matt.TLabel"), 0, 2, 1, 3,
                            Qt::AlignLeft);

    mikrofone_ = sprechstelle::geraete(true);
    lautsprecher_ = sprechstelle::geraete(false);
    auto geraeteliste = [&](QComboBox*& liste, const sprechstelle::Geraeteliste& geraete,
                            const std::string& wert) {
        liste = new QComboBox(w.lf_ton);
        for (const auto& [name, beschreibung] : geraete) liste->addItem(q(name));
        wert_setzen(liste, q(wert));
        feldbreite(liste, 46, PFEIL_BREITE);
        return liste;
    };
    kartenraster->addLayout(zelle(kartenlabel(w.lb_mikro, w.lf_ton), oben(8), Qt::AlignLeft), 1, 0);
    kartenraster->addLayout(zelle(geraeteliste(w.f_mikro, mikrofone_, startwerte_.mikrofon),
                                  {6, 8, 0, 0}, Qt::AlignLeft),
                            1, 1, 1, 4);
    kartenraster->addLayout(zelle(kartenlabel(w.lb_laut, w.lf_ton), oben(4), Qt::AlignLeft), 2, 0);
    kartenraster->addLayout(zelle(geraeteliste(w.f_laut, lautsprecher_, startwerte_.lautsprecher),
                                  {6, 4, 0, 0}, Qt::AlignLeft),
                            2, 1, 1, 4);

    w.cb_piep = mit_stil<QCheckBox>("Karte.TCheckbutton", w.lf_ton);
    w.cb_piep->setChecked(startwerte_.piep);
    connect(w.cb_piep, &QCheckBox::toggled, this, [this] { _piep_uebernehmen(); });
    kartenraster->addLayout(zelle(w.cb_piep, oben(10), Qt::AlignLeft), 3, 0, 1, 2);
    kartenraster->addLayout(
        zelle(kartenlabel(w.lb_piep_laut, w.lf_ton), {12, 10, 4, 0}, Qt::AlignRight), 3, 2);
    w.sc_piep = new QSlider(Qt::Horizontal, w.lf_ton);
    w.sc_piep->setRange(0, 100);
    w.sc_piep->setFixedWidth(120);
    w.sc_piep->setValue(v_piep_laut_);
    connect(w.sc_piep, &QSlider::valueChanged, this, [this] { _piep_uebernehmen(); });
    kartenraster->addLayout(zelle(w.sc_piep, oben(10), Qt::AlignLeft), 3, 3);

    kartenraster->addLayout(
        zelle(kartenlabel(w.l_piep_hilfe, w.lf_ton, "Matt.TLabel"), oben(2), Qt::AlignLeft), 4, 0,
        1, 2);
    kartenraster->addLayout(
        zelle(kartenlabel(w.lb_piep_hz, w.lf_ton), {12, 2, 4, 0}, Qt::AlignRight), 4, 2);
    w.f_piep_hz = new QComboBox(w.lf_ton);
    w.f_piep_hz->addItems(PIEP_TOENE);
    wert_setzen(w.f_piep_hz, q(startwerte_.piep_hz));
    feldbreite(w.f_piep_hz, 6, PFEIL_BREITE);
    connect(w.f_piep_hz, &QComboBox::activated, this, [this] { _piep_uebernehmen(); });
    kartenraster->addLayout(zelle(w.f_piep_hz, oben(2), Qt::AlignLeft), 4, 3);
    kartenraster->setColumnStretch(4, 1);
    return w.lf_ton;
}

QWidget* Fenster::_tastenzeile_bauen() {
    Teile& w = teile_;
    w.tastenzeile = mit_stil<QFrame>("TFrame", w.haupt);
    auto* zeilenraster = raster(w.tastenzeile);
    w.b_verbinden = knopf(w.tastenzeile);
    connect(w.b_verbinden, &QPushButton::clicked, this, [this] { _verbinden(); });
    zeilenraster->addWidget(w.b_verbinden, 0, 0);
    w.b_trennen = knopf(w.tastenzeile);
    w.b_trennen->setEnabled(false);
    connect(w.b_trennen, &QPushButton::clicked, this, [this] { _trennen(); });
    zeilenraster->addLayout(zelle(w.b_trennen, links_rechts(6, 0)), 0, 1);

    l_lage_ = new Statusfeld(w.tastenzeile);
    l_lage_->setAlignment(Qt::AlignCenter);
    QFont lage_schrift = steuerschrift();
    lage_schrift.setPointSize(11);
    lage_schrift.setBold(true);
    l_lage_->setMinimumWidth(36 * QFontMetrics(lage_schrift).averageCharWidth() + 2 * 12);
    l_lage_->setStyleSheet(q(lage_stilblatt(lage_paar(RUHIG))));
    zeilenraster->addLayout(zelle(l_lage_, links_rechts(12, 0)), 0, 2);
    zeilenraster->setColumnStretch(2, 1);
    return w.tastenzeile;
}

QWidget* Fenster::_pegelzeile_bauen() {
    Teile& w = teile_;
    w.pegelzeile = mit_stil<QFrame>("TFrame", w.haupt);
    auto* zeilenraster = raster(w.pegelzeile);
    w.lb_pegel_mikro = mit_stil<QLabel>("TLabel", w.pegelzeile);
    zeilenraster->addWidget(w.lb_pegel_mikro, 0, 0, Qt::AlignLeft);
    p_ein_ = new Pegel(w.pegelzeile, 220);
    zeilenraster->addLayout(zelle(p_ein_, links_rechts(6, 16)), 0, 1);
    w.lb_empfang = new QLabel(w.pegelzeile);
    zeilenraster->addWidget(w.lb_empfang, 0, 2, Qt::AlignLeft);
    p_aus_ = new Pegel(w.pegelzeile, 220);
    zeilenraster->addLayout(zelle(p_aus_, links_rechts(6, 0)), 0, 3);
    zeilenraster->setColumnStretch(4, 1);
    return w.pegelzeile;
}

QWidget* Fenster::_teilnehmerkarte_bauen() {
    Teile& w = teile_;
    auto* kartenraster = karte(w.lf_teilnehmer, w.haupt);
    auto* liste = new QTreeWidget(w.lf_teilnehmer);
    w.teilnehmerliste = liste;
    liste->setColumnCount(2);
    liste->setRootIsDecorated(false);
    liste->setItemsExpandable(false);
    liste->setUniformRowHeights(true);
    liste->header()->setStretchLastSection(true);
    liste->setColumnWidth(0, 260);
    liste->setColumnWidth(1, 160);
    liste->setMinimumWidth(260 + 160 + 2);
    teilnehmerliste_hoehe_ =
        liste->header()->sizeHint().height() + TEILNEHMER_ZEILEN * TEILNEHMER_ZEILENHOEHE + 2;
    liste_hoehe_ = teilnehmerliste_hoehe_;
    liste->setFixedHeight(liste_hoehe_);
    // The keyboard reaches the list too, so that a screen reader can read who is on the channel.
    liste->setFocusPolicy(Qt::TabFocus);
    kartenraster->addWidget(liste, 0, 0);
    kartenraster->setColumnStretch(0, 1);
    return w.lf_teilnehmer;
}

// A desktop set to large text raises its logical DPI, which Qt turns into a larger device pixel
// ratio: the window keeps its layout and grows on the screen as a whole, and on a small screen it
// can end up taller than the room the screen offers. Then the participant list, which scrolls,
// gives up the pixels the window has too many, down to one row under its header; every other
// control keeps its size, so no text is cut. At the usual DPI the window fits and keeps the list
// as it was built.
void Fenster::_an_bildschirm_anpassen() {
    QScreen* bildschirm = screen();
    if (bildschirm == nullptr) return;
    QTreeWidget* liste = teile_.teilnehmerliste;
    QLayout* spalte = teile_.haupt->layout();
    spalte->setContentsMargins(HAUPT_RAND, HAUPT_RAND, HAUPT_RAND, HAUPT_RAND);
    liste_hoehe_ = teilnehmerliste_hoehe_;
    _liste_einpassen();
    layout()->activate();
    const int rahmen = frameGeometry().height() - height();
    const int ueber = sizeHint().height() + rahmen - bildschirm->availableGeometry().height();
    if (ueber <= 0) return;
    const int mindestens = liste->header()->sizeHint().height() + TEILNEHMER_ZEILENHOEHE + 2;
    const int von_liste = std::min(ueber, teilnehmerliste_hoehe_ - mindestens);
    liste_hoehe_ = teilnehmerliste_hoehe_ - von_liste;
    _liste_einpassen();
    // What the list cannot give, the margins above and below the cards give, down to a few pixels.
    if (const int rest = ueber - von_liste; rest > 0) {
        const int oben_unten = std::max(HAUPT_RAND_MIN, HAUPT_RAND - (rest + 1) / 2);
        spalte->setContentsMargins(HAUPT_RAND, oben_unten, HAUPT_RAND, oben_unten);
    }
}

void Fenster::showEvent(QShowEvent* ereignis) {
    Oberflaeche::showEvent(ereignis);
    if (!bildschirm_verbunden_ && windowHandle() != nullptr) {
        bildschirm_verbunden_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this,
                [this] { _an_bildschirm_anpassen(); });
    }
    _an_bildschirm_anpassen();
}

}  // namespace tolven::dovoderu
