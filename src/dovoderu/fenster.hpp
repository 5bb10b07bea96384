#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "dovoderu/ansager.hpp"
#include "dovoderu/oberflaeche.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/ton.hpp"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QSlider;
class QTreeWidget;

namespace tolven::dovoderu {

class Kanalfeld;
class Textzeile;

// A release of the space bar counts only when no press follows within this time: the
// keyboard's auto-repeat sends release and press in quick succession while the key is held.
inline constexpr int ENTPRELLUNG_MS = 40;
inline constexpr int TAKT_MS = 100;
// Push-to-talk besides the space bar, held like it; no screen reader (Orca, NVDA, Narrator)
// takes a plain F12 for itself, and it transmits with the focus in a field too.
inline constexpr Qt::Key ZWEITE_PTT_TASTE = Qt::Key_F12;

// The message line grows to this many lines, taking their height from the participant list,
// which keeps its heading and three rows.
inline constexpr int MELDUNG_ZEILEN_MAX = 5;
// The participant list shows this many rows of this many pixels (the style sheet's item height).
inline constexpr int TEILNEHMER_ZEILEN = 6;
inline constexpr int TEILNEHMER_ZEILENHOEHE = 24;
// The margin around the window's cards, and the least it keeps on a screen too small for the
// window at large text.
inline constexpr int HAUPT_RAND = 14;
inline constexpr int HAUPT_RAND_MIN = 4;

// The program's main window: builds its controls from the saved settings, drives one
// station engine for the whole run and mirrors its state ten times a second.
//
// fenster.cpp holds construction, texts, language and the message line; fenster_bauen.cpp
// builds and places the controls; fenster_betrieb.cpp holds the operation: connecting, push-
// to-talk, channel, codec and beep changes, saving, closing and the poll.
class Fenster : public Oberflaeche {
    Q_OBJECT

public:
    Fenster();
    ~Fenster() override;

    // The window's controls, by the part of the window they sit in. The status field, the
    // PTT button, the level meters and the theme button are the theming part's
    // (Oberflaeche).
    struct Teile {
        QFrame* haupt = nullptr;

        QFrame* kopf = nullptr;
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

        QFrame* tastenzeile = nullptr;
        QPushButton* b_verbinden = nullptr;
        QPushButton* b_trennen = nullptr;

        QFrame* pegelzeile = nullptr;
        QLabel* lb_pegel_mikro = nullptr;
        QLabel* lb_empfang = nullptr;

        QGroupBox* lf_teilnehmer = nullptr;
        QTreeWidget* teilnehmerliste = nullptr;

        Textzeile* l_zahlen = nullptr;
        Textzeile* l_meldung = nullptr;
    };

protected:
    void closeEvent(QCloseEvent* ereignis) override;
    void showEvent(QShowEvent* ereignis) override;
    bool eventFilter(QObject* objekt, QEvent* ereignis) override;

private:
    // Tests reach the controls, the engine and the handlers through this one accessor.
    friend struct FensterZugang;

    // Settings read at construction, put on the controls while they are built.
    struct Startwerte {
        std::string server, port, ruf, kanal, codec, mikrofon, lautsprecher, piep_hz;
        bool piep = true;
        bool ansagen = true;
    };

    // Construction, layout and texts.
    void _einstellungen_laden();
    void _bauen();
    QWidget* _kopf_bauen();
    QWidget* _reflektorkarte_bauen();
    QWidget* _tonkarte_bauen();
    QWidget* _tastenzeile_bauen();
    QWidget* _pegelzeile_bauen();
    QWidget* _teilnehmerkarte_bauen();
    void _an_bildschirm_anpassen();
    void _texte_anwenden();
    // Accessible names and descriptions of the controls, in the current language.
    void _zugang_texte();
    void _sprache_geaendert();
    void _verbindungsfelder(bool frei);
    void _meldung(const std::string& text, bool warnung = true);
    // The message line in the current theme's colour for what it shows.
    void _meldung_faerben();
    // Room for every line of the message: the participant list gives up the height that the
    // message line takes beyond its first line, so the window keeps its size.
    void _meldung_platz();
    void _liste_einpassen();
    void _stil() override;

    // Operation.
    void _verbinden();
    void _trennen();
    void _ptt(bool an);
    // A screen reader's press of the PTT button: starts a transmission, or ends the running one.
    void _ptt_umschalten();
    // `ueberall`: the second PTT key, which transmits from a field too.
    void _leer_ab(bool ueberall = false);
    void _leer_auf();
    void _leer_los();
    void _kanal_geaendert();
    void _codec_geaendert();
    void _takt();
    // The poll's parts: the status field and the PTT button's look, and the participant list,
    // rebuilt only when it has changed.
    void _lage_zeigen(const sprechstelle::Zustand& zustand);
    void _teilnehmer_zeigen(const std::vector<std::pair<std::string, std::string>>& teilnehmer);
    void _piep_uebernehmen();
    // What an operator must hear without looking, from the change since the last poll:
    // connection, who starts talking, the end of an over, stations coming and going, notices.
    void _ansagen_aus(const sprechstelle::Zustand& zustand);
    // Through the status field, at most one a second (Ansager); nothing when switched off.
    void _ansagen(const QString& text);
    void _ansage_faellig();
    void _speichern() override;
    // Tells the operator once per run that the settings cannot be saved, and why.
    void _speicherfehler(const std::string& grund);
    void _schliessen();
    // The full settings record from the controls; std::invalid_argument when the port or
    // channel field holds something other than a whole number or nothing.
    nlohmann::ordered_json _einstellungen() const;

    sprechstelle::Sprechstelle stelle_;
    Teile teile_;
    Startwerte startwerte_;

    // The device lists as the audio layer gave them while the window was built.
    sprechstelle::Geraeteliste mikrofone_;
    sprechstelle::Geraeteliste lautsprecher_;

    bool taste_liegt_ = false;
    QTimer los_geplant_;  // active while a debounced release of the space bar is pending
    QTimer takt_zeitgeber_;
    std::optional<std::vector<std::string>> letzte_liste_;
    // Announcements for screen readers ("ansagen" in the settings file), their pacing, and
    // what was last announced of the situation and of the stations on the channel.
    bool ansagen_an_ = true;
    Ansager ansager_;
    QTimer ansage_zeitgeber_;
    std::string angesagte_lage_;
    // Alt+letter for the main actions and fields, by the text key of its letter in each language.
    std::vector<std::pair<QShortcut*, const char*>> kuerzel_;
    std::optional<std::vector<std::string>> angesagte_rufe_;
    // The beep volume as the slider last gave it.
    int v_piep_laut_ = 40;
    // The participant list's height while the message takes one line: as built, or less where
    // the screen is too small for the window (large text).
    int liste_hoehe_ = 0;
    bool geschlossen_ = false;
    bool bildschirm_verbunden_ = false;
    // The participant list's height as built.
    int teilnehmerliste_hoehe_ = 0;
    bool meldung_ist_warnung_ = true;
    // The settings file could not be read whole: it is kept beside itself before the first
    // save over it.
    bool einst_aufbewahren_ = false;
    bool speicherfehler_gezeigt_ = false;
    // What the settings file had to say when it was read, shown once the window is built.
    std::string start_meldung_;
    // The resolver's notice of this connection, once it has been shown.
    std::string reflektor_fehler_gezeigt_;
};

}  // namespace tolven::dovoderu
