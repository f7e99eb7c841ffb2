#pragma once

#include "platform/SleepWatcher.h"

#include <QDBusConnection>

// Suspend and resume as the login manager announces them (its
// PrepareForSleep signal on the system bus).
class LogindSleepWatcher : public SleepWatcher
{
    Q_OBJECT
public:
    // Tests pass a private bus that carries a stand-in login manager.
    explicit LogindSleepWatcher(
        QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    // False when the bus cannot be reached: no resume is ever reported then.
    bool isWatching() const { return m_watching; }

private slots:
    void prepareForSleep(bool start);

private:
    bool m_watching = false;
};
