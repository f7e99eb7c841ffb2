/*
 * Types key chords into the X server through XTest. The display is opened lazily by the first call
 * that needs it. keySymFor maps the app's own key codes to keysyms, and modifierKeySymsFor maps
 * only a fixed set of exact modifier combinations. post() turns both into the server's keycodes
 * and sends the presses and releases in the order KeyChord gives.
 */
#include "XTestKeyEventPoster.h"

#include "platform/KeyChord.h"
#include "util/VelLog.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

XTestKeyEventPoster::XTestKeyEventPoster() = default;

XTestKeyEventPoster::~XTestKeyEventPoster()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool XTestKeyEventPoster::openDisplay()
{
    // The open is tried once; after a failure every later call returns false without retrying or
    // logging again.
    if (m_triedOpen)
        return m_display && m_hasXTest;
    m_triedOpen = true;
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        velLog(QStringLiteral("键盘模拟不可用：无法连接 X 显示（在 Wayland 会话中请改用 X11 会话）"));
        return false;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_hasXTest = XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor);
    if (!m_hasXTest)
        velLog(QStringLiteral("键盘模拟不可用：X 服务器没有 XTest 扩展"));
    return m_hasXTest;
}

bool XTestKeyEventPoster::isTrusted()
{
    return openDisplay();
}

unsigned long XTestKeyEventPoster::keySymFor(uint16_t keyCode)
{
    switch (keyCode) {
    case kKeyV:
        return XK_v;
    case kKeyEqual:
        return XK_equal;
    case kKeyMinus:
        return XK_minus;
    case kKey8:
        return XK_8;
    case kKeyInsert:
        return XK_Insert;
    default:
        return NoSymbol;
    }
}

std::vector<unsigned long> XTestKeyEventPoster::modifierKeySymsFor(uint64_t modifierFlags, bool *ok)
{
    *ok = true;
    if (modifierFlags == 0)
        return {};
    if (modifierFlags == kCommandFlag)
        return {XK_Control_L};
    if (modifierFlags == kShiftFlag)
        return {XK_Shift_L};
    if (modifierFlags == (kCommandFlag | kShiftFlag))
        return {XK_Control_L, XK_Shift_L};
    if (modifierFlags == (kCommandFlag | kOptionFlag))
        return {XK_Super_L, XK_Alt_L};
    *ok = false;
    return {};
}

bool XTestKeyEventPoster::post(uint16_t keyCode, uint64_t modifierFlags, bool keyDown)
{
    if (!openDisplay())
        return false;
    bool modifiersOk = false;
    const std::vector<unsigned long> modifiers = modifierKeySymsFor(modifierFlags, &modifiersOk);
    const unsigned long keySym = keySymFor(keyCode);
    if (!modifiersOk || keySym == NoSymbol)
        return false;
    const KeyCode key = XKeysymToKeycode(m_display, keySym);
    // Keycode 0 means the current keymap has no key for this keysym.
    if (key == 0)
        return false;

    std::vector<KeyCode> modifierKeys;
    for (unsigned long modifier : modifiers)
        modifierKeys.push_back(XKeysymToKeycode(m_display, modifier));
    for (const auto &[code, down] :
        KeyChord::events(modifierKeys, key, keyDown ? KeyChord::Stroke::Press : KeyChord::Stroke::Release))
        XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
    // The fake events are buffered by Xlib; flushing sends them now without waiting for a reply.
    XFlush(m_display);
    return true;
}
