#pragma once

#include "platform/KeyEventPoster.h"

#include <vector>

class WaylandClient;

// Keystrokes in a Wayland session, typed on the app's one virtual keyboard
// (XTest would reach XWayland's windows at most, never a native one or the
// compositor's own shortcuts). Where the compositor has no virtual keyboard
// nothing can be posted, and the poster says so by not being trusted.
class WaylandKeyEventPoster : public KeyEventPoster
{
public:
    explicit WaylandKeyEventPoster(WaylandClient *client);
    bool isTrusted() override;
    bool post(uint16_t keyCode, uint64_t modifierFlags, bool keyDown) override;

    // Linux input key codes for the app's key code and modifier flags (the
    // same table as on X11); false when either has no meaning here.
    static bool keysFor(
        uint16_t keyCode, uint64_t modifierFlags, uint32_t *key, std::vector<uint32_t> *modifiers);

private:
    WaylandClient *m_client;
};
