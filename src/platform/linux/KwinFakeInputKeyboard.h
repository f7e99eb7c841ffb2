#pragma once

#include "platform/linux/WaylandKeyboard.h"

#include <memory>

class WaylandClient;

// The paste key on KWin, which has no virtual keyboard protocol: its fake
// input device, bound once for the app's life and authenticated once. KWin
// offers it only to a program whose installed desktop entry names it in
// X-KDE-Wayland-Interfaces (matched by the absolute path in its Exec line).
// KWin runs the keys through its own keymap, so the modifiers need no state
// of their own here.
class KwinFakeInputKeyboard : public WaylandKeyboard
{
public:
    static std::unique_ptr<KwinFakeInputKeyboard> create(WaylandClient *client);

    bool key(uint32_t code, bool down) override;
    bool flush() override;

private:
    explicit KwinFakeInputKeyboard(WaylandClient *client);

    WaylandClient *m_client;
};
