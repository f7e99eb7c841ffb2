// What the presenter tests look for in a screenshot of the desktop.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRgb>

#include <cstdlib>

namespace presenter_pixels {

const QColor kWhite(255, 255, 255);
const QColor kVeiled(38, 38, 38); // black at 85 % over white
const QColor kDefaultDot(255, 59, 48);
// The compositor draws its cursor into the screenshots, down and to the
// right of the pointer's tip: pixels are read just above and left of it.
const QPoint kBesideCursor(-6, -6);

inline bool near(QRgb a, const QColor &b, int tolerance = 8)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace presenter_pixels
