/*
 * Reports suspend and resume by subscribing to the login manager's PrepareForSleep signal and
 * re-emitting it as aboutToSleep or resumed; create() hands out this watcher as the platform's
 * SleepWatcher.
 */
#include "LogindSleepWatcher.h"

#include "util/VelLog.h"

std::unique_ptr<SleepWatcher> SleepWatcher::create()
{
    return std::make_unique<LogindSleepWatcher>();
}

LogindSleepWatcher::LogindSleepWatcher(QDBusConnection bus, QObject *parent)
    : SleepWatcher(parent)
{
    // With no bus connection the connect is never tried, and m_watching stays false.
    m_watching = bus.isConnected()
        && bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
            SLOT(prepareForSleep(bool)));
    if (!m_watching)
        velLog(QStringLiteral("无法监听系统休眠与唤醒（系统总线不可用）：唤醒后如接收器无响应，请重新插入"));
}

void LogindSleepWatcher::prepareForSleep(bool start)
{
    velLog(start ? QStringLiteral("系统即将休眠") : QStringLiteral("系统已唤醒"));
    // True means suspend is about to happen; false means the system has woken.
    if (start)
        emit aboutToSleep();
    else
        emit resumed();
}
