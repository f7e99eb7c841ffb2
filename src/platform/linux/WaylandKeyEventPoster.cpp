#include "WaylandKeyEventPoster.h"

#include "platform/linux/WaylandClient.h"

namespace {
// Linux input key codes (linux/input-event-codes.h).
constexpr uint32_t kEvdevEqual = 13;
constexpr uint32_t kEvdevMinus = 12;
constexpr uint32_t kEvdev8 = 9;
} // namespace

WaylandKeyEventPoster::WaylandKeyEventPoster(WaylandClient *client)
    : m_client(client)
{
}

bool WaylandKeyEventPoster::isTrusted()
{
    return m_client && m_client->virtualKeyboard();
}

bool WaylandKeyEventPoster::keysFor(
    uint16_t keyCode, uint64_t modifierFlags, uint32_t *key, std::vector<uint32_t> *modifiers)
{
    switch (keyCode) {
    case kKeyV:
        *key = WaylandKeyboard::kV;
        break;
    case kKeyEqual:
        *key = kEvdevEqual;
        break;
    case kKeyMinus:
        *key = kEvdevMinus;
        break;
    case kKey8:
        *key = kEvdev8;
        break;
    default:
        return false;
    }
    if (modifierFlags == 0)
        *modifiers = {};
    else if (modifierFlags == kCommandFlag)
        *modifiers = {WaylandKeyboard::kLeftCtrl};
    else if (modifierFlags == (kCommandFlag | kShiftFlag))
        *modifiers = {WaylandKeyboard::kLeftCtrl, WaylandKeyboard::kLeftShift};
    else if (modifierFlags == (kCommandFlag | kOptionFlag))
        *modifiers = {WaylandKeyboard::kLeftMeta, WaylandKeyboard::kLeftAlt};
    else
        return false;
    return true;
}

bool WaylandKeyEventPoster::post(uint16_t keyCode, uint64_t modifierFlags, bool keyDown)
{
    WaylandKeyboard *keyboard = m_client ? m_client->virtualKeyboard() : nullptr;
    uint32_t key = 0;
    std::vector<uint32_t> modifiers;
    if (!keyboard || !keysFor(keyCode, modifierFlags, &key, &modifiers))
        return false;
    const bool ok
        = keyboard->chord(modifiers, key, keyDown ? KeyChord::Stroke::Press : KeyChord::Stroke::Release);
    return m_client->flush() && ok;
}
