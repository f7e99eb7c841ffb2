#pragma once

#include <QObject>

#include <memory>

// Suspend and resume of the machine: devices opened before a suspend may be
// stale after it, so their owners open them again.
class SleepWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The session's watcher (the login manager's, on the system bus); one
    // that cannot reach it says so once and never reports a resume.
    static std::unique_ptr<SleepWatcher> create();

signals:
    void aboutToSleep();
    void resumed();
};
