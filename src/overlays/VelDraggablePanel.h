#pragma once

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

// A frameless tool window above everything that never takes the keyboard
// focus, painted as a rounded panel, that the user may move by dragging its
// background. Where it was dropped is handed to the owner, which keeps it.
class VelDraggablePanel : public QWidget
{
public:
    explicit VelDraggablePanel(const QString &objectName)
    {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(objectName);
        setWindowTitle(QStringLiteral("Travik Vazade"));
    }

    void setPanelColor(const QColor &color, qreal radius)
    {
        m_color = color;
        m_radius = radius;
        update();
    }
    // Called with the window's frame when a drag ends.
    std::function<void(const QRect &frame)> moved;

protected:
    void showEvent(QShowEvent *) override
    {
        // Without a compositor translucent corners are drawn black; Qt cannot
        // tell whether one runs, so rounded corners are always cut.
        if (m_radius > 0) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
            setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        if (m_radius > 0)
            painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
        else
            painter.drawRect(rect());
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_grab = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_grab && (event->buttons() & Qt::LeftButton))
            move(event->globalPosition().toPoint() - *m_grab);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !m_grab)
            return;
        m_grab.reset();
        if (moved)
            moved(geometry());
    }

private:
    QColor m_color = Qt::white;
    qreal m_radius = 10;
    std::optional<QPoint> m_grab;
};

namespace VelPanelFrame {
// A frame kept under a settings key as "x y width height"; nullopt when none
// (or a damaged one) is kept.
std::optional<QRect> load(const QString &key);
void save(const QString &key, const QRect &frame);
} // namespace VelPanelFrame
