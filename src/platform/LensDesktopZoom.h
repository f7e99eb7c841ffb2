#pragma once

#include "platform/DesktopZoom.h"

#include <memory>

class MagnifierLensWindow;

// Zoom where the desktop has none (a bare window manager, Xvfb): the live
// lens window of our own, 2× to 4×.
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

private:
    std::unique_ptr<MagnifierLensWindow> m_window;
    bool m_enabled = false;
};
