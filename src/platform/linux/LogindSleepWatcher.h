#pragma once

#include <QDBusConnection>
#include <QObject>

// Suspend and resume as the login manager announces them (its
// PrepareForSleep signal on the system bus): devices opened before a
// suspend may be stale after it, so their owners open them again.
class LogindSleepWatcher : public QObject
{
    Q_OBJECT
public:
    // Tests pass a private bus that carries a stand-in login manager.
    explicit LogindSleepWatcher(
        QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    // False when the bus cannot be reached: no resume is ever reported then.
    bool isWatching() const { return m_watching; }

signals:
    void aboutToSleep();
    void resumed();

private slots:
    void prepareForSleep(bool start);

private:
    bool m_watching = false;
};
