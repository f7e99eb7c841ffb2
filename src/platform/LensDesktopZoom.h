#pragma once

#include "platform/DesktopZoom.h"

#include <memory>

class MagnifierLensWindow;
class ScreencopyLens;

// Zoom where the desktop has none (a bare window manager, Xvfb, a wlroots
// compositor): the live lens of our own, 2× to 4×. On X11 a window that
// copies the X screen; on a wlroots compositor an overlay surface fed by the
// compositor's screen copy.
class LensDesktopZoom : public DesktopZoom
{
public:
    LensDesktopZoom();
    ~LensDesktopZoom() override;

    Kind kind() const override { return Kind::Lens; }
    QString name() const override { return QStringLiteral("lens"); }
    bool setEnabled(bool on) override;
    bool isEnabled() const override { return m_enabled; }
    bool step(bool zoomIn) override;

    // The lens window while one exists (for tests and measurements).
    MagnifierLensWindow *window() const { return m_window.get(); }
    ScreencopyLens *screencopyLens() const { return m_screencopy.get(); }

private:
    std::unique_ptr<MagnifierLensWindow> m_window;
    std::unique_ptr<ScreencopyLens> m_screencopy;
    bool m_triedScreencopy = false;
    int m_factor = 0;
    bool m_enabled = false;
};
