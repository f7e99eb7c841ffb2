#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>

// Passing notices to the user that need no answer (a low battery): the
// desktop's notification service over D-Bus (org.freedesktop.Notifications),
// or, where the session has none, a fallback the app installs (the tray
// icon's message balloon).
class DesktopNotifier
{
public:
    enum class Urgency { Normal = 1, Critical = 2 };
    using Fallback = std::function<void(const QString &title, const QString &body)>;

    static void notify(const QString &title, const QString &body, Urgency urgency = Urgency::Normal);
    // The same notice with a fallback of its own instead of the installed one
    // (a notice that must reach the user even without a tray).
    static void notify(const QString &title, const QString &body, Urgency urgency, Fallback instead);
    static void setFallback(Fallback fallback);
    // The session bus by default; tests pass a private one.
    static void setBus(const QDBusConnection &bus);
};
