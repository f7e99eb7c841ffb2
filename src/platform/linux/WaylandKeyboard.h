#pragma once

#include "platform/KeyChord.h"

#include <cstdint>
#include <vector>

// The one keyboard device through which the app types on a Wayland
// compositor (the paste key, the zoom shortcuts): the virtual keyboard
// protocol on wlroots, KWin's fake input on KDE. Keys are Linux input key
// codes.
class WaylandKeyboard
{
public:
    static constexpr uint32_t kLeftCtrl = 29;
    static constexpr uint32_t kLeftShift = 42;
    static constexpr uint32_t kLeftAlt = 56;
    static constexpr uint32_t kLeftMeta = 125;
    static constexpr uint32_t kV = 47;
    static constexpr uint32_t kInsert = 110;

    virtual ~WaylandKeyboard() = default;

    // Presses (or releases) one key; modifier keys also change the modifier
    // state the focused window sees.
    virtual bool key(uint32_t code, bool down) = 0;
    // Sends what is queued; false once the connection is broken.
    virtual bool flush() = 0;

    // Presses (or releases, or both) a key with its modifiers; sends nothing
    // yet. Every event is tried even after one fails, so nothing stays down.
    bool chord(const std::vector<uint32_t> &modifiers, uint32_t code, KeyChord::Stroke stroke)
    {
        bool ok = true;
        for (const auto &[event, down] : KeyChord::events(modifiers, code, stroke))
            ok = key(event, down) && ok;
        return ok;
    }

    // Presses the modifiers, types the key, releases all: one shortcut.
    bool shortcut(const std::vector<uint32_t> &modifiers, uint32_t code)
    {
        const bool ok = chord(modifiers, code, KeyChord::Stroke::Tap);
        return flush() && ok;
    }
};
