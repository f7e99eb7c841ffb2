#include "platform/DisplayServer.h"

#include "platform/DesktopSession.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
// Opened once and kept: the compositing question is asked at every show of an
// overlay, and a display connection is far dearer than the one round trip.
Display *sharedDisplay()
{
    static Display *display = XOpenDisplay(nullptr);
    return display;
}
} // namespace

bool DisplayServer::isNativeWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool DisplayServer::isXWayland()
{
    return !isNativeWayland() && DesktopSession::isWaylandSession();
}

bool DisplayServer::compositingActive()
{
    if (isNativeWayland())
        return true; // a Wayland session is always composited
    Display *display = sharedDisplay();
    if (!display)
        return false;
    // A compositing manager owns the _NET_WM_CM_S<screen> selection (EWMH).
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom atom = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, atom) != None;
}

QString DisplayServer::currentDesktop()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper();
}
