/*
 * Painting helpers for palette colours: bestandteile reads the three hex pairs of a colour string,
 * _mischen and qfarbe build on it, and _rundes_rechteck draws a smoothed rounded outline with a
 * given pen and brush.
 */
#include "dovoderu/zeichnen.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace tolven::dovoderu {

namespace {

std::array<int, 3> bestandteile(std::string_view farbe) {
    if (farbe.size() < 7 || farbe[0] != '#')
        throw std::invalid_argument("keine Farbe: " + std::string(farbe));
    std::array<int, 3> rgb{};
    for (std::size_t k = 0; k < 3; ++k) {
        const char* anfang = farbe.data() + 1 + 2 * k;
        auto [ende, fehler] = std::from_chars(anfang, anfang + 2, rgb[k], 16);
        // Both digits of a pair must be consumed: "1g" stops after one digit and throws
        // invalid_argument.
        if (fehler != std::errc{} || ende != anfang + 2)
            throw std::invalid_argument("keine Farbe: " + std::string(farbe));
    }
    return rgb;
}

}  // namespace

Farbe _mischen(std::string_view a, std::string_view b, double t) {
    auto x = bestandteile(a);
    auto y = bestandteile(b);
    // Clamping keeps each component between the two inputs, so it always fits two hex digits; from
    // 00 to ff at t = 0.5, 127.5 truncates to 127, written as 7f.
    t = std::clamp(t, 0.0, 1.0);
    std::array<char, 8> text{};
    int r = static_cast<int>(x[0] + (y[0] - x[0]) * t);
    int g = static_cast<int>(x[1] + (y[1] - x[1]) * t);
    int bl = static_cast<int>(x[2] + (y[2] - x[2]) * t);
    std::snprintf(text.data(), text.size(), "#%02x%02x%02x", r, g, bl);
    return Farbe(text.data(), 7);
}

QColor qfarbe(std::string_view farbe) {
    auto rgb = bestandteile(farbe);
    return QColor(rgb[0], rgb[1], rgb[2]);
}

void _rundes_rechteck(QPainter& maler, double x1, double y1, double x2, double y2, double r,
                      const QPen& linie, const QBrush& fuellung) {
    const std::array<QPointF, 12> punkte = {
        QPointF(x1 + r, y1), QPointF(x2 - r, y1), QPointF(x2, y1),     QPointF(x2, y1 + r),
        QPointF(x2, y2 - r), QPointF(x2, y2),     QPointF(x2 - r, y2), QPointF(x1 + r, y2),
        QPointF(x1, y2),     QPointF(x1, y2 - r), QPointF(x1, y1 + r), QPointF(x1, y1),
    };
    auto mitte = [&](std::size_t i) {
        return (punkte[i % punkte.size()] + punkte[(i + 1) % punkte.size()]) / 2.0;
    };
    // The path starts at the midpoint of the last and first points, (x1 + r/2, y1), and each
    // quadTo ends at the next midpoint; with r = 10 the top right corner curves from (x2 - 5, y1)
    // to (x2, y1 + 5), while control points on an edge keep that stretch straight.
    QPainterPath pfad(mitte(punkte.size() - 1));
    for (std::size_t i = 0; i < punkte.size(); ++i) pfad.quadTo(punkte[i], mitte(i));
    pfad.closeSubpath();
    maler.setPen(linie);
    maler.setBrush(fuellung);
    maler.drawPath(pfad);
}

}  // namespace tolven::dovoderu
