#include "dovoderu/fenster.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "dovoderu/felder.hpp"
#include "dovoderu/textzeile.hpp"
#include "dovoderu/programm.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/texte.hpp"
#include "netz/paket.hpp"
#include "sprechstelle/einstellungen.hpp"

namespace tolven::dovoderu {

namespace {

// The message line's colours by theme. The light theme's are the given ones; on the dark
// background they would read at 2.9:1 and 1.6:1, so the dark theme has lighter variants that
// reach 9:1 and 11:1.
struct Meldefarben {
    std::string_view warnung;
    std::string_view normal;
};
constexpr Meldefarben MELDUNG_HELL = {"#8a4b00", "#333"};
constexpr Meldefarben MELDUNG_DUNKEL = {"#f0a030", "#b8c4d6"};

}  // namespace

Fenster::Fenster() {
    _los_geplant.setSingleShot(true);
    _los_geplant.setInterval(ENTPRELLUNG_MS);
    // A coarse timer may fire a few milliseconds early, inside the auto-repeat gap.
    _los_geplant.setTimerType(Qt::PreciseTimer);
    connect(&_los_geplant, &QTimer::timeout, this, [this] { _leer_los(); });
    _takt_zeitgeber.setSingleShot(true);
    _takt_zeitgeber.setInterval(TAKT_MS);
    connect(&_takt_zeitgeber, &QTimer::timeout, this, [this] { _takt(); });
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
    _takt_zeitgeber.start();
}

Fenster::~Fenster() {
    qApp->removeEventFilter(this);
    _takt_zeitgeber.stop();
    _los_geplant.stop();
    stelle.trennen();
}

void Fenster::_einstellungen_laden() {
    using sprechstelle::text_aus, sprechstelle::wahr_aus, sprechstelle::zahl_aus;
    const sprechstelle::Einstellungen d = sprechstelle::einstellungen_lesen();
    sprache = text_aus(d, "sprache", "en");
    if (sprache != "en" && sprache != "de") sprache = "en";
    _startwerte.server = text_aus(d, "server", std::string(sprechstelle::REFLEKTOR_VORGABE));
    _startwerte.port = text_aus(d, "port", std::to_string(netz::REFLEKTOR_PORT));
    _startwerte.ruf = text_aus(d, "ruf", "");
    _startwerte.kanal = text_aus(d, "kanal", "0");
    std::optional<std::string> codec;
    if (d.contains("codec")) codec = text_aus(d, "codec", "");
    _startwerte.codec = start_codec(codec);
    _startwerte.piep = wahr_aus(d, "roger_piep", true);
    v_piep_laut = zahl_aus(d, "roger_lautstaerke", 40);
    _startwerte.piep_hz = text_aus(d, "roger_hz", std::to_string(PIEP_HZ_VORGABE));
    thema = text_aus(d, "thema", "dunkel");
    _startwerte.mikrofon = text_aus(d, "mikrofon", "default");
    _startwerte.lautsprecher = text_aus(d, "lautsprecher", "default");
}

void Fenster::_texte_anwenden() {
    const QString titel = t("title");
    setWindowTitle(titel + "  \u00b7  v" + q(VERSION));
    text_setzen(_teile.lb_kopf, titel.mid(titel.lastIndexOf(QChar(0x00b7)) + 1).trimmed());

    const Teile& w = _teile;
    const std::pair<QLabel*, const char*> labels[] = {
        {w.lb_sprache, "sprache"},       {w.lb_adresse, "adresse"},   {w.lb_port, "port"},
        {w.lb_ruf, "ruf"},               {w.lb_kanal, "kanal"},       {w.lb_codec, "codec"},
        {w.lb_piep_laut, "piep_laut"},   {w.lb_piep_hz, "piep_hz"},   {w.l_piep_hilfe, "piep_hilfe"},
        {w.lb_mikro, "mikrofon"},        {w.lb_laut, "lautsprecher"}, {w.lb_pegel_mikro, "mikrofon"},
        {w.lb_empfang, "empfang"},
    };
    for (const auto& [label, schluessel] : labels) text_setzen(label, t(schluessel));
    _teile.lf_reflektor->setTitle(t("reflektor"));
    _teile.lf_ton->setTitle(t("ton"));
    _teile.lf_teilnehmer->setTitle(t("teilnehmer"));
    _teile.cb_piep->setText(t("piep"));
    _teile.b_verbinden->setText(t("verbinden"));
    _teile.b_trennen->setText(t("trennen"));
    b_ptt->configure({.text = t("ptt")});
    _teile.teilnehmerliste->setHeaderLabels({t("col_ruf"), t("col_art")});

    _codec_geaendert();
}

void Fenster::_sprache_geaendert() {
    auto it = ANZEIGE_SPRACHE.find(s(_teile.f_sprache->currentText()));
    sprache = it == ANZEIGE_SPRACHE.end() ? "en" : it->second;
    _texte_anwenden();
    try {
        _speichern();
    } catch (...) {
    }
}

void Fenster::_verbindungsfelder(bool frei) {
    const Teile& w = _teile;
    for (QWidget* feld : std::initializer_list<QWidget*>{w.f_server, w.f_port, w.f_ruf, w.f_mikro, w.f_laut})
        feld->setEnabled(frei);
}

void Fenster::_meldung(const std::string& text, bool warnung) {
    _meldung_ist_warnung = warnung;
    _meldung_faerben();
    _teile.l_meldung->zeigen(q(text));
}

void Fenster::_meldung_faerben() {
    const Meldefarben& farben = thema == "hell" ? MELDUNG_HELL : MELDUNG_DUNKEL;
    const QString blatt =
        QString("QLabel { color: %1; }").arg(q(_meldung_ist_warnung ? farben.warnung : farben.normal));
    if (_teile.l_meldung->styleSheet() != blatt) _teile.l_meldung->setStyleSheet(blatt);
}

void Fenster::_stil() {
    Oberflaeche::_stil();
    if (_teile.l_meldung != nullptr) _meldung_faerben();
}

}  // namespace tolven::dovoderu
