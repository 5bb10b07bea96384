#pragma once

#include <string_view>

#include <QColor>

#include "dovoderu/thema.hpp"

class QPainter;
class QPen;
class QBrush;

namespace tolven::dovoderu {

// Mixes two "#rrggbb" colours: x + (y - x) * t per component, truncated. Characters after
// the seventh are not read, so "#16203380" mixes as "#162033".
Farbe _mischen(std::string_view a, std::string_view b, double t);

// A palette colour for QPainter; only the first seven characters count.
QColor qfarbe(std::string_view farbe);

// The closed twelve-point polygon of a rounded rectangle, smoothed the way a canvas smooths
// a polygon: every point is the control point of a quadratic curve between the midpoints of
// its two edges, so each corner rounds off between two points at distance r.
void _rundes_rechteck(QPainter& maler, double x1, double y1, double x2, double y2, double r,
                      const QPen& linie, const QBrush& fuellung);

}  // namespace tolven::dovoderu
