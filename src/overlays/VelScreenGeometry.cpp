/*
 * Converts between Qt's top-left, y-down desktop coordinates and the system's lower-left, y-up
 * ones by flipping y across the primary screen's height. current() takes that height from the
 * first rect that qtScreens returns, and the other members work only on the stored height.
 */
#include "VelScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
QList<QRect> &testScreens()
{
    static QList<QRect> screens;
    return screens;
}

// Test screens, when set, replace the real list entirely; otherwise the primary comes first, so
// current() takes its height.
QList<QRect> qtScreens()
{
    if (!testScreens().isEmpty())
        return testScreens();
    QList<QRect> screens;
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        screens << primary->geometry();
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            screens << screen->geometry();
    }
    return screens;
}
} // namespace

VelScreenGeometry::VelScreenGeometry(int primaryHeight)
    : m_primaryHeight(primaryHeight)
{
}

VelScreenGeometry VelScreenGeometry::current()
{
    const QList<QRect> screens = qtScreens();
    // With no screens at all the height is 0, and the y conversions then just negate.
    return VelScreenGeometry(screens.isEmpty() ? 0 : screens.first().height());
}

void VelScreenGeometry::setScreensForTesting(const QList<QRect> &screens)
{
    testScreens() = screens;
}

bool VelScreenGeometry::contains(const QRectF &frame, const QPointF &point) const
{
    // A pixel's system position is its lower-left corner, so the top row of a
    // screen sits on the frame's upper edge; in Qt's terms it is plainly inside.
    return toQt(frame).contains(toQt(point));
}

QPointF VelScreenGeometry::toSystem(const QPoint &qtPoint) const
{
    // With a height of 1080, Qt (100, 0) becomes system (100, 1080).
    return QPointF(qtPoint.x(), m_primaryHeight - qtPoint.y());
}

QPoint VelScreenGeometry::toQt(const QPointF &systemPoint) const
{
    return QPoint(qRound(systemPoint.x()), qRound(m_primaryHeight - systemPoint.y()));
}

QRectF VelScreenGeometry::toSystem(const QRect &qtRect) const
{
    // The system y is the rectangle's bottom edge: Qt (10, 20, 100, 50) with a height of 1080
    // gives y = 1080 − 70 = 1010.
    return QRectF(qtRect.x(), m_primaryHeight - (qtRect.y() + qtRect.height()), qtRect.width(), qtRect.height());
}

QRect VelScreenGeometry::toQt(const QRectF &systemRect) const
{
    return QRect(qRound(systemRect.x()), qRound(m_primaryHeight - (systemRect.y() + systemRect.height())),
                 qRound(systemRect.width()), qRound(systemRect.height()));
}

QRectF VelScreenGeometry::viewRectToQt(const QRectF &viewRect, qreal viewHeight)
{
    // The same flip as toQt for rectangles, but against the view's own height rather than the
    // primary screen's.
    return QRectF(viewRect.x(), viewHeight - (viewRect.y() + viewRect.height()), viewRect.width(), viewRect.height());
}

QList<QRectF> VelScreenGeometry::screenFrames()
{
    const VelScreenGeometry geometry = current();
    QList<QRectF> frames;
    for (const QRect &screen : qtScreens())
        frames << geometry.toSystem(screen);
    return frames;
}

QRectF VelPresenterGeometry::highlightRect(const QPointF &p, const QRectF &frame, double radius)
{
    // Subtracting the frame's origin moves p into the view's coordinates, and the square of side 2
    // × radius is centred there.
    return QRectF(p.x() - frame.x() - radius, p.y() - frame.y() - radius, 2 * radius, 2 * radius);
}
