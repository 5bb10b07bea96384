#pragma once

#include <string>
#include <string_view>

#include <QString>
#include <QWidget>

#include "dovoderu/texte.hpp"
#include "dovoderu/thema.hpp"

class QLabel;
class QPushButton;

namespace tolven::dovoderu {

class Sendetaste;
class Pegel;

// Names the widget style a control asks for ("Karte.TLabel", "Karte.TLabelframe", ...);
// the style sheet of the window picks it up by this property.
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

    std::string sprache = "en";
    std::string thema = "dunkel";

    QString t(std::string_view schluessel, const Werte& werte = {}) const;

    void _lage(const QString& text, std::string_view bedeutung);
    void _stil();
    void _thema_setzen(std::string_view name, bool merken = true);
    void _thema_wechseln();

    // Writes the settings; the window that owns a settings file overrides it.
    virtual void _speichern() {}

protected:
    QLabel* l_lage = nullptr;
    Sendetaste* b_ptt = nullptr;
    Pegel* p_ein = nullptr;
    Pegel* p_aus = nullptr;
    QPushButton* k_thema = nullptr;
};

}  // namespace tolven::dovoderu
