/*
 * Zooms the desktop by posting keystrokes through a KeyEventPoster: press() sends a key down and
 * then up with the Option and Command flags, and setEnabled() flips the remembered toggle state
 * only once the toggle key was delivered.
 */
#include "ShortcutDesktopZoom.h"

#include "platform/KeyEventPoster.h"
#include "util/VelLog.h"

// A null poster falls back to the session's own poster.
ShortcutDesktopZoom::ShortcutDesktopZoom(std::unique_ptr<KeyEventPoster> poster)
    : m_poster(poster ? std::move(poster) : KeyEventPoster::create())
{
}

ShortcutDesktopZoom::~ShortcutDesktopZoom() = default;

bool ShortcutDesktopZoom::press(uint16_t keyCode)
{
    constexpr uint64_t flags = KeyEventPoster::kOptionFlag | KeyEventPoster::kCommandFlag;
    if (!m_poster->isTrusted() || !m_poster->post(keyCode, flags, true)) {
        velLog(QStringLiteral("放大镜：无法发送缩放快捷键（需要带 XTest 扩展的 X11 会话）"));
        return false;
    }
    // Only the key-down result decides success.
    m_poster->post(keyCode, flags, false);
    return true;
}

bool ShortcutDesktopZoom::setEnabled(bool on)
{
    // A toggle: pressing it while already in the wanted state would undo it.
    if (on == m_enabled)
        return true;
    if (!press(KeyEventPoster::kKey8))
        return false;
    // Recorded only after delivery, so a failed press leaves the state as it was.
    m_enabled = on;
    return true;
}

bool ShortcutDesktopZoom::step(bool zoomIn)
{
    return press(zoomIn ? KeyEventPoster::kKeyEqual : KeyEventPoster::kKeyMinus);
}
