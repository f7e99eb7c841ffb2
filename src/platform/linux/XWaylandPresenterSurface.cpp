#include "XWaylandPresenterSurface.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

class XWaylandPresenterSurface::Window : public QRasterWindow
{
public:
    explicit Window(XWaylandPresenterSurface *owner)
        : m_owner(owner)
    {
        // Override-redirect (outside the window manager's stacking, so above
        // full-screen windows), never focused, with an alpha channel.
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
            | Qt::X11BypassWindowManagerHint);
        QSurfaceFormat format = this->format();
        format.setAlphaBufferSize(8);
        setFormat(format);
        setTitle(QStringLiteral("Travik Vazade presenter overlay"));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setClipRegion(event->region());
        if (m_owner->m_paint)
            m_owner->m_paint(painter, event->region());
        ++m_owner->m_framesDrawn;
    }
    bool event(QEvent *event) override
    {
        // Where the pointer is as the window appears under it.
        if (event->type() == QEvent::Enter)
            m_owner->pointerAt(static_cast<QEnterEvent *>(event)->position().toPoint());
        return QRasterWindow::event(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override { m_owner->pointerAt(event->position().toPoint()); }
    // A click or a scroll during the hold ends here: the window below never
    // sees it (the price of seeing the pointer at all).
    void mousePressEvent(QMouseEvent *event) override { m_owner->pointerAt(event->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent *) override { }
    void wheelEvent(QWheelEvent *) override { }

private:
    XWaylandPresenterSurface *m_owner;
};

XWaylandPresenterSurface::XWaylandPresenterSurface() = default;

XWaylandPresenterSurface::~XWaylandPresenterSurface()
{
    hide();
}

bool XWaylandPresenterSurface::show(Layer, Paint paint, Moved moved)
{
    hide();
    m_paint = std::move(paint);
    m_moved = std::move(moved);
    m_pointerAt.reset();
    // The screen the X pointer was last seen on: the only one XWayland knows of.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    // Made anew at every show: the compositor tells a window mapped under the
    // pointer where the pointer is.
    m_window = std::make_unique<Window>(this);
    m_window->setScreen(screen);
    m_window->setGeometry(screen->geometry());
    m_window->show();
    m_window->raise();
    return true;
}

void XWaylandPresenterSurface::pointerAt(const QPoint &position)
{
    if (m_pointerAt == position)
        return;
    m_pointerAt = position;
    if (m_moved)
        m_moved(position);
}

void XWaylandPresenterSurface::update(const QRegion &changed)
{
    if (m_window && m_window->isVisible())
        m_window->update(changed);
}

void XWaylandPresenterSurface::hide()
{
    if (!m_window)
        return;
    m_window->hide();
    m_window.reset();
}

bool XWaylandPresenterSurface::isShown() const
{
    return m_window && m_window->isVisible();
}

QSize XWaylandPresenterSurface::size() const
{
    return m_window ? m_window->size() : QSize();
}
