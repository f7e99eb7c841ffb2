#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>

// The presenter tools reason in the system's screen coordinates: origin at
// the lower left of the primary screen, y growing upwards, as the pointer
// location and screen frames are given. Qt places windows with the origin at
// the top left, y growing downwards. Every conversion between the two is
// made here and nowhere else.
class VelScreenGeometry
{
public:
    // `primaryHeight`: height of the primary screen, the axis both share.
    explicit VelScreenGeometry(int primaryHeight);
    // For the screens as they are now.
    static VelScreenGeometry current();

    // A pixel position (its lower-left corner in system terms) and back.
    QPointF toSystem(const QPoint &qtPoint) const;
    QPoint toQt(const QPointF &systemPoint) const;
    QRectF toSystem(const QRect &qtRect) const;
    QRect toQt(const QRectF &systemRect) const;

    // A rectangle in a view's own coordinates (lower-left origin) to the same
    // rectangle in the widget's (top-left origin).
    static QRectF viewRectToQt(const QRectF &viewRect, qreal viewHeight);

    // Whether a screen frame holds a pointer position (both in system
    // coordinates), decided on whole pixels as the display counts them.
    bool contains(const QRectF &frame, const QPointF &point) const;

    // The frames of all screens, in system coordinates.
    static QList<QRectF> screenFrames();
    // Screens (Qt geometries, the primary first) used instead of the real
    // ones; an empty list goes back to the real ones. For tests of layouts
    // the test display does not have.
    static void setScreensForTesting(const QList<QRect> &qtScreens);

    int primaryHeight() const { return m_primaryHeight; }

private:
    int m_primaryHeight = 0;
};

// Size steps of the spotlight and the laser dot, and the spotlight's hole.
namespace VelPresenterGeometry {
constexpr quint64 kMaxStep = 2;
// 200, 400, 600
constexpr double spotlightRadius(quint64 step) { return 200.0 * double(step + 1); }
// 15, 30, 45
constexpr double laserDotRadius(quint64 step) { return 15.0 * double(step + 1); }
// One step up or down, kept within 0…2.
constexpr quint64 steppedIndex(quint64 step, bool add)
{
    if (add)
        return step >= kMaxStep ? kMaxStep : step + 1;
    return step == 0 ? 0 : (step > kMaxStep ? kMaxStep : step - 1);
}
// The clear circle's square around the pointer `p`, in the coordinates of a
// view covering the screen frame `frame` (both in system coordinates).
QRectF highlightRect(const QPointF &p, const QRectF &frame, double radius);
} // namespace VelPresenterGeometry
