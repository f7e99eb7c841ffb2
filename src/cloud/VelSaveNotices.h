#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// What the user and the log hear of saves that will not reach the cloud: a
// save given up or dropped is told once, in a desktop notice; notices that
// come close together are told as one. Dropped entries are also logged, the
// first few by name and the rest counted.
class VelSaveNotices : public QObject
{
    Q_OBJECT
public:
    // Refusals that come close together are told in one notice.
    static constexpr qint64 kGapMs = 10000;
    // Dropped entries logged one by one; the rest are counted.
    static constexpr int kDroppedLinesLogged = 20;

    explicit VelSaveNotices(QObject *parent = nullptr);

    using Notify = std::function<void(const QString &title, const QString &body)>;
    // Where the notices go (the desktop's notifications by default).
    void setNotify(Notify notify) { m_notify = std::move(notify); }

    // A save was given up; its WAV file stays (or is gone: fileKept false).
    void refused(const QString &filePath, bool fileKept);
    // A save was dropped without being tried (not a recording of the app,
    // not a regular file): logged and told like a refusal.
    void dropped(const QString &filePath, const QString &reason);

private:
    void show();

    struct Refusal {
        QString filePath;
        bool fileKept = true;
    };
    QList<Refusal> m_waiting;
    qint64 m_lastNotice = -1;
    QTimer m_timer;
    Notify m_notify;

    int m_droppedLogged = 0;
    int m_droppedQuiet = 0;
    QTimer m_droppedSummary;
};
