#pragma once

#include <QPointer>
#include <QRect>

#include <memory>

class HudSurface;
class QWidget;

// Puts one HUD window on screen without ever taking the focus: the window
// itself (a tool window shown and raised, never activated), or, where the
// session has a HUD surface (a layer-shell overlay on Wayland), the window's
// picture on that surface at the place the window's geometry gives. The
// window is then never shown itself, so it cannot repaint the surface: its
// owner calls refresh() whenever the window's content or size changes.
class VelHudPresenter
{
public:
    VelHudPresenter();
    ~VelHudPresenter();
    VelHudPresenter(const VelHudPresenter &) = delete;
    VelHudPresenter &operator=(const VelHudPresenter &) = delete;

    // Shows the window at its geometry; main thread only, like the rest.
    void present(QWidget *window);
    // Draws the window again on the surface while it is shown there;
    // nothing when it is shown as a window or hidden.
    void refresh();
    void hide();

    bool isVisible() const;
    // Whether the HUD is the surface's picture rather than a window.
    bool onSurface() const;
    // Where the user sees the HUD, in screen coordinates.
    QRect frame() const;
    bool isActive() const;
    // The scale the surface's pixels were given (1 for a window).
    qreal bufferScale() const;

private:
    HudSurface *surface();
    void draw();

    QPointer<QWidget> m_window;
    std::unique_ptr<HudSurface> m_surface;
    bool m_triedSurface = false;
};
