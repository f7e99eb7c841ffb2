/*
 * Draws the spotlight veil and, when window shaping is on, cuts the same circle out of the
 * top-level window's mask. highlightRect uses a lower-left origin. It is converted with the
 * current height, so a resize moves the hole on screen. holeInWidget supplies the integer
 * rectangle used both for the mask and for the repaint region.
 */
#include "MaskHighlightView.h"

#include "overlays/VelScreenGeometry.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

MaskHighlightView::MaskHighlightView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("higlightView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // A fixed starting size that holds until a parent or layout resizes the view.
    setGeometry(0, 0, 832, 515);
}

QRect MaskHighlightView::holeInWidget() const
{
    // toAlignedRect rounds outward; for example, (10.5, 10.5, 20, 20) becomes QRect(10, 10, 21,
    // 21).
    return VelScreenGeometry::viewRectToQt(m_highlightRect, height()).toAlignedRect();
}

void MaskHighlightView::setHighlightRect(const QRectF &rect)
{
    const QRect before = holeInWidget();
    m_highlightRect = rect;
    const QRect after = holeInWidget();
    // A sub-pixel move that leaves the aligned hole unchanged skips both the mask and the repaint.
    if (before == after)
        return;
    updateShape();
    // Only the old and the new circle change; the rest of the veil stays.
    update(QRegion(before.adjusted(-2, -2, 2, 2)) + QRegion(after.adjusted(-2, -2, 2, 2)));
}

void MaskHighlightView::setShapesWindow(bool on)
{
    m_shapesWindow = on;
    // Turning shaping off clears the whole window mask, whoever set it.
    if (on)
        updateShape();
    else if (window())
        window()->clearMask();
}

void MaskHighlightView::updateShape()
{
    if (!m_shapesWindow || !window())
        return;
    // The mask is in window coordinates, so the view's offset inside the window is added.
    const QPoint offset = mapTo(window(), QPoint(0, 0));
    const QRegion veil(rect().translated(offset));
    // An Ellipse region is inscribed in the rectangle, matching the painted circle.
    const QRegion hole(holeInWidget().translated(offset), QRegion::Ellipse);
    window()->setMask(veil.subtracted(hole));
}

void MaskHighlightView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The height enters the coordinate flip, so the hole must be recomputed after a resize.
    updateShape();
}

void MaskHighlightView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Source mode replaces pixels instead of blending; that is what lets the transparent fill
    // erase the veil inside the circle.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Only the damaged region is repainted, such as the two circles passed to update().
    painter.setClipRegion(event->region());
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, kVeilAlpha));
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(VelScreenGeometry::viewRectToQt(m_highlightRect, height()));
    painter.fillPath(circle, Qt::transparent);
}
