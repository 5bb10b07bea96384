/*
 * Draws a fixed-size horizontal level meter as a row of segments. segmente_fuer turns the width
 * and a value on a 0..100 scale into a segment count, pitch and number lit; paintEvent fills the
 * background, then colours each segment by its index. configure stores a new value and asks for a
 * repaint.
 */
#include "dovoderu/pegel.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "dovoderu/thema.hpp"
#include "dovoderu/zeichnen.hpp"

namespace tolven::dovoderu {

Segmente segmente_fuer(int breite, double wert) {
    // At least 8 segments, else one per 9 px: width 120 gives 13 at a pitch of (120-4)/13 ≈ 8.92,
    // and value 50 lights lrint(6.5) = 6.
    const int n = std::max(8, breite / 9);
    // Beyond the ends every value lights all or nothing; clamping keeps lrint in range.
    double anteil = std::isnan(wert) ? 0.0 : std::clamp(wert / 100.0 * n, 0.0, double(n));
    // lrint rounds in the default mode, to nearest with an exact half to even.
    return {n, (breite - 4) / static_cast<double>(n), std::lrint(anteil)};
}

Pegel::Pegel(QWidget* eltern, int laenge) : QWidget(eltern), laenge_(laenge) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // paintEvent fills the whole rectangle first, so no background is needed beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(laenge, HOEHE);
}

QSize Pegel::sizeHint() const { return {laenge_, HOEHE}; }

void Pegel::configure(const Optionen& optionen) {
    if (optionen.value) {
        wert_ = *optionen.value;
        _malen();
    }
}

void Pegel::_malen() { update(); }

void Pegel::resizeEvent(QResizeEvent*) { _malen(); }

void Pegel::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    const int b = width();
    const int h = height();
    maler.fillRect(rect(), qfarbe(farbe("grund")));
    if (b < 10) return;

    const Segmente s = segmente_fuer(b, wert_);
    for (int i = 0; i < s.anzahl; ++i) {
        const char* schluessel = "pegel_leer";
        if (i < s.leuchtend) {
            // With 13 segments, lit index 12 is full and 10 to 11 warn.
            if (i > 0.85 * s.anzahl)
                schluessel = "pegel_voll";
            else if (i > 0.7 * s.anzahl)
                schluessel = "pegel_warn";
            else
                schluessel = "pegel_gut";
        }
        const double x = 2 + i * s.abstand;
        // Two pixels less than the pitch leave a gap between segments.
        maler.fillRect(QRectF(x, 2, s.abstand - 2, h - 4), qfarbe(farbe(schluessel)));
    }
}

}  // namespace tolven::dovoderu
