#include "dovoderu/fenster.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include "dovoderu/felder.hpp"
#include "dovoderu/kanalfeld.hpp"
#include "dovoderu/textzeile.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/programm.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/thema.hpp"
#include "dovoderu/zugang.hpp"
#include "netz/paket.hpp"
#include "netz/text.hpp"
#include "sprechstelle/einstellungen.hpp"
#include "sprechstelle/piep.hpp"

namespace tolven::dovoderu {

void Fenster::_verbinden() {
    _meldung(s(t("verbinde")), false);
    // verbinden blocks this thread; the text must be on screen before it does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    teile_.l_meldung->repaint();

    try {
        const int port = ganzzahl(teile_.f_port->text());
        const int kanal = ganzzahl(teile_.f_kanal->text_wert());
        stelle_.verbinden(s(teile_.f_server->text().trimmed()), port, s(teile_.f_ruf->text()),
                          kanal, s(teile_.f_codec->currentText()), s(teile_.f_mikro->currentText()),
                          s(teile_.f_laut->currentText()), false, klient_info());
    } catch (const std::invalid_argument& fehler) {
        _meldung(s(t("eingabe", {{"e", fehler}})));
        return;
    } catch (const std::exception& fehler) {
        _meldung(fehler.what());
        return;
    }

    teile_.f_ruf->setText(rufzeichen_normal(teile_.f_ruf->text()));
    reflektor_fehler_gezeigt_.clear();
    // Cleared before the save, so that a save that fails can say so.
    _meldung("", false);
    try {
        _speichern();
    } catch (const std::exception&) {}
    teile_.b_verbinden->setEnabled(false);
    teile_.b_trennen->setEnabled(true);
    b_ptt_->configure({.state = "normal"});
    _verbindungsfelder(false);
}

void Fenster::_trennen() {
    stelle_.trennen();
    teile_.b_verbinden->setEnabled(true);
    teile_.b_trennen->setEnabled(false);
    b_ptt_->configure({.state = "disabled", .bg = farbe("grund")});
    _verbindungsfelder(true);
    teile_.teilnehmerliste->clear();
    // The rows are gone, so whatever the next poll sees is new to the screen.
    letzte_liste_.reset();
}

void Fenster::_ptt(bool an) {
    if (!stelle_.verbunden()) return;
    stelle_.taste(an);
}

void Fenster::_ptt_umschalten() {
    if (!stelle_.verbunden()) return;
    const bool an = !stelle_.zustand().sende;
    _ptt(an);
    // The look (and with it the "pressed" state) follows at once, not at the next poll.
    b_ptt_->configure({.bg = an ? std::string(SENDEN) : farbe("grund")});
}

void Fenster::_leer_ab(bool ueberall) {
    if (!ueberall && ist_feld(QApplication::focusWidget())) return;
    los_geplant_.stop();
    if (!taste_liegt_) {
        taste_liegt_ = true;
        _ptt(true);
    }
}

void Fenster::_leer_auf() {
    if (taste_liegt_ && !los_geplant_.isActive()) los_geplant_.start();
}

void Fenster::_leer_los() {
    los_geplant_.stop();
    taste_liegt_ = false;
    _ptt(false);
}

void Fenster::_kanal_geaendert() {
    int nr = 0;
    try {
        nr = ganzzahl(teile_.f_kanal->text_wert());
    } catch (const std::invalid_argument&) {
        return;
    }
    // A channel is shown as it is taken, without blanks or leading zeros around it.
    if (nr >= 0 && nr <= KANAL_MAX) teile_.f_kanal->text_setzen(QString::number(nr));
    try {
        stelle_.kanal_setzen(nr);
    } catch (const std::exception& fehler) {
        _meldung(fehler.what());
    }
}

void Fenster::_codec_geaendert() {
    const std::string name = s(teile_.f_codec->currentText());
    const auto& tabelle = SPRACHEN.at(sprache());
    auto beschreibung = tabelle.find("codec_" + name);
    text_setzen(teile_.l_codec,
                beschreibung == tabelle.end() ? QString() : q(beschreibung->second));
    teile_.f_codec->setAccessibleDescription(teile_.l_codec->text());
    if (!stelle_.verbunden()) return;
    try {
        stelle_.codec_wechseln(name);
    } catch (const std::exception& fehler) {
        _meldung(fehler.what());
    }
}

void Fenster::_takt() {
    sprechstelle::Zustand zustand = stelle_.zustand();
    // The engine's texts are taken and cleared in one step, not read from the snapshot and
    // cleared afterwards: a text stored in between would be lost.
    const std::string tonfehler = stelle_.tonfehler_abholen();
    if (!tonfehler.empty()) {
        _trennen();
        _meldung(eine_zeile(tonfehler));
        _ansagen(teile_.l_meldung->text());
        // The snapshot's participants and counters belong to the connection just ended;
        // _trennen has deleted the rows, and neither may come back from this poll.
        zustand.teilnehmer.clear();
        zustand.verbunden = false;
    } else {
        _ansagen_aus(zustand);
        _lage_zeigen(zustand);
        if (zustand.reflektor_fehler != reflektor_fehler_gezeigt_) {
            reflektor_fehler_gezeigt_ = zustand.reflektor_fehler;
            if (!reflektor_fehler_gezeigt_.empty()) {
                _meldung(eine_zeile(reflektor_fehler_gezeigt_));
                _ansagen(teile_.l_meldung->text());
            }
        }
    }

    for (auto [pegel, wert] :
         {std::pair{p_ein_, zustand.pegel_ein}, std::pair{p_aus_, zustand.pegel_aus}}) {
        wert = std::min(wert, 100.0);
        if (pegel->wert() != wert) pegel->configure({.value = wert});
    }

    _teilnehmer_zeigen(zustand.teilnehmer);

    text_setzen(teile_.l_zahlen, zustand.verbunden
                                     ? t("zahlen", {{"puffer", zustand.puffer},
                                                    {"verloren", zustand.verloren},
                                                    {"verschleiert", zustand.verschleiert},
                                                    {"uebersprungen", zustand.uebersprungen},
                                                    {"verworfen", zustand.verworfen}})
                                     : QString());

    if (const std::string hinweis = stelle_.hinweis_abholen(); !hinweis.empty()) {
        _meldung(eine_zeile(hinweis));
        _ansagen(teile_.l_meldung->text());
    }

    if (!geschlossen_) takt_zeitgeber_.start();
}

void Fenster::_lage_zeigen(const sprechstelle::Zustand& zustand) {
    auto lage = [this](const QString& text, std::string_view bedeutung) {
        // Restyling a label costs more than the rest of the poll; do it only on a change.
        if (l_lage_->text() != text ||
            l_lage_->styleSheet() != q(lage_stilblatt(lage_paar(bedeutung))))
            _lage(text, bedeutung);
    };
    auto taste_grund = [this](std::string_view bg) {
        const char* look = bg == SENDEN ? "senden" : "normal";
        if (b_ptt_->zustand() != "disabled" && b_ptt_->zustand() != look)
            b_ptt_->configure({.bg = std::string(bg)});
    };

    if (zustand.sende) {
        QString text = t("senden", {{"s", zustand.sendedauer}});
        const double rest = netz::DURCHGANG_MAX_S - zustand.sendedauer;
        if (rest < 60.0) text += t("senden_rest", {{"r", rest}});
        lage(text, SENDEN);
        taste_grund(SENDEN);
    } else if (zustand.sprecher) {
        lage(t("empfang_status",
               {{"sprecher", *zustand.sprecher}, {"codec", zustand.empfang_codec}}),
             EMPFANG);
        taste_grund(farbe("grund"));
    } else if (zustand.keine_antwort) {
        lage(t("keine_antwort"), WARNUNG);
        taste_grund(farbe("grund"));
    } else if (zustand.wartet_auf_reflektor) {
        lage(t("wartet"), RUHIG);
        taste_grund(farbe("grund"));
    } else if (zustand.verbunden) {
        lage(t("bereit", {{"kanal", zustand.kanal}, {"codec", zustand.codec}}), RUHIG);
        taste_grund(farbe("grund"));
    } else {
        lage(t("getrennt"), RUHIG);
    }
}

void Fenster::_teilnehmer_zeigen(
    const std::vector<std::pair<std::string, std::string>>& teilnehmer) {
    std::vector<std::string> zeilen;
    zeilen.reserve(teilnehmer.size());
    for (const auto& [ruf, art] : teilnehmer) zeilen.push_back(ruf + "|" + art);
    if (zeilen == letzte_liste_) return;
    teile_.teilnehmerliste->clear();
    QList<QTreeWidgetItem*> neu;
    for (const auto& [ruf, art] : teilnehmer) {
        auto* zeile = new QTreeWidgetItem(QStringList{q(ruf), q(art)});
        zeile->setData(0, Qt::AccessibleTextRole, t("z_eintrag", {{"ruf", ruf}, {"art", art}}));
        neu.append(zeile);
    }
    teile_.teilnehmerliste->addTopLevelItems(neu);
    letzte_liste_ = std::move(zeilen);
}

void Fenster::_ansagen_aus(const sprechstelle::Zustand& zustand) {
    // The situation as a key: an announcement is due when it changes, not when the status
    // text ticks on during a transmission.
    std::string lage;
    QString text;
    if (!zustand.verbunden) {
        lage = "getrennt";
        text = t(angesagte_lage_.empty() ? "getrennt" : "a_getrennt");
    } else if (zustand.sende) {
        // The PTT button's "pressed" state says it; the end of the own over needs no word.
        lage = "senden";
    } else if (zustand.sprecher) {
        lage = "empfang:" + *zustand.sprecher;
        auto eintrag =
            std::find_if(zustand.teilnehmer.begin(), zustand.teilnehmer.end(),
                         [&](const auto& paar) { return paar.first == *zustand.sprecher; });
        text = eintrag == zustand.teilnehmer.end()
                   ? t("a_spricht_ohne_art", {{"ruf", *zustand.sprecher}})
                   : t("a_spricht", {{"ruf", *zustand.sprecher}, {"art", eintrag->second}});
    } else if (zustand.keine_antwort) {
        lage = "keine_antwort";
        text = t("keine_antwort");
    } else {
        lage = "bereit";
        text = t("a_verbunden", {{"kanal", zustand.kanal}});
    }
    // From talking (own or received) back to ready is the end of an over, said below.
    const bool nach_durchgang = lage == "bereit" && (angesagte_lage_ == "senden" ||
                                                     angesagte_lage_.starts_with("empfang:"));
    if (lage != angesagte_lage_ && !nach_durchgang) _ansagen(text);
    angesagte_lage_ = lage;

    for (const sprechstelle::Empfangsende& ende : stelle_.enden_abholen())
        _ansagen(t(ende.art == "sauber" ? "a_ende_sauber" : "a_ende_abriss", {{"ruf", ende.ruf}}));

    if (!zustand.verbunden) {
        angesagte_rufe_.reset();
        return;
    }
    std::vector<std::string> rufe;
    for (const auto& [ruf, art] : zustand.teilnehmer) rufe.push_back(ruf);
    // The first list after connecting is the channel as found, read from the list itself.
    if (angesagte_rufe_ && !zustand.teilnehmer.empty()) {
        const std::string eigener = s(rufzeichen_normal(teile_.f_ruf->text()));
        for (const std::string& ruf : rufe)
            if (ruf != eigener && std::find(angesagte_rufe_->begin(), angesagte_rufe_->end(),
                                            ruf) == angesagte_rufe_->end())
                _ansagen(t("a_kommt", {{"ruf", ruf}}));
        for (const std::string& ruf : *angesagte_rufe_)
            if (ruf != eigener && std::find(rufe.begin(), rufe.end(), ruf) == rufe.end())
                _ansagen(t("a_geht", {{"ruf", ruf}}));
    }
    if (!zustand.teilnehmer.empty()) angesagte_rufe_ = std::move(rufe);
}

void Fenster::_ansagen(const QString& text) {
    if (!ansagen_an_ || text.isEmpty()) return;
    const auto jetzt = std::chrono::steady_clock::now();
    if (auto sofort = ansager_.melden(s(text), jetzt)) {
        static_cast<Statusfeld*>(l_lage_)->ansagen(q(*sofort));
    } else if (auto frist = ansager_.frist(); frist && !ansage_zeitgeber_.isActive()) {
        const auto warten = std::chrono::ceil<std::chrono::milliseconds>(*frist - jetzt);
        ansage_zeitgeber_.start(std::max<std::chrono::milliseconds>(warten, {}));
    }
}

void Fenster::_ansage_faellig() {
    const auto jetzt = std::chrono::steady_clock::now();
    if (auto text = ansager_.faellig(jetzt)) {
        static_cast<Statusfeld*>(l_lage_)->ansagen(q(*text));
    } else if (auto frist = ansager_.frist()) {
        ansage_zeitgeber_.start(std::max<std::chrono::milliseconds>(
            std::chrono::ceil<std::chrono::milliseconds>(*frist - jetzt), {}));
    }
}

void Fenster::_piep_uebernehmen() {
    v_piep_laut_ = teile_.sc_piep->value();
    sprechstelle::PiepEinst einst;
    einst.roger_piep = teile_.cb_piep->isChecked();
    einst.roger_lautstaerke = v_piep_laut_;
    try {
        einst.roger_hz = ganzzahl_oder(teile_.f_piep_hz->currentText(), PIEP_HZ_VORGABE);
    } catch (const std::invalid_argument&) {
        einst.roger_hz = PIEP_HZ_VORGABE;
    }
    stelle_.piep_setzen(einst);
}

nlohmann::ordered_json Fenster::_einstellungen() const {
    nlohmann::ordered_json d;
    d["server"] = s(teile_.f_server->text().trimmed());
    d["port"] = ganzzahl_oder(teile_.f_port->text(), netz::REFLEKTOR_PORT);
    d["ruf"] =
        s(rufzeichen_normal(teile_.f_ruf->text()).left(static_cast<qsizetype>(netz::RUF_MAX)));
    d["kanal"] = ganzzahl_oder(teile_.f_kanal->text_wert(), 0);
    d["codec"] = s(teile_.f_codec->currentText());
    d["mikrofon"] = s(teile_.f_mikro->currentText());
    d["lautsprecher"] = s(teile_.f_laut->currentText());
    d["thema"] = thema();
    d["sprache"] = sprache();
    d["roger_piep"] = teile_.cb_piep->isChecked();
    d["roger_lautstaerke"] = v_piep_laut_;
    int hz = PIEP_HZ_VORGABE;
    try {
        hz = ganzzahl_oder(teile_.f_piep_hz->currentText(), PIEP_HZ_VORGABE);
    } catch (const std::invalid_argument&) {
        // A pitch that is no number is saved as the default, as the beep itself uses it.
    }
    d["roger_hz"] = hz;
    d["ansagen"] = ansagen_an_;
    return d;
}

void Fenster::_speichern() {
    const nlohmann::ordered_json d = _einstellungen();
    // What the operator wrote into a file that could not be read whole is kept, not saved over.
    if (einst_aufbewahren_) {
        if (!sprechstelle::einstellungen_aufbewahren()) {
            _speicherfehler(s(t("einst_keine_kopie")));
            return;
        }
        einst_aufbewahren_ = false;
    }
    if (const std::string grund = sprechstelle::einstellungen_schreiben(d); !grund.empty())
        _speicherfehler(grund);
}

void Fenster::_speicherfehler(const std::string& grund) {
    if (speicherfehler_gezeigt_) return;
    speicherfehler_gezeigt_ = true;
    _meldung(eine_zeile(s(t("einst_speichern", {{"grund", grund}}))));
}

void Fenster::_schliessen() {
    if (geschlossen_) return;
    geschlossen_ = true;
    takt_zeitgeber_.stop();
    los_geplant_.stop();
    try {
        _speichern();
    } catch (const std::invalid_argument&) {
        // The window is closing: a save that fails has nobody left to tell, the line still ends.
    }
    stelle_.trennen();
}

void Fenster::closeEvent(QCloseEvent* ereignis) {
    _schliessen();
    ereignis->accept();
}

bool Fenster::eventFilter(QObject* objekt, QEvent* ereignis) {
    const QEvent::Type art = ereignis->type();
    if (objekt == teile_.l_meldung && art == QEvent::Resize) _meldung_platz();
    // A press that follows a release within the double-click interval arrives as a
    // double-click; it is a press like any other, or the operator holds a button that sends
    // nothing.
    if (objekt == b_ptt_ &&
        (art == QEvent::MouseButtonPress || art == QEvent::MouseButtonDblClick ||
         art == QEvent::MouseButtonRelease)) {
        if (static_cast<QMouseEvent*>(ereignis)->button() == Qt::LeftButton)
            _ptt(art != QEvent::MouseButtonRelease);
        return false;
    }
    if ((art == QEvent::KeyPress || art == QEvent::KeyRelease) && objekt->isWidgetType() &&
        static_cast<QWidget*>(objekt)->window() == this &&
        static_cast<QKeyEvent*>(ereignis)->key() == ZWEITE_PTT_TASTE) {
        // The second key transmits from anywhere, fields included, and types nothing.
        if (art == QEvent::KeyPress)
            _leer_ab(true);
        else
            _leer_auf();
        return true;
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
