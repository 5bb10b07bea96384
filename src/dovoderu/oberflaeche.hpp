#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <QString>
#include <QWidget>

#include "dovoderu/texte.hpp"
#include "dovoderu/thema.hpp"

class QLabel;
class QPushButton;

namespace tolven::dovoderu {

class Sendetaste;
class Pegel;

// Names the widget style a control asks for; the window's style sheet matches it by this
// property. Styles with settings: "Karte.TLabel", "Matt.TLabel", "Marke.TLabel",
// "Unter.TLabel", "Fuss.TLabel" on a QLabel, "Karte.TLabelframe" on a QGroupBox (a card),
// "TFrame" on a QFrame. "Karte.TCheckbutton" has none of its own.
void stil_geben(QWidget& widget, std::string_view stil);

// The status field's own sheet: the meaning's pair of the current palette on the field's
// fixed font and spacing.
std::string lage_stilblatt(const Farbpaar& paar);

// The part of the main window that speaks and themes: current language and theme, text
// look-up, the status field's colours, the style setup and the theme switch. The main
// window derives from it and fills in the controls that these operations touch.
class Oberflaeche : public QWidget {
    Q_OBJECT

public:
    explicit Oberflaeche(QWidget* eltern = nullptr);

    // The language of every text ("en", "de") and the theme in force ("dunkel", "hell").
    const std::string& sprache() const { return sprache_; }
    void sprache_setzen(std::string sprache) { sprache_ = std::move(sprache); }
    const std::string& thema() const { return thema_; }

    QString t(std::string_view schluessel, const Werte& werte = {}) const;

    void _lage(const QString& text, std::string_view bedeutung);
    virtual void _stil();
    void _thema_setzen(std::string_view name, bool merken = true);
    void _thema_wechseln();

    // Writes the settings; the window that owns a settings file overrides it. A theme
    // switch ignores whatever it throws.
    virtual void _speichern() {}

protected:
    // The theme a settings file names, taken as it is until _thema_setzen puts it in force.
    void thema_vormerken(std::string name) { thema_ = std::move(name); }

    // The controls the theme switch repaints; null until the window has built them.
    // The status field is a plain QLabel: _lage gives it its font, spacing and colours
    // through a sheet of its own.
    QLabel* l_lage_ = nullptr;
    Sendetaste* b_ptt_ = nullptr;
    Pegel* p_ein_ = nullptr;
    Pegel* p_aus_ = nullptr;
    QPushButton* k_thema_ = nullptr;

private:
    std::string sprache_ = "en";
    std::string thema_ = "dunkel";
};

}  // namespace tolven::dovoderu
