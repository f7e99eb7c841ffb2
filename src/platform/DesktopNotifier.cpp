#include "platform/DesktopNotifier.h"

#include "util/VelLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <optional>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");

DesktopNotifier::Fallback &fallback()
{
    static DesktopNotifier::Fallback value;
    return value;
}

std::optional<QDBusConnection> &customBus()
{
    static std::optional<QDBusConnection> bus;
    return bus;
}

QDBusConnection bus()
{
    return customBus() ? *customBus() : QDBusConnection::sessionBus();
}

void useFallback(const QString &title, const QString &body, const DesktopNotifier::Fallback &instead = {})
{
    if (instead)
        instead(title, body);
    else if (fallback())
        fallback()(title, body);
    else
        velLog(QStringLiteral("通知：%1 %2").arg(title, body));
}

} // namespace

void DesktopNotifier::setFallback(Fallback value)
{
    fallback() = std::move(value);
}

void DesktopNotifier::setBus(const QDBusConnection &connection)
{
    customBus() = connection;
}

void DesktopNotifier::notify(const QString &title, const QString &body, Urgency urgency)
{
    notify(title, body, urgency, {});
}

void DesktopNotifier::notify(const QString &title, const QString &body, Urgency urgency, Fallback instead)
{
    // Nothing here waits for the bus: the notice is called for from the
    // device's poll. Whether the service is there (running, or started by the
    // bus) shows in the answer; a missing or failing one gives the fallback.
    QDBusConnection connection = bus();
    if (!connection.isConnected()) {
        useFallback(title, body, instead);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/Notifications"), kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("travik-vazade"));
    call << QStringLiteral("Travik Vazade") << uint(0) << QStringLiteral("travik-vazade") << title << body
         << QStringList() << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, title, body, instead] {
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            velLog(QStringLiteral("桌面通知失败（%1）：改用托盘消息").arg(reply.error().message()));
            useFallback(title, body, instead);
        }
        watcher->deleteLater();
    });
}
