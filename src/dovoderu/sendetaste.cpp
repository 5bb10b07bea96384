/*
 * Paints the push-to-talk button. configure keeps a text and one of three states: "disabled",
 * "senden" or "normal". Each change asks Qt for a repaint. paintEvent then draws a vertical
 * gradient, a rounded border and one or two centred text lines in that state's palette colours.
 */
#include "dovoderu/sendetaste.hpp"

#include <algorithm>

#include <QApplication>
#include <QPainter>

#include "dovoderu/thema.hpp"
#include "dovoderu/zeichnen.hpp"
#include "dovoderu/zugang.hpp"

namespace tolven::dovoderu {

namespace {

struct Tastenfarben {
    Farbe oben;
    Farbe unten;
    Farbe schrift;
};

// Any state other than the two named here gets the normal colours. For "disabled" only the first
// seven characters of the aus_oben entry are used.
Tastenfarben farben_fuer(const std::string& zustand) {
    if (zustand == "disabled")
        return {farbe("aus_oben").substr(0, 7), farbe("aus_unten"), farbe("aus_schrift")};
    if (zustand == "senden") return {farbe("send_oben"), farbe("send_unten"), "#ffffff"};
    return {farbe("taste_oben"), farbe("taste_unten"), "#ffffff"};
}

// Starts from the application font, so the face chosen at start carries over and only size and
// weight change.
QFont schrift(int punkte, bool fett) {
    QFont f = QApplication::font();
    f.setPointSize(punkte);
    f.setBold(fett);
    return f;
}

}  // namespace

Sendetaste::Sendetaste(QWidget* eltern) : QWidget(eltern) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(HOEHE);
    // Every pixel is painted, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize Sendetaste::sizeHint() const { return {200, HOEHE}; }

void Sendetaste::configure(const Optionen& optionen) {
    const std::string vorher = zustand_;
    if (optionen.text) text_ = *optionen.text;
    if (optionen.state) zustand_ = *optionen.state;
    // bg is ignored while disabled. Otherwise it picks "senden" when it equals SENDEN and "normal"
    // for any other value. It is applied after state, so with both given, bg decides between the
    // two enabled states.
    if (optionen.bg && zustand_ != "disabled")
        zustand_ = *optionen.bg == SENDEN ? "senden" : "normal";
    // Collapses any unknown state string to "normal", so zustand_ only ever holds one of the three
    // values farben_fuer knows.
    if (zustand_ != "disabled" && zustand_ != "senden") zustand_ = "normal";
    // Assistive technology hears of a change only when the state really changed, not on every
    // configure call.
    if (zustand_ != vorher) {
        QAccessible::State geaendert;
        geaendert.pressed = geaendert.checked = geaendert.disabled = true;
        zustand_melden(this, geaendert);
    }
    _malen();
}

void Sendetaste::_malen() { update(); }

void Sendetaste::resizeEvent(QResizeEvent*) { _malen(); }

void Sendetaste::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    const int b = width();
    const int h = height();
    maler.fillRect(rect(), qfarbe(farbe("grund")));
    // Below 10 pixels wide only the background is drawn, since the inset gradient and border would
    // have no room.
    if (b < 10) return;

    const Tastenfarben f = farben_fuer(zustand_);
    const int zeilen = h - 8;
    for (int i = 0; i < zeilen; ++i) {
        // The last row, i = h - 9, gets share 1 and so the exact bottom colour. For h = 96 that is
        // rows 0 to 87, shares 0/87 to 87/87. The max guards against dividing by zero when h is 9
        // or less.
        double anteil = static_cast<double>(i) / std::max(1, h - 9);
        maler.fillRect(4, 4 + i, b - 8, 1, qfarbe(_mischen(f.oben, f.unten, anteil)));
    }

    maler.setRenderHint(QPainter::Antialiasing);
    _rundes_rechteck(maler, 4, 4, b - 4, h - 4, 16, QPen(qfarbe(f.unten), 2), Qt::NoBrush);

    const QStringList zeilen_text = text_.split('\n');
    maler.setPen(qfarbe(f.schrift));
    auto zentriert = [&](const QString& zeile, double y) {
        // The rectangle spans y - h to y + h, so its vertical centre, where AlignCenter puts the
        // text, is y itself.
        maler.drawText(QRectF(0, y - h, b, 2.0 * h), Qt::AlignCenter, zeile);
    };
    // With HOEHE 96, the two lines centre at 38 and 66. Lines past the second are not drawn.
    if (zeilen_text.size() >= 2) {
        maler.setFont(schrift(20, true));
        zentriert(zeilen_text[0], h / 2.0 - 10);
        maler.setFont(schrift(10, false));
        zentriert(zeilen_text[1], h / 2.0 + 18);
    } else if (!zeilen_text[0].isEmpty()) {
        maler.setFont(schrift(20, true));
        zentriert(zeilen_text[0], h / 2.0);
    }
}

}  // namespace tolven::dovoderu
