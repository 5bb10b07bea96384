#include "dovoderu/fenster.hpp"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTreeWidget>

#include "dovoderu/felder.hpp"
#include "dovoderu/kanalfeld.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/textzeile.hpp"
#include "dovoderu/programm.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/texte.hpp"
#include "dovoderu/zugang.hpp"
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
    los_geplant_.setSingleShot(true);
    los_geplant_.setInterval(ENTPRELLUNG_MS);
    // A coarse timer may fire a few milliseconds early, inside the auto-repeat gap.
    los_geplant_.setTimerType(Qt::PreciseTimer);
    connect(&los_geplant_, &QTimer::timeout, this, [this] { _leer_los(); });
    takt_zeitgeber_.setSingleShot(true);
    takt_zeitgeber_.setInterval(TAKT_MS);
    connect(&takt_zeitgeber_, &QTimer::timeout, this, [this] { _takt(); });
    ansage_zeitgeber_.setSingleShot(true);
    connect(&ansage_zeitgeber_, &QTimer::timeout, this, [this] { _ansage_faellig(); });
    // Before the first widget exists: Qt keeps the first interface it made for an object.
    zugang_einrichten();
    setAttribute(Qt::WA_StyledBackground);
    // Drawn from the packaged SVG where Qt's SVG plugin is there; without it the window
    // manager's own symbol stays.
    setWindowIcon(QIcon(":/dovoderu.svg"));

    _einstellungen_laden();
    _bauen();
    // The window has its size before anything may give it a native window (the accessibility
    // bridge can), so that the platform places it by that size and not by a default one.
    layout()->activate();
    _thema_setzen(thema(), false);
    _texte_anwenden();
    _piep_uebernehmen();
    _verbindungsfelder(true);
    if (!start_meldung_.empty()) _meldung(start_meldung_);
    qApp->installEventFilter(this);
    // The window itself holds the focus at start, so that the space bar transmits before
    // anything was clicked; a click on the window's background gives it back.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
    takt_zeitgeber_.start();
}

Fenster::~Fenster() {
    qApp->removeEventFilter(this);
    takt_zeitgeber_.stop();
    los_geplant_.stop();
    ansage_zeitgeber_.stop();
    stelle_.trennen();
}

void Fenster::_einstellungen_laden() {
    using sprechstelle::text_aus, sprechstelle::wahr_aus, sprechstelle::zahl_aus;
    const sprechstelle::Einstellungsbefund befund = sprechstelle::einstellungen_befund();
    const sprechstelle::Einstellungen& d = befund.werte;
    sprache_setzen(text_aus(d, "sprache", "en"));
    if (sprache() != "en" && sprache() != "de") sprache_setzen("en");
    // Told in the language the file asked for, where it could say so.
    einst_aufbewahren_ = befund.aufbewahren;
    if (!befund.sperre.empty()) {
        start_meldung_ = s(t("einst_speichern", {{"grund", befund.sperre}}));
        speicherfehler_gezeigt_ = true;
    } else if (!befund.mangel.empty()) {
        const std::string kopie =
            befund.aufbewahren ? sprechstelle::aufbewahrungs_name().filename().string() : "";
        start_meldung_ = s(t(befund.aufbewahren ? "einst_defekt" : "einst_mangel",
                             {{"grund", befund.mangel}, {"kopie", kopie}}));
    }
    startwerte_.server = text_aus(d, "server", std::string(sprechstelle::REFLEKTOR_VORGABE));
    startwerte_.port = text_aus(d, "port", std::to_string(netz::REFLEKTOR_PORT));
    startwerte_.ruf = text_aus(d, "ruf", "");
    startwerte_.kanal = text_aus(d, "kanal", "0");
    std::optional<std::string> codec;
    if (d.contains("codec")) codec = text_aus(d, "codec", "");
    startwerte_.codec = start_codec(codec);
    startwerte_.piep = wahr_aus(d, "roger_piep", true);
    ansagen_an_ = wahr_aus(d, "ansagen", true);
    v_piep_laut_ = zahl_aus(d, "roger_lautstaerke", 40);
    startwerte_.piep_hz = text_aus(d, "roger_hz", std::to_string(PIEP_HZ_VORGABE));
    thema_vormerken(text_aus(d, "thema", "dunkel"));
    startwerte_.mikrofon = text_aus(d, "mikrofon", "default");
    startwerte_.lautsprecher = text_aus(d, "lautsprecher", "default");
}

void Fenster::_texte_anwenden() {
    const QString titel = t("title");
    setWindowTitle(titel + "  \u00b7  v" + q(VERSION));
    text_setzen(teile_.lb_kopf, titel.mid(titel.lastIndexOf(QChar(0x00b7)) + 1).trimmed());

    const Teile& w = teile_;
    const std::pair<QLabel*, const char*> labels[] = {
        {w.lb_sprache, "sprache"},
        {w.lb_adresse, "adresse"},
        {w.lb_port, "port"},
        {w.lb_ruf, "ruf"},
        {w.lb_kanal, "kanal"},
        {w.lb_codec, "codec"},
        {w.lb_piep_laut, "piep_laut"},
        {w.lb_piep_hz, "piep_hz"},
        {w.l_piep_hilfe, "piep_hilfe"},
        {w.lb_mikro, "mikrofon"},
        {w.lb_laut, "lautsprecher"},
        {w.lb_pegel_mikro, "mikrofon"},
        {w.lb_empfang, "empfang"},
    };
    for (const auto& [label, schluessel] : labels) text_setzen(label, t(schluessel));
    teile_.lf_reflektor->setTitle(t("reflektor"));
    teile_.lf_ton->setTitle(t("ton"));
    teile_.lf_teilnehmer->setTitle(t("teilnehmer"));
    teile_.cb_piep->setText(t("piep"));
    teile_.b_verbinden->setText(t("verbinden"));
    teile_.b_trennen->setText(t("trennen"));
    b_ptt_->configure({.text = t("ptt")});
    teile_.teilnehmerliste->setHeaderLabels({t("col_ruf"), t("col_art")});
    teile_.f_sprache->setToolTip(t("tipp_sprache"));
    k_thema_->setToolTip(t(thema() == "hell" ? "tipp_thema_dunkel" : "tipp_thema_hell"));
    _zugang_texte();

    _codec_geaendert();
}

void Fenster::_zugang_texte() {
    const Teile& w = teile_;
    // Qt names a field after a label only through a buddy; without one every field of a card
    // would carry the card's title.
    const std::pair<QWidget*, QString> namen[] = {
        {w.f_sprache, t("sprache")},
        {k_thema_, k_thema_->toolTip()},
        {w.f_server, t("z_adresse")},
        {w.f_port, t("z_port")},
        {w.f_ruf, t("ruf")},
        {w.f_kanal, t("kanal")},
        {w.f_codec, t("codec")},
        {w.f_mikro, t("mikrofon")},
        {w.f_laut, t("lautsprecher")},
        {w.sc_piep, t("z_piep_laut")},
        {w.f_piep_hz, t("z_piep_hz")},
        {b_ptt_, t("z_ptt")},
        {p_ein_, t("z_pegel_ein")},
        {p_aus_, t("z_pegel_aus")},
        {w.teilnehmerliste, t("teilnehmer")},
        {w.l_meldung, t("z_meldung")},
        {w.l_zahlen, t("z_zahlen")},
    };
    for (const auto& [widget, name] : namen) widget->setAccessibleName(name);
    for (const auto& [kuerzel, schluessel] : kuerzel_) kuerzel->setKey(QKeySequence(t(schluessel)));
    w.cb_piep->setAccessibleDescription(t("piep_hilfe"));
    w.f_kanal->setAccessibleDescription(t("z_kanal_hilfe"));
    b_ptt_->setAccessibleDescription(t("z_ptt_hilfe"));
    // Switched off, the status field is named once and announces nothing; otherwise the next
    // poll announces the situation again, in the language now chosen.
    if (!ansagen_an_ || l_lage_->accessibleName().isEmpty())
        l_lage_->setAccessibleName(t("z_status"));
    angesagte_lage_.clear();
    // The rows speak their callsign with the kind, as the operator reads them.
    for (int i = 0; i < w.teilnehmerliste->topLevelItemCount(); ++i) {
        QTreeWidgetItem* zeile = w.teilnehmerliste->topLevelItem(i);
        zeile->setData(0, Qt::AccessibleTextRole,
                       t("z_eintrag", {{"ruf", s(zeile->text(0))}, {"art", s(zeile->text(1))}}));
    }
}

void Fenster::_sprache_geaendert() {
    auto it = ANZEIGE_SPRACHE.find(s(teile_.f_sprache->currentText()));
    sprache_setzen(it == ANZEIGE_SPRACHE.end() ? "en" : it->second);
    _texte_anwenden();
    try {
        _speichern();
    } catch (const std::exception&) {
        // A failed save has told the operator itself; the language has changed all the same.
    }
}

void Fenster::_verbindungsfelder(bool frei) {
    const Teile& w = teile_;
    for (QWidget* feld :
         std::initializer_list<QWidget*>{w.f_server, w.f_port, w.f_ruf, w.f_mikro, w.f_laut})
        feld->setEnabled(frei);
}

void Fenster::_meldung(const std::string& text, bool warnung) {
    meldung_ist_warnung_ = warnung;
    _meldung_faerben();
    teile_.l_meldung->zeigen(q(text));
    _meldung_platz();
}

void Fenster::_meldung_platz() {
    Textzeile* zeile = teile_.l_meldung;
    const int breite = zeile->contentsRect().width();
    // Before the layout has given the line its width, its resize brings this back.
    if (breite <= 0) return;
    const int zeilen = std::min(zeile->zeilen_fuer(breite), MELDUNG_ZEILEN_MAX);
    const int hoehe = zeile->hoehe_fuer(zeilen);
    if (zeile->height() == hoehe && zeile->minimumHeight() == hoehe) return;
    zeile->setFixedHeight(hoehe);
    _liste_einpassen();
}

// The participant list gives the message line the height of its lines beyond the first.
void Fenster::_liste_einpassen() {
    Textzeile* zeile = teile_.l_meldung;
    const int mehr = std::max(0, zeile->minimumHeight() - zeile->hoehe_fuer(1));
    teile_.teilnehmerliste->setFixedHeight(liste_hoehe_ - mehr);
}

void Fenster::_meldung_faerben() {
    const Meldefarben& farben = thema() == "hell" ? MELDUNG_HELL : MELDUNG_DUNKEL;
    const QString blatt = QString("QLabel { color: %1; }")
                              .arg(q(meldung_ist_warnung_ ? farben.warnung : farben.normal));
    if (teile_.l_meldung->styleSheet() != blatt) teile_.l_meldung->setStyleSheet(blatt);
}

void Fenster::_stil() {
    Oberflaeche::_stil();
    if (teile_.l_meldung != nullptr) _meldung_faerben();
}

}  // namespace tolven::dovoderu
