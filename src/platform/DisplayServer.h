#pragma once

#include <QString>

// Facts about the display session that decide how overlays can be drawn.
class DisplayServer
{
public:
    // The app talks to a Wayland compositor directly (not through XWayland):
    // windows cannot place themselves or follow the pointer there.
    static bool isNativeWayland();
    // The session is Wayland but the app runs through XWayland.
    static bool isXWayland();
    // A compositing manager runs, so translucent windows blend with what is
    // under them. Without one, alpha shows as black and overlays use shapes.
    static bool compositingActive();
    // The desktop named by the session (XDG_CURRENT_DESKTOP), upper case,
    // e.g. "GNOME", "KDE", "X-CINNAMON"; empty for a bare window manager.
    static QString currentDesktop();
};
