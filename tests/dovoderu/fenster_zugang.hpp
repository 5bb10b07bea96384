#pragma once

#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include "dovoderu/fenster.hpp"
#include "dovoderu/kanalfeld.hpp"
#include "dovoderu/textzeile.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"

namespace tolven::dovoderu {

// The tests' one way into the window: its controls, its engine and the handlers that its
// events and timers call, which are private to everything else.
struct FensterZugang {
    Fenster& fenster;

    Fenster::Teile& teile() const { return fenster.teile_; }
    sprechstelle::Sprechstelle& stelle() const { return fenster.stelle_; }
    QLabel* lage() const { return fenster.l_lage_; }
    Sendetaste* ptt() const { return fenster.b_ptt_; }
    Pegel* pegel_aus() const { return fenster.p_aus_; }
    QPushButton* thema_knopf() const { return fenster.k_thema_; }

    void takt() const { fenster._takt(); }
    void verbinden() const { fenster._verbinden(); }
    void ptt(bool unten) const { fenster._ptt(unten); }
    // For callers that drive the poll themselves.
    void zeitgeber_anhalten() const { fenster.takt_zeitgeber_.stop(); }
    // The next poll then finds the participant list changed and rebuilds it.
    void liste_vergessen() const { fenster.letzte_liste_.reset(); }
    void meldung(const std::string& text, bool warnung = true) const { fenster._meldung(text, warnung); }
    void verbindungsfelder(bool frei) const { fenster._verbindungsfelder(frei); }
    bool taste_liegt() const { return fenster.taste_liegt_; }
    int piep_laut() const { return fenster.v_piep_laut_; }
};

}  // namespace tolven::dovoderu
