#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/TerminalPasteKeys.h"

#include <functional>

struct xcb_connection_t;
class QSocketNotifier;

// The X11 side of a Wayland session. The compositor's window lists name an
// XWayland client (xterm and the like) at best by its X11 class, and give no
// sign that it reads X11 selections rather than the Wayland clipboard. This
// asks XWayland itself which of its windows has the focus and what its
// WM_CLASS is, so the paste key is chosen from the same terminal table as on
// X11, and it owns the X11 PRIMARY selection for the terminals that paste it
// with Shift+Insert.
//
// Nothing is opened where XWayland does not run: connecting to a compositor's
// X11 socket would start XWayland for nothing on desktops that start it on
// demand.
class XWaylandWindows : public QObject
{
public:
    // The connection to the session's XWayland (DISPLAY); null where there
    // is no DISPLAY, no XWayland running, or the server is not an XWayland.
    static XWaylandWindows *shared();
    ~XWaylandWindows() override;

    // The WM_CLASS (instance and class, lower case) of the XWayland window
    // that has the focus, or empty when the focus is on a native Wayland
    // window. `activeAppId` is what the compositor names as the focused
    // window (empty when it cannot tell): an X11 focus left over beside a
    // different native window does not count.
    QStringList focusedWindowClass(const QString &activeAppId);

    // Whether the compositor's name for the focused window (`appId`, empty
    // when it cannot tell) stands for an X11 window of that class: the class
    // itself (sway), or a desktop entry whose StartupWMClass is that class
    // (KWin 6 names X11 windows by their desktop entry: xterm is
    // "debian-xterm" on Debian).
    static bool appIdNamesClass(const QString &appId, const QStringList &windowClass);

    // The paste key of an X11 window of that class: the terminal table of
    // X11, with the user's own entries.
    static PasteKeystroke pasteKeystroke(const QStringList &windowClass);

    // Owns PRIMARY on the X side and serves TEXT from it until another
    // client takes it; `read` runs each time a window reads the text.
    bool setPrimary(const QString &text, std::function<void()> read);

    // Whether the XWayland connection still stands.
    bool isBroken() const;

private:
    explicit XWaylandWindows(xcb_connection_t *connection);
    unsigned int atom(const char *name);
    void dispatch();
    void answerRequest(const void *event);

    xcb_connection_t *m_connection = nullptr;
    unsigned int m_root = 0;
    unsigned int m_owner = 0; // the app's window that owns PRIMARY
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_primary;
    bool m_owning = false;
    std::function<void()> m_read;
};
