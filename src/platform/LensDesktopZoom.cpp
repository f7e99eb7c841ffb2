#include "LensDesktopZoom.h"

#include "platform/DesktopSession.h"
#include "platform/MagnifierLensWindow.h"
#include "platform/PresenterBackends.h"
#include "platform/linux/ScreencopyLens.h"

#include <algorithm>

LensDesktopZoom::LensDesktopZoom() = default;

LensDesktopZoom::~LensDesktopZoom() = default;

bool LensDesktopZoom::setEnabled(bool on)
{
    if (PresenterBackends::lens(DesktopSession::current()) == PresenterBackends::Lens::ScreenCopy) {
        if (!m_triedScreencopy) {
            m_triedScreencopy = true;
            m_screencopy = ScreencopyLens::create();
        }
        if (!m_screencopy)
            return false;
        if (on) {
            m_factor = MagnifierLensWindow::kMinFactor;
            if (!m_screencopy->start(m_factor))
                return false;
        } else {
            m_screencopy->stop();
        }
        m_enabled = on;
        return true;
    }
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
    if (!m_enabled)
        return false;
    if (m_screencopy) {
        m_factor = std::clamp(m_factor + (zoomIn ? 1 : -1), int(MagnifierLensWindow::kMinFactor),
            int(MagnifierLensWindow::kMaxFactor));
        m_screencopy->setFactor(m_factor);
        return true;
    }
    if (!m_window)
        return false;
    m_window->setFactor(m_window->factor() + (zoomIn ? 1 : -1));
    return true;
}
