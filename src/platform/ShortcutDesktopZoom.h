#pragma once

#include "platform/DesktopZoom.h"
#include "platform/KeyEventPoster.h"

#include <memory>

// The last resort: the desktop's zoom toggle shortcut (Super+Alt+8) and its
// zoom in and out shortcuts (Super+Alt+= / −), as synthesized keystrokes.
// Whether the desktop really switched cannot be seen; "on" means the toggle
// was delivered.
class ShortcutDesktopZoom : public DesktopZoom
{
public:
    explicit ShortcutDesktopZoom(std::unique_ptr<KeyEventPoster> poster = nullptr);
    ~ShortcutDesktopZoom() override;

    Kind kind() const override { return Kind::ShortcutToggle; }
    QString name() const override { return QStringLiteral("Super+Alt+8"); }
    bool setEnabled(bool on) override;
    bool isEnabled() const override { return m_enabled; }
    bool step(bool zoomIn) override;

private:
    bool press(uint16_t keyCode);

    std::unique_ptr<KeyEventPoster> m_poster;
    bool m_enabled = false;
};
