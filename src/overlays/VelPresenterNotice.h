#pragma once

#include <QString>

// What the presenter tools tell the user when one cannot work in this
// session: once per tool, by a notice that takes no focus and raises no
// window (a desktop notification, else the speech HUD), saying why and what
// would make it work. Never an alert: it would take the focus from the
// slides and raise the main window over them while the key is held.
class VelPresenterNotice
{
public:
    // Where the session cannot show the spotlight and the laser dot (a
    // native Wayland client on a compositor without a layer shell): true,
    // after saying so; false everywhere else.
    static bool refuseOverlay(const QString &toolTitleKey);
    static void refuse(const QString &toolTitleKey, const QString &reasonKey);
    // A notice where the session has no notification service: the speech
    // HUD for a while, which takes no focus (only the log where the HUD is an
    // ordinary window).
    static void showWithoutFocus(const QString &title, const QString &body);
    // Forgets which tools were refused (tests).
    static void resetForTesting();
};
