#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What kind of desktop session the app runs in, decided once at start-up:
// X11, or Wayland (the app's own windows native or through XWayland), which
// compositor serves it, and from that the backends the paste and the HUDs
// use. On Wayland the compositor is known by the globals it offers to the
// app's own connection, named by XDG_CURRENT_DESKTOP where it says more.
class DesktopSession
{
public:
    enum class Kind { None, X11, Wayland };
    // How recognized text gets into the focused window.
    enum class Paste {
        XTest, // X11: clipboard, then the paste keystroke through XTest
        DataControlKeyboard, // Wayland: data-control clipboard, virtual keyboard keystroke
        DataControlFakeInput, // KWin: data-control clipboard, fake input keystroke
        XWaylandPortal, // GNOME: XWayland's clipboard, the portal's remote-desktop keystroke
        ClipboardOnly, // the clipboard only: the user presses the paste key
    };
    // How the HUDs are put above other windows without taking the focus.
    enum class Hud {
        X11Windows, // override-redirect tool windows (X11 and XWayland)
        LayerShell, // layer-shell overlay surfaces of the app's own connection
        PlainWindows, // ordinary windows: the compositor places them
        XWaylandWindows, // override-redirect windows through XWayland (GNOME)
    };

    Kind kind = Kind::None;
    // A Wayland session whose app windows go through XWayland.
    bool appOnXWayland = false;
    // The compositor by name ("sway", "KWin", "GNOME Shell", "a wlroots
    // compositor"), empty when unknown or on X11.
    QString compositor;
    // The globals the compositor offers (Wayland only).
    QStringList globals;

    bool offers(const char *interface) const;
    bool hasDataControl() const;
    bool hasVirtualKeyboard() const;
    bool hasForeignToplevels() const;
    // KWin's fake input and window list, offered only to a program its
    // desktop entry grants them to.
    bool hasFakeInput() const;
    bool hasPlasmaWindows() const;
    bool hasLayerShell() const;
    bool isGnome() const;
    // Whether the window manager can minimize a window: sway has nowhere to
    // put one (no task bar, no minimized state).
    bool canMinimize() const;
    Paste paste() const;
    Hud hud() const;

    // Whether the environment is a Wayland session's: WAYLAND_DISPLAY names a
    // compositor, or the login manager says so (XDG_SESSION_TYPE), as it does
    // for a program started before WAYLAND_DISPLAY reached the environment.
    static bool isWaylandSession(
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    // The session for this environment and these globals; `appNative` tells
    // whether the app's windows are native Wayland ones.
    static DesktopSession detect(
        const QProcessEnvironment &environment, const QStringList &globals, bool appNative);
    static QString compositorName(const QProcessEnvironment &environment, const QStringList &globals);

    // The globals the compositor offers the app's own connection; empty off
    // Wayland or when the compositor cannot be reached.
    static QStringList waylandGlobals();

    // This process's session, read at the first call (start-up) and kept.
    static const DesktopSession &current();
    // At start-up: logs the session and makes what its paste needs before
    // the user's next window takes the focus (the virtual keyboard: a seat
    // without a keyboard gives no window the focus).
    static void prepare();

    // The Qt platform the app's windows should use in this environment, or
    // empty for Qt's own choice: GNOME has no layer shell, so on GNOME
    // Wayland the windows go through XWayland, where override-redirect HUDs
    // stay above native windows without taking the focus. QT_QPA_PLATFORM,
    // when set, always wins.
    static QString preferredPlatform(const QProcessEnvironment &environment);
    // The preferred platform reaches Qt through QT_QPA_PLATFORM, set before
    // the application object is made (and before the device scan, which
    // reads it there). Once Qt has read it the user's value goes back, so
    // the programs the app starts (the desktop's opener, a file's default
    // application) get the user's environment, not the app's choice.
    static void choosePlatform();
    static void restoreUserPlatform();

    // One line each for people: the session, the paste and the HUD backends.
    QString sessionText() const;
    // Wayland only: what types the keys, or what the user must do for it.
    QString keySynthesisText() const;
    QString pasteText() const;
    QString hudText() const;
};
