#include "LensDesktopZoom.h"

#include "platform/MagnifierLensWindow.h"

LensDesktopZoom::LensDesktopZoom() = default;

LensDesktopZoom::~LensDesktopZoom() = default;

bool LensDesktopZoom::setEnabled(bool on)
{
    if (on) {
        if (!m_window)
            m_window = std::make_unique<MagnifierLensWindow>();
        m_window->setFactor(MagnifierLensWindow::kMinFactor);
        m_window->start();
    } else if (m_window) {
        m_window->stop();
    }
    m_enabled = on;
    return true;
}

bool LensDesktopZoom::step(bool zoomIn)
{
    if (!m_enabled || !m_window)
        return false;
    m_window->setFactor(m_window->factor() + (zoomIn ? 1 : -1));
    return true;
}
