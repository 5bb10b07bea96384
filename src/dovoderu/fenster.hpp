#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QAbstractSpinBox>
#include <QTimer>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "dovoderu/meldezeile.hpp"
#include "dovoderu/oberflaeche.hpp"
#include "dovoderu/texte.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/ton.hpp"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTreeWidget;

namespace tolven::dovoderu {

// A release of the space bar counts only when no press follows within this time: the
// keyboard's auto-repeat sends release and press in quick succession while the key is held.
inline constexpr int ENTPRELLUNG_MS = 40;
inline constexpr int TAKT_MS = 100;

// The channel spin box. Like a text field it takes any text, so that a number out of range
// or no number at all reaches the handlers that report it; the arrows step within 0..255.
class Kanalfeld : public QAbstractSpinBox {
    Q_OBJECT

public:
    using QAbstractSpinBox::QAbstractSpinBox;

    QString text_wert() const;
    void text_setzen(const QString& text);

    void stepBy(int schritte) override;
    QValidator::State validate(QString& eingabe, int& pos) const override;

signals:
    // The arrows were used or Return was pressed.
    void geaendert();

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* ereignis) override;
};

// The program's main window: builds its controls from the saved settings, drives one
// station engine for the whole run and mirrors its state ten times a second.
class Fenster : public Oberflaeche {
    Q_OBJECT

public:
    Fenster();
    ~Fenster() override;

    using Oberflaeche::b_ptt;
    using Oberflaeche::k_thema;
    using Oberflaeche::l_lage;
    using Oberflaeche::p_aus;
    using Oberflaeche::p_ein;

    // Layout and texts.
    void _bauen();
    void _texte_anwenden();
    void _sprache_geaendert();
    void _verbindungsfelder(bool frei);
    void _meldung(const std::string& text, bool warnung = true);
    void _stil() override;

    // Operation.
    void _verbinden();
    void _trennen();
    void _ptt(bool an);
    void _leer_ab();
    void _leer_auf();
    void _leer_los();
    void _kanal_geaendert();
    void _codec_geaendert();
    void _takt();
    void _piep_uebernehmen();
    void _speichern() override;
    void _schliessen();

    // The full settings record from the controls; std::invalid_argument when the port or
    // channel field holds something other than a whole number or nothing.
    nlohmann::ordered_json _einstellungen() const;

    sprechstelle::Sprechstelle stelle;

    bool _taste_liegt = false;
    QTimer _los_geplant;  // active while a debounced release of the space bar is pending
    QTimer _takt_uhr;
    std::optional<std::vector<std::string>> _letzte_liste;

    // The beep volume as the slider last gave it.
    int v_piep_laut = 40;

    sprechstelle::Geraeteliste mikros;
    sprechstelle::Geraeteliste lauts;

    QFrame* haupt = nullptr;
    QFrame* top = nullptr;
    QFrame* marke = nullptr;
    QLabel* l_marke = nullptr;
    QLabel* lb_kopf = nullptr;
    QLabel* lb_kopf2 = nullptr;
    QLabel* lb_sprache = nullptr;
    QComboBox* f_sprache = nullptr;

    QGroupBox* lf_reflektor = nullptr;
    QLabel* lb_adresse = nullptr;
    QLineEdit* f_server = nullptr;
    QLabel* lb_port = nullptr;
    QLineEdit* f_port = nullptr;
    QLabel* lb_ruf = nullptr;
    QLineEdit* f_ruf = nullptr;
    QLabel* lb_kanal = nullptr;
    Kanalfeld* f_kanal = nullptr;

    QGroupBox* lf_ton = nullptr;
    QLabel* lb_codec = nullptr;
    QComboBox* f_codec = nullptr;
    QLabel* l_codec = nullptr;
    QLabel* lb_mikro = nullptr;
    QComboBox* f_mikro = nullptr;
    QLabel* lb_laut = nullptr;
    QComboBox* f_laut = nullptr;
    QCheckBox* cb_piep = nullptr;
    QLabel* lb_piep_laut = nullptr;
    QSlider* sc_piep = nullptr;
    QLabel* l_piep_hilfe = nullptr;
    QLabel* lb_piep_hz = nullptr;
    QComboBox* f_piep_hz = nullptr;

    QFrame* z = nullptr;
    QPushButton* b_verbinden = nullptr;
    QPushButton* b_trennen = nullptr;

    QFrame* p = nullptr;
    QLabel* lb_pegel_mikro = nullptr;
    QLabel* lb_empfang = nullptr;

    QGroupBox* lf_teilnehmer = nullptr;
    QTreeWidget* liste = nullptr;

    QLabel* l_zahlen = nullptr;
    Meldezeile* l_meldung = nullptr;

protected:
    void closeEvent(QCloseEvent* ereignis) override;
    bool eventFilter(QObject* objekt, QEvent* ereignis) override;

private:
    // Settings read at construction, put on the controls by _bauen.
    struct Startwerte {
        std::string server, port, ruf, kanal, codec, mikro, laut, piep_hz;
        bool piep = true;
    };
    Startwerte _start;
    bool _geschlossen = false;
    bool _meldung_warnung = true;

    // The message line in the current theme's colour for what it shows.
    void _meldung_faerben();

    void _einstellungen_laden();
};

}  // namespace tolven::dovoderu
