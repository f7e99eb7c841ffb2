#include "VelHudPresenter.h"

#include "platform/DesktopSession.h"
#include "platform/HudSurface.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>

#include <algorithm>

VelHudPresenter::VelHudPresenter() = default;
VelHudPresenter::~VelHudPresenter() = default;

HudSurface *VelHudPresenter::surface()
{
    if (!m_triedSurface) {
        m_triedSurface = true;
        m_surface = HudSurface::create();
        // Moved to a screen of another scale: drawn again at that one.
        if (m_surface)
            m_surface->setRescaled([this] { refresh(); });
    }
    return m_surface.get();
}

void VelHudPresenter::present(QWidget *window)
{
    if (!window)
        return;
    m_window = window;
    if (surface()) {
        draw();
        if (m_surface->isShown())
            return;
        m_surface.reset(); // the compositor refused it: a window from now on
    }
    // On GNOME, through XWayland, only an override-redirect window stays
    // above native windows, and the compositor never gives it the focus.
    if (DesktopSession::current().hud() == DesktopSession::Hud::XWaylandWindows
        && !window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
        window->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
    // Shown and raised, never activated: the focus stays where the user types.
    window->show();
    window->raise();
}

void VelHudPresenter::refresh()
{
    // A hidden HUD stays hidden whatever changes in it (a level still
    // arriving after it closed, for one).
    if (onSurface())
        draw();
}

void VelHudPresenter::draw()
{
    if (!m_surface || !m_window)
        return;
    // The surface is anchored to the screen's lower right: the window's
    // place becomes the distances of its lower right corner from there.
    const QRect placed = m_window->geometry();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect();
    // At the scale of the screen it shows on: sharp text on a 2x screen.
    const qreal scale = std::max<qreal>(m_surface->scale(), 1.0);
    QImage image(placed.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    m_window->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    m_surface->show(image, QMargins(0, 0, area.right() - placed.right(), area.bottom() - placed.bottom()));
}

void VelHudPresenter::hide()
{
    if (m_window)
        m_window->hide();
    if (m_surface)
        m_surface->hide();
}

bool VelHudPresenter::onSurface() const
{
    return m_surface && m_surface->isShown();
}

bool VelHudPresenter::isVisible() const
{
    return onSurface() || (m_window && m_window->isVisible());
}

QRect VelHudPresenter::frame() const
{
    if (!m_window)
        return QRect();
    if (onSurface()) {
        // Where the compositor put it: on the screen of the focused window.
        if (const std::optional<QRect> placed = m_surface->frame())
            return *placed;
        return m_window->geometry();
    }
    return m_window->frameGeometry();
}

bool VelHudPresenter::isActive() const
{
    return m_window && m_window->isActiveWindow();
}

qreal VelHudPresenter::bufferScale() const
{
    return onSurface() ? m_surface->bufferScale() : 1.0;
}
