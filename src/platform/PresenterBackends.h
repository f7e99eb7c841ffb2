#pragma once

#include "platform/DesktopSession.h"
#include "platform/DesktopZoom.h"

#include <QString>

// How the presenter tools reach the screen in a session, decided from what
// the session offers: the overlays (spotlight, laser dot) as X11 windows, as
// layer-shell surfaces of the app's own Wayland connection or as full-screen
// XWayland windows (GNOME, which has no layer shell), the lens fed
// by the X screen or by the compositor's screen copy. Where a tool cannot
// work, the words that tell the user what would make it work.
class PresenterBackends
{
public:
    enum class Overlay {
        X11Windows, // override-redirect windows following the X pointer (X11)
        LayerShell, // full-output layer surfaces that see the pointer while shown
        XWaylandWindows, // full-screen override-redirect XWayland windows that take the pointer while shown
        Unavailable, // a native Wayland client on a compositor without a layer shell
    };
    // How a layer-shell overlay learns where the pointer is.
    enum class Pointer {
        OverlayInput, // the overlay takes the pointer input of the output while shown
        KwinScript, // KWin reports it through a script; the overlay takes no input
    };
    enum class Lens {
        X11Screen, // copied from the X screen, when XDamage says it changed
        ScreenCopy, // the compositor's screen copy (wlroots), when it reports damage
        Unavailable,
    };

    static Overlay overlay(const DesktopSession &session);
    // Whether the overlays are drawn on a PresenterSurface (layer shell or
    // XWayland windows) rather than as X11 windows following the X pointer.
    static bool drawsOnSurface(const DesktopSession &session);
    static Pointer pointer(const DesktopSession &session);
    static Lens lens(const DesktopSession &session);
    // Whether the magnifier can work with this zoom in this session.
    static bool zoomWorks(const DesktopSession &session, DesktopZoom::Kind kind);

    // For --device-scan: one line per tool.
    static QString spotlightText(const DesktopSession &session);
    static QString laserDotText(const DesktopSession &session);
    static QString zoomText(const DesktopSession &session, DesktopZoom::Kind kind, const QString &name);

    // Localization keys of the notice that refuses a tool: why, and what
    // would make it work.
    static QString overlayRefusalKey(const DesktopSession &session);
    static QString zoomRefusalKey(const DesktopSession &session, DesktopZoom::Kind kind);
};
