#include "dovoderu/fenster.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>
#include <stdexcept>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>
#include <QTreeWidget>

#include "dovoderu/meldezeile.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/programm.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/thema.hpp"
#include "netz/knoten.hpp"
#include "netz/paket.hpp"
#include "netz/text.hpp"
#include "sprechstelle/einstellungen.hpp"
#include "sprechstelle/geraete.hpp"
#include "sprechstelle/piep.hpp"

namespace tolven::dovoderu {

namespace {

constexpr int PORT_VORGABE = 41000;
constexpr int KANAL_MAX = 255;
constexpr int PIEP_HZ_VORGABE = 1000;
// The message line's colours by theme. The light theme's are the given ones; on the dark
// background they would read at 2.9:1 and 1.6:1, so the dark theme has lighter variants that
// reach 9:1 and 11:1.
struct Meldefarben {
    std::string_view warnung;
    std::string_view normal;
};
constexpr Meldefarben MELDUNG_HELL = {"#8a4b00", "#333"};
constexpr Meldefarben MELDUNG_DUNKEL = {"#f0a030", "#b8c4d6"};
constexpr std::string_view TAGLINE = "Connect \u00b7 Communicate \u00b7 Keep in Touch";
const QStringList PIEP_TOENE = {"600", "800", "1000", "1200", "1500"};

// A field's width in characters is its text area; the style sheet adds inner spacing and a
// border on both sides, and a drop-down list its arrow.
constexpr int FELD_RAND = 2 * (4 + 1);
constexpr int PFEIL_BREITE = 20;

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string s(const QString& text) {
    return text.toStdString();
}

// A whole number in decimal, blanks around it allowed, as a person types it into a field.
// Numbers beyond int saturate, so that a range check still refuses them.
int ganzzahl(const QString& feld) {
    const std::string text = s(feld.trimmed());
    const char* anfang = text.data();
    const char* ende = text.data() + text.size();
    if (anfang != ende && *anfang == '+' && anfang + 1 != ende && anfang[1] != '-') ++anfang;
    long long wert = 0;
    auto [stelle, fehler] = std::from_chars(anfang, ende, wert);
    if (anfang == ende || stelle != ende || (fehler != std::errc{} && fehler != std::errc::result_out_of_range))
        throw std::invalid_argument("keine ganze Zahl: '" + s(feld) + "'");
    if (fehler == std::errc::result_out_of_range) return *anfang == '-' ? INT_MIN : INT_MAX;
    return static_cast<int>(std::clamp<long long>(wert, INT_MIN, INT_MAX));
}

int ganzzahl_oder(const QString& feld, int leer) {
    return feld.trimmed().isEmpty() ? leer : ganzzahl(feld);
}

QString rufzeichen_normal(const QString& ruf) {
    return ruf.trimmed().toUpper();
}

// Settings values of the wrong type fall back to the default: the file may have been edited.
std::string text_aus(const nlohmann::ordered_json& d, const char* schluessel, std::string vorgabe) {
    auto it = d.find(schluessel);
    if (it == d.end()) return vorgabe;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return vorgabe;
}

int zahl_aus(const nlohmann::ordered_json& d, const char* schluessel, int vorgabe) {
    auto it = d.find(schluessel);
    if (it == d.end() || !it->is_number()) return vorgabe;
    return static_cast<int>(std::clamp<double>(it->get<double>(), INT_MIN, INT_MAX));
}

bool wahr_aus(const nlohmann::ordered_json& d, const char* schluessel, bool vorgabe) {
    auto it = d.find(schluessel);
    if (it == d.end()) return vorgabe;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return vorgabe;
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

QMargins links_rechts(int links, int rechts) {
    return {links, 0, rechts, 0};
}

QMargins oben(int abstand) {
    return {0, abstand, 0, 0};
}

void text_setzen(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

// Sets a list's value; a value that the list lacks (a device that is gone) is added, so
// that it still shows.
void wert_setzen(QComboBox* liste, const QString& wert) {
    int index = liste->findText(wert);
    if (index < 0) {
        liste->addItem(wert);
        index = liste->count() - 1;
    }
    liste->setCurrentIndex(index);
}

// A notice or a tool's error output for the one-line message line: line breaks and runs of
// blanks become one blank, any other control character a "?".
std::string eine_zeile(const std::string& text) {
    return netz::ohne_steuerzeichen(s(QString::fromStdString(text).simplified()));
}

bool ist_feld(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w);
}

}  // namespace

QString Kanalfeld::text_wert() const {
    return lineEdit()->text();
}

void Kanalfeld::text_setzen(const QString& text) {
    lineEdit()->setText(text);
}

void Kanalfeld::stepBy(int schritte) {
    // A field without a number has no channel to step from: the arrows leave it alone.
    int wert = 0;
    try {
        wert = ganzzahl(text_wert());
    } catch (const std::invalid_argument&) {
        return;
    }
    wert = std::clamp(wert + std::clamp(schritte, -KANAL_MAX, KANAL_MAX), 0, KANAL_MAX);
    text_setzen(QString::number(wert));
    emit geaendert();
}

QValidator::State Kanalfeld::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled Kanalfeld::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

void Kanalfeld::keyPressEvent(QKeyEvent* ereignis) {
    QAbstractSpinBox::keyPressEvent(ereignis);
    if (ereignis->key() == Qt::Key_Return || ereignis->key() == Qt::Key_Enter) {
        // Qt selects the whole field on Return; a space bar pressed next (push-to-talk for
        // the operator) would then replace the number.
        lineEdit()->deselect();
        emit geaendert();
    }
}

Fenster::Fenster() {
    _los_geplant.setSingleShot(true);
    _los_geplant.setInterval(ENTPRELLUNG_MS);
    // A coarse timer may fire a few milliseconds early, inside the auto-repeat gap.
    _los_geplant.setTimerType(Qt::PreciseTimer);
    connect(&_los_geplant, &QTimer::timeout, this, [this] { _leer_los(); });
    _takt_uhr.setSingleShot(true);
    _takt_uhr.setInterval(TAKT_MS);
    connect(&_takt_uhr, &QTimer::timeout, this, [this] { _takt(); });
    setAttribute(Qt::WA_StyledBackground);

    _einstellungen_laden();
    _bauen();
    _thema_setzen(thema, false);
    _texte_anwenden();
    _piep_uebernehmen();
    _verbindungsfelder(true);
    qApp->installEventFilter(this);
    // The window itself holds the focus at start, so that the space bar transmits before
    // anything was clicked; a click on the window's background gives it back.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
    _takt_uhr.start();
}

Fenster::~Fenster() {
    qApp->removeEventFilter(this);
    _takt_uhr.stop();
    _los_geplant.stop();
    stelle.trennen();
}

void Fenster::_einstellungen_laden() {
    const nlohmann::ordered_json d = sprechstelle::einstellungen_lesen();
    sprache = text_aus(d, "sprache", "en");
    if (sprache != "en" && sprache != "de") sprache = "en";
    _start.server = text_aus(d, "server", std::string(sprechstelle::REFLEKTOR_VORGABE));
    _start.port = text_aus(d, "port", std::to_string(PORT_VORGABE));
    _start.ruf = text_aus(d, "ruf", "");
    _start.kanal = text_aus(d, "kanal", "0");
    std::optional<std::string> codec;
    if (d.contains("codec")) codec = text_aus(d, "codec", "");
    _start.codec = start_codec(codec);
    _start.piep = wahr_aus(d, "roger_piep", true);
    v_piep_laut = zahl_aus(d, "roger_lautstaerke", 40);
    _start.piep_hz = text_aus(d, "roger_hz", std::to_string(PIEP_HZ_VORGABE));
    thema = text_aus(d, "thema", "dunkel");
    _start.mikro = text_aus(d, "mikrofon", "default");
    _start.laut = text_aus(d, "lautsprecher", "default");
}

void Fenster::_bauen() {
    // Widths in characters are average characters of the controls' font, which the style
    // sheet sets to the default font at 10 points for every control.
    QFont schrift = QApplication::font();
    schrift.setPointSize(10);
    const int zeichen = QFontMetrics(schrift).averageCharWidth();
    auto feldbreite = [&](QWidget* w, int anzahl, int zusatz = 0) {
        w->setFixedWidth(anzahl * zeichen + FELD_RAND + zusatz);
    };

    auto* wurzel = new QGridLayout(this);
    wurzel->setContentsMargins(0, 0, 0, 0);
    wurzel->setSizeConstraint(QLayout::SetFixedSize);
    wurzel->setColumnStretch(0, 1);

    haupt = new QFrame(this);
    stil_geben(*haupt, "TFrame");
    wurzel->addWidget(haupt, 0, 0);
    auto* h = new QGridLayout(haupt);
    h->setContentsMargins(14, 14, 14, 14);
    h->setSpacing(0);
    h->setColumnStretch(0, 1);

    top = new QFrame(haupt);
    stil_geben(*top, "TFrame");
    auto* gt = new QGridLayout(top);
    gt->setContentsMargins(0, 0, 0, 0);
    gt->setSpacing(0);
    gt->setColumnStretch(0, 1);
    marke = new QFrame(top);
    stil_geben(*marke, "TFrame");
    auto* gm = new QGridLayout(marke);
    gm->setContentsMargins(0, 0, 0, 0);
    gm->setSpacing(0);
    l_marke = new QLabel("Tolven", marke);
    stil_geben(*l_marke, "Marke.TLabel");
    gm->addLayout(zelle(l_marke, links_rechts(0, 10), Qt::AlignLeft), 0, 0, 2, 1);
    lb_kopf = new QLabel(marke);
    stil_geben(*lb_kopf, "Unter.TLabel");
    lb_kopf->setStyleSheet("QLabel { font-size: 12pt; font-weight: bold; }");
    gm->addWidget(lb_kopf, 0, 1, Qt::AlignLeft);
    lb_kopf2 = new QLabel(q(TAGLINE), marke);
    stil_geben(*lb_kopf2, "Unter.TLabel");
    gm->addWidget(lb_kopf2, 1, 1, Qt::AlignLeft);
    gt->addWidget(marke, 0, 0, Qt::AlignLeft);
    lb_sprache = new QLabel(top);
    gt->addLayout(zelle(lb_sprache, links_rechts(0, 6), Qt::AlignRight), 0, 1);
    f_sprache = new QComboBox(top);
    for (const auto& [code, anzeige] : SPRACH_ANZEIGE) f_sprache->addItem(q(anzeige));
    feldbreite(f_sprache, 9, PFEIL_BREITE);
    for (const auto& [code, anzeige] : SPRACH_ANZEIGE)
        if (code == sprache) f_sprache->setCurrentText(q(anzeige));
    connect(f_sprache, &QComboBox::activated, this, [this] { _sprache_geaendert(); });
    gt->addWidget(f_sprache, 0, 2, Qt::AlignRight);
    k_thema = new QPushButton(QString::fromUtf8("\u263e"), top);
    k_thema->setMinimumWidth(3 * zeichen + 2 * 14 + 2);
    // Buttons take the focus by the keyboard only: a click must not pull it away from the
    // window, nor leave it on a field when a clicked button becomes disabled.
    k_thema->setFocusPolicy(Qt::TabFocus);
    connect(k_thema, &QPushButton::clicked, this, [this] { _thema_wechseln(); });
    gt->addLayout(zelle(k_thema, links_rechts(8, 0), Qt::AlignRight), 0, 3);
    h->addLayout(zelle(top, {0, 0, 0, 10}), 0, 0);

    auto karte = [&](QGroupBox*& box) {
        box = new QGroupBox(haupt);
        stil_geben(*box, "Karte.TLabelframe");
        auto* g = new QGridLayout(box);
        g->setContentsMargins(12, 12, 12, 12);
        g->setSpacing(0);
        return g;
    };
    auto kartenlabel = [&](QLabel*& label, QWidget* eltern, std::string_view stil = "Karte.TLabel") {
        label = new QLabel(eltern);
        stil_geben(*label, stil);
        return label;
    };

    auto* gr = karte(lf_reflektor);
    gr->addWidget(kartenlabel(lb_adresse, lf_reflektor), 0, 0, Qt::AlignLeft);
    f_server = new QLineEdit(q(_start.server), lf_reflektor);
    feldbreite(f_server, 18);
    gr->addLayout(zelle(f_server, links_rechts(6, 12)), 0, 1);
    gr->addWidget(kartenlabel(lb_port, lf_reflektor), 0, 2, Qt::AlignLeft);
    f_port = new QLineEdit(q(_start.port), lf_reflektor);
    feldbreite(f_port, 7);
    gr->addLayout(zelle(f_port, links_rechts(6, 12)), 0, 3);
    gr->addWidget(kartenlabel(lb_ruf, lf_reflektor), 0, 4, Qt::AlignLeft);
    f_ruf = new QLineEdit(q(_start.ruf), lf_reflektor);
    // Eleven average characters hold fewer than nine capitals of most fonts, and a locked
    // field cannot be scrolled: the field is wide enough for the widest nine.
    int gross_breite = 0;
    for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        gross_breite = std::max(gross_breite, QFontMetrics(schrift).horizontalAdvance(QChar(c)));
    // QLineEdit keeps 2 pixels on each side of the text and one for the cursor.
    f_ruf->setFixedWidth(std::max(11 * zeichen, static_cast<int>(netz::RUF_MAX) * gross_breite + 2 * 2 + 1) +
                         FELD_RAND);
    gr->addLayout(zelle(f_ruf, links_rechts(6, 12)), 0, 5);
    gr->addWidget(kartenlabel(lb_kanal, lf_reflektor), 0, 6, Qt::AlignLeft);
    f_kanal = new Kanalfeld(lf_reflektor);
    f_kanal->text_setzen(q(_start.kanal));
    feldbreite(f_kanal, 5, PFEIL_BREITE);
    connect(f_kanal, &Kanalfeld::geaendert, this, [this] { _kanal_geaendert(); });
    gr->addLayout(zelle(f_kanal, links_rechts(6, 0)), 0, 7);
    gr->setColumnStretch(8, 1);
    h->addLayout(zelle(lf_reflektor, {0, 0, 0, 8}), 1, 0);

    auto* gton = karte(lf_ton);
    gton->addWidget(kartenlabel(lb_codec, lf_ton), 0, 0, Qt::AlignLeft);
    f_codec = new QComboBox(lf_ton);
    for (const auto& name : CODEC_AUSWAHL) f_codec->addItem(q(name));
    wert_setzen(f_codec, q(_start.codec));
    feldbreite(f_codec, 10, PFEIL_BREITE);
    connect(f_codec, &QComboBox::activated, this, [this] { _codec_geaendert(); });
    gton->addLayout(zelle(f_codec, links_rechts(6, 12), Qt::AlignLeft), 0, 1);
    gton->addWidget(kartenlabel(l_codec, lf_ton, "Matt.TLabel"), 0, 2, 1, 3, Qt::AlignLeft);

    mikros = sprechstelle::geraete(true);
    lauts = sprechstelle::geraete(false);
    auto geraeteliste = [&](QComboBox*& liste, const sprechstelle::Geraeteliste& geraete,
                            const std::string& wert) {
        liste = new QComboBox(lf_ton);
        for (const auto& [name, beschreibung] : geraete) liste->addItem(q(name));
        wert_setzen(liste, q(wert));
        feldbreite(liste, 46, PFEIL_BREITE);
        return liste;
    };
    gton->addLayout(zelle(kartenlabel(lb_mikro, lf_ton), oben(8), Qt::AlignLeft), 1, 0);
    gton->addLayout(zelle(geraeteliste(f_mikro, mikros, _start.mikro), {6, 8, 0, 0}, Qt::AlignLeft),
                    1, 1, 1, 4);
    gton->addLayout(zelle(kartenlabel(lb_laut, lf_ton), oben(4), Qt::AlignLeft), 2, 0);
    gton->addLayout(zelle(geraeteliste(f_laut, lauts, _start.laut), {6, 4, 0, 0}, Qt::AlignLeft),
                    2, 1, 1, 4);

    cb_piep = new QCheckBox(lf_ton);
    stil_geben(*cb_piep, "Karte.TCheckbutton");
    cb_piep->setChecked(_start.piep);
    connect(cb_piep, &QCheckBox::toggled, this, [this] { _piep_uebernehmen(); });
    gton->addLayout(zelle(cb_piep, oben(10), Qt::AlignLeft), 3, 0, 1, 2);
    gton->addLayout(zelle(kartenlabel(lb_piep_laut, lf_ton), {12, 10, 4, 0}, Qt::AlignRight), 3, 2);
    sc_piep = new QSlider(Qt::Horizontal, lf_ton);
    sc_piep->setRange(0, 100);
    sc_piep->setFixedWidth(120);
    sc_piep->setValue(v_piep_laut);
    connect(sc_piep, &QSlider::valueChanged, this, [this] { _piep_uebernehmen(); });
    gton->addLayout(zelle(sc_piep, oben(10), Qt::AlignLeft), 3, 3);
    gton->addLayout(zelle(kartenlabel(l_piep_hilfe, lf_ton, "Matt.TLabel"), oben(2), Qt::AlignLeft),
                    4, 0, 1, 2);
    gton->addLayout(zelle(kartenlabel(lb_piep_hz, lf_ton), {12, 2, 4, 0}, Qt::AlignRight), 4, 2);
    f_piep_hz = new QComboBox(lf_ton);
    f_piep_hz->addItems(PIEP_TOENE);
    wert_setzen(f_piep_hz, q(_start.piep_hz));
    feldbreite(f_piep_hz, 6, PFEIL_BREITE);
    connect(f_piep_hz, &QComboBox::activated, this, [this] { _piep_uebernehmen(); });
    gton->addLayout(zelle(f_piep_hz, oben(2), Qt::AlignLeft), 4, 3);
    gton->setColumnStretch(4, 1);
    h->addLayout(zelle(lf_ton, {0, 0, 0, 8}), 2, 0);

    z = new QFrame(haupt);
    stil_geben(*z, "TFrame");
    auto* gz = new QGridLayout(z);
    gz->setContentsMargins(0, 0, 0, 0);
    gz->setSpacing(0);
    b_verbinden = new QPushButton(z);
    b_verbinden->setFocusPolicy(Qt::TabFocus);
    connect(b_verbinden, &QPushButton::clicked, this, [this] { _verbinden(); });
    gz->addWidget(b_verbinden, 0, 0);
    b_trennen = new QPushButton(z);
    b_trennen->setFocusPolicy(Qt::TabFocus);
    b_trennen->setEnabled(false);
    connect(b_trennen, &QPushButton::clicked, this, [this] { _trennen(); });
    gz->addLayout(zelle(b_trennen, links_rechts(6, 0)), 0, 1);
    l_lage = new QLabel(z);
    l_lage->setAlignment(Qt::AlignCenter);
    QFont lage_schrift = schrift;
    lage_schrift.setPointSize(11);
    lage_schrift.setBold(true);
    l_lage->setMinimumWidth(36 * QFontMetrics(lage_schrift).averageCharWidth() + 2 * 12);
    l_lage->setStyleSheet(q(lage_stilblatt(lage_paar(RUHIG))));
    gz->addLayout(zelle(l_lage, links_rechts(12, 0)), 0, 2);
    gz->setColumnStretch(2, 1);
    h->addLayout(zelle(z, {0, 0, 0, 8}), 3, 0);

    b_ptt = new Sendetaste(haupt);
    b_ptt->installEventFilter(this);
    h->addLayout(zelle(b_ptt, {0, 0, 0, 8}), 4, 0);

    p = new QFrame(haupt);
    stil_geben(*p, "TFrame");
    auto* gp = new QGridLayout(p);
    gp->setContentsMargins(0, 0, 0, 0);
    gp->setSpacing(0);
    lb_pegel_mikro = new QLabel(p);
    stil_geben(*lb_pegel_mikro, "TLabel");
    gp->addWidget(lb_pegel_mikro, 0, 0, Qt::AlignLeft);
    p_ein = new Pegel(p, 220);
    gp->addLayout(zelle(p_ein, links_rechts(6, 16)), 0, 1);
    lb_empfang = new QLabel(p);
    gp->addWidget(lb_empfang, 0, 2, Qt::AlignLeft);
    p_aus = new Pegel(p, 220);
    gp->addLayout(zelle(p_aus, links_rechts(6, 0)), 0, 3);
    gp->setColumnStretch(4, 1);
    h->addLayout(zelle(p, {0, 0, 0, 8}), 5, 0);

    auto* gl = karte(lf_teilnehmer);
    liste = new QTreeWidget(lf_teilnehmer);
    liste->setColumnCount(2);
    liste->setRootIsDecorated(false);
    liste->setItemsExpandable(false);
    liste->setUniformRowHeights(true);
    liste->header()->setStretchLastSection(true);
    liste->setColumnWidth(0, 260);
    liste->setColumnWidth(1, 160);
    liste->setMinimumWidth(260 + 160 + 2);
    liste->setFixedHeight(liste->header()->sizeHint().height() + 6 * 24 + 2);
    liste->setFocusPolicy(Qt::NoFocus);
    gl->addWidget(liste, 0, 0);
    gl->setColumnStretch(0, 1);
    h->addWidget(lf_teilnehmer, 6, 0);

    l_zahlen = new QLabel(haupt);
    stil_geben(*l_zahlen, "Fuss.TLabel");
    h->addLayout(zelle(l_zahlen, oben(6), Qt::AlignLeft), 7, 0);
    l_meldung = new Meldezeile(haupt);
    _meldung_faerben();
    h->addLayout(zelle(l_meldung, oben(2)), 8, 0);

    // Callsigns, device names, notices and error texts come from the network, the settings
    // file or a tool's output; no label may read them as markup.
    for (QLabel* label : findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);

    _codec_geaendert();
}

void Fenster::_texte_anwenden() {
    const QString titel = t("title");
    setWindowTitle(titel + "  \u00b7  v" + q(VERSION));
    text_setzen(lb_kopf, titel.mid(titel.lastIndexOf(QChar(0x00b7)) + 1).trimmed());

    const std::pair<QLabel*, const char*> labels[] = {
        {lb_sprache, "sprache"},     {lb_adresse, "adresse"},       {lb_port, "port"},
        {lb_ruf, "ruf"},             {lb_kanal, "kanal"},           {lb_codec, "codec"},
        {lb_piep_laut, "piep_laut"}, {lb_piep_hz, "piep_hz"},       {l_piep_hilfe, "piep_hilfe"},
        {lb_mikro, "mikrofon"},      {lb_laut, "lautsprecher"},     {lb_pegel_mikro, "mikrofon"},
        {lb_empfang, "empfang"},
    };
    for (const auto& [label, schluessel] : labels) text_setzen(label, t(schluessel));
    lf_reflektor->setTitle(t("reflektor"));
    lf_ton->setTitle(t("ton"));
    lf_teilnehmer->setTitle(t("teilnehmer"));
    cb_piep->setText(t("piep"));
    b_verbinden->setText(t("verbinden"));
    b_trennen->setText(t("trennen"));
    b_ptt->configure({.text = t("ptt")});
    liste->setHeaderLabels({t("col_ruf"), t("col_art")});

    _codec_geaendert();
}

void Fenster::_sprache_geaendert() {
    auto it = ANZEIGE_SPRACHE.find(s(f_sprache->currentText()));
    sprache = it == ANZEIGE_SPRACHE.end() ? "en" : it->second;
    _texte_anwenden();
    try {
        _speichern();
    } catch (...) {
    }
}

void Fenster::_verbindungsfelder(bool frei) {
    for (QWidget* feld : std::initializer_list<QWidget*>{f_server, f_port, f_ruf, f_mikro, f_laut})
        feld->setEnabled(frei);
}

void Fenster::_meldung(const std::string& text, bool warnung) {
    _meldung_warnung = warnung;
    _meldung_faerben();
    l_meldung->zeigen(q(text));
}

void Fenster::_meldung_faerben() {
    const Meldefarben& farben = thema == "hell" ? MELDUNG_HELL : MELDUNG_DUNKEL;
    const QString blatt = QString("QLabel { color: %1; }").arg(q(_meldung_warnung ? farben.warnung : farben.normal));
    if (l_meldung->styleSheet() != blatt) l_meldung->setStyleSheet(blatt);
}

void Fenster::_stil() {
    Oberflaeche::_stil();
    if (l_meldung != nullptr) _meldung_faerben();
}

void Fenster::_verbinden() {
    _meldung(s(t("verbinde")), false);
    // verbinden blocks this thread; the text must be on screen before it does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    l_meldung->repaint();

    try {
        const int port = ganzzahl(f_port->text());
        const int kanal = ganzzahl(f_kanal->text_wert());
        stelle.verbinden(s(f_server->text().trimmed()), port, s(f_ruf->text()), kanal,
                         s(f_codec->currentText()), s(f_mikro->currentText()),
                         s(f_laut->currentText()), false, klient_info());
    } catch (const std::invalid_argument& fehler) {
        _meldung(s(t("eingabe", {{"e", fehler}})));
        return;
    } catch (const std::exception& fehler) {
        _meldung(fehler.what());
        return;
    }

    f_ruf->setText(rufzeichen_normal(f_ruf->text()));
    try {
        _speichern();
    } catch (const std::exception&) {
    }
    b_verbinden->setEnabled(false);
    b_trennen->setEnabled(true);
    b_ptt->configure({.state = "normal"});
    _verbindungsfelder(false);
    _meldung("", false);
}

void Fenster::_trennen() {
    stelle.trennen();
    b_verbinden->setEnabled(true);
    b_trennen->setEnabled(false);
    b_ptt->configure({.state = "disabled", .bg = farbe("grund")});
    _verbindungsfelder(true);
    liste->clear();
    // The rows are gone, so whatever the next poll sees is new to the screen.
    _letzte_liste.reset();
}

void Fenster::_ptt(bool an) {
    if (!stelle.verbunden()) return;
    stelle.taste(an);
}

void Fenster::_leer_ab() {
    if (ist_feld(QApplication::focusWidget())) return;
    _los_geplant.stop();
    if (!_taste_liegt) {
        _taste_liegt = true;
        _ptt(true);
    }
}

void Fenster::_leer_auf() {
    if (_taste_liegt && !_los_geplant.isActive()) _los_geplant.start();
}

void Fenster::_leer_los() {
    _los_geplant.stop();
    _taste_liegt = false;
    _ptt(false);
}

void Fenster::_kanal_geaendert() {
    int nr = 0;
    try {
        nr = ganzzahl(f_kanal->text_wert());
    } catch (const std::invalid_argument&) {
        return;
    }
    try {
        stelle.kanal_setzen(nr);
    } catch (const std::exception& fehler) {
        _meldung(fehler.what());
    }
}

void Fenster::_codec_geaendert() {
    const std::string name = s(f_codec->currentText());
    const auto& tabelle = SPRACHEN.at(sprache);
    auto beschreibung = tabelle.find("codec_" + name);
    text_setzen(l_codec, beschreibung == tabelle.end() ? QString() : q(beschreibung->second));
    if (!stelle.verbunden()) return;
    try {
        stelle.codec_wechseln(name);
    } catch (const std::exception& fehler) {
        _meldung(fehler.what());
    }
}

void Fenster::_takt() {
    sprechstelle::Zustand z = stelle.zustand();

    auto lage = [this](const QString& text, std::string_view bedeutung) {
        // Restyling a label costs more than the rest of the poll; do it only on a change.
        if (l_lage->text() != text ||
            l_lage->styleSheet() != q(lage_stilblatt(lage_paar(bedeutung))))
            _lage(text, bedeutung);
    };
    auto taste_grund = [this](std::string_view bg) {
        const char* look = bg == SENDEN ? "senden" : "normal";
        if (b_ptt->zustand() != "disabled" && b_ptt->zustand() != look)
            b_ptt->configure({.bg = std::string(bg)});
    };

    if (!z.tonfehler.empty()) {
        _trennen();
        _meldung(eine_zeile(z.tonfehler));
        stelle.tonfehler.leeren();
        // The snapshot's participants and counters belong to the connection just ended;
        // _trennen has deleted the rows, and neither may come back from this poll.
        z.teilnehmer.clear();
        z.verbunden = false;
    } else if (z.sende) {
        QString text = t("senden", {{"s", z.sendedauer}});
        const double rest = netz::DURCHGANG_MAX_S - z.sendedauer;
        if (rest < 60.0) text += t("senden_rest", {{"r", rest}});
        lage(text, SENDEN);
        taste_grund(SENDEN);
    } else if (z.sprecher) {
        lage(t("empfang_status", {{"sprecher", netz::ohne_steuerzeichen(*z.sprecher)}, {"codec", z.empfang_codec}}), EMPFANG);
        taste_grund(farbe("grund"));
    } else if (z.verbunden) {
        lage(t("bereit", {{"kanal", z.kanal}, {"codec", z.codec}}), RUHIG);
        taste_grund(farbe("grund"));
    } else {
        lage(t("getrennt"), RUHIG);
    }

    for (auto [pegel, wert] : {std::pair{p_ein, z.pegel_ein}, std::pair{p_aus, z.pegel_aus}}) {
        wert = std::min(wert, 100.0);
        if (pegel->wert() != wert) pegel->configure({.value = wert});
    }

    std::vector<std::string> zeilen;
    zeilen.reserve(z.teilnehmer.size());
    for (const auto& [ruf, art] : z.teilnehmer) zeilen.push_back(ruf + "|" + art);
    if (zeilen != _letzte_liste) {
        liste->clear();
        QList<QTreeWidgetItem*> neu;
        for (const auto& [ruf, art] : z.teilnehmer)
            neu.append(new QTreeWidgetItem(
                QStringList{q(netz::ohne_steuerzeichen(ruf)), q(netz::ohne_steuerzeichen(art))}));
        liste->addTopLevelItems(neu);
        _letzte_liste = std::move(zeilen);
    }

    text_setzen(l_zahlen, z.verbunden ? t("zahlen", {{"puffer", z.puffer},
                                                     {"verloren", z.verloren},
                                                     {"verschleiert", z.verschleiert},
                                                     {"uebersprungen", z.uebersprungen},
                                                     {"verworfen", z.verworfen}})
                                      : QString());

    if (!z.hinweis.empty()) {
        _meldung(eine_zeile(z.hinweis));
        stelle.hinweis.leeren();
    }

    if (!_geschlossen) _takt_uhr.start();
}

void Fenster::_piep_uebernehmen() {
    v_piep_laut = sc_piep->value();
    sprechstelle::PiepEinst einst;
    einst.roger_piep = cb_piep->isChecked();
    einst.roger_lautstaerke = v_piep_laut;
    try {
        einst.roger_hz = ganzzahl_oder(f_piep_hz->currentText(), PIEP_HZ_VORGABE);
    } catch (const std::invalid_argument&) {
        einst.roger_hz = PIEP_HZ_VORGABE;
    }
    stelle.piep_einst.setzen(einst);
}

nlohmann::ordered_json Fenster::_einstellungen() const {
    nlohmann::ordered_json d;
    d["server"] = s(f_server->text().trimmed());
    d["port"] = ganzzahl_oder(f_port->text(), PORT_VORGABE);
    d["ruf"] = s(rufzeichen_normal(f_ruf->text()).left(static_cast<qsizetype>(netz::RUF_MAX)));
    d["kanal"] = ganzzahl_oder(f_kanal->text_wert(), 0);
    d["codec"] = s(f_codec->currentText());
    d["mikrofon"] = s(f_mikro->currentText());
    d["lautsprecher"] = s(f_laut->currentText());
    d["thema"] = thema;
    d["sprache"] = sprache;
    d["roger_piep"] = cb_piep->isChecked();
    d["roger_lautstaerke"] = v_piep_laut;
    int hz = PIEP_HZ_VORGABE;
    try {
        hz = ganzzahl_oder(f_piep_hz->currentText(), PIEP_HZ_VORGABE);
    } catch (const std::invalid_argument&) {
    }
    d["roger_hz"] = hz;
    return d;
}

void Fenster::_speichern() {
    sprechstelle::einstellungen_schreiben(_einstellungen());
}

void Fenster::_schliessen() {
    if (_geschlossen) return;
    _geschlossen = true;
    _takt_uhr.stop();
    _los_geplant.stop();
    try {
        _speichern();
    } catch (const std::invalid_argument&) {
    }
    stelle.trennen();
}

void Fenster::closeEvent(QCloseEvent* ereignis) {
    _schliessen();
    ereignis->accept();
}

bool Fenster::eventFilter(QObject* objekt, QEvent* ereignis) {
    const QEvent::Type art = ereignis->type();
    // A press that follows a release within the double-click interval arrives as a
    // double-click; it is a press like any other, or the operator holds a button that sends
    // nothing.
    if (objekt == b_ptt && (art == QEvent::MouseButtonPress || art == QEvent::MouseButtonDblClick ||
                            art == QEvent::MouseButtonRelease)) {
        if (static_cast<QMouseEvent*>(ereignis)->button() == Qt::LeftButton)
            _ptt(art != QEvent::MouseButtonRelease);
        return false;
    }
    if ((art == QEvent::KeyPress || art == QEvent::KeyRelease) && objekt->isWidgetType() &&
        static_cast<QWidget*>(objekt)->window() == this &&
        static_cast<QKeyEvent*>(ereignis)->key() == Qt::Key_Space) {
        if (art == QEvent::KeyPress)
            _leer_ab();
        else
            _leer_auf();
        // In a field the blank is typed; elsewhere the key is push-to-talk only and must not
        // also press a focused button or tick the check box.
        return !ist_feld(QApplication::focusWidget());
    }
    return QWidget::eventFilter(objekt, ereignis);
}

}  // namespace tolven::dovoderu
