#pragma once

#include <QWidget>

// How every presenter overlay window is made: frameless, above everything
// (also above full-screen slides, hence outside the window manager's
// stacking), never focused or activated, transparent for input so clicks
// reach the slide, and translucent where a compositor blends it.
namespace VelOverlayWindow {
inline void prepare(QWidget *window, const QString &title)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_NoSystemBackground);
    window->setFocusPolicy(Qt::NoFocus);
    window->setWindowTitle(title);
}
} // namespace VelOverlayWindow
