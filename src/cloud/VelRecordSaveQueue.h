#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

// Saves ended recordings to the cloud: the record is created, its WAV file
// uploaded, and the record updated with the file's play address; then
// "HadRecordListNotifation" tells the records list to reload. A save that
// cannot complete for now (no network, a transport failure, a busy service)
// stays in a small list kept on disk and is tried again with growing pauses,
// when the network comes back and at the next start; a few saves run at a
// time. Each step that succeeded is remembered, so a retry never creates a
// second record. A save that can never succeed (the service refused it for
// good, the file is gone) or that failed too often leaves the list; its WAV
// file stays in the recordings folder and the user is told once.
class VelRecordSaveQueue : public QObject
{
    Q_OBJECT
public:
    struct Entry {
        QString key; // this save's own name: two recordings may share a file name
        QVariantMap record;
        QString fileName;
        QString filePath;
        QString recordId; // set once the record exists
        QString playURL;  // set once the file is uploaded
        int attempts = 0;
        bool busy = false;
        qint64 dueAt = 0; // monotonic ms; not before then
        // The upload's digest, with the size and time of the file it was
        // read from (in memory only).
        QByteArray contentMD5;
        qint64 md5Size = -1;
        qint64 md5Modified = -1;
        // This entry as the file holds it; empty once a stored field changed.
        QByteArray stored;
    };

    struct Backoff {
        int firstMs = 5000;
        int maxMs = 5 * 60 * 1000;
    };

    // How a failed step is judged.
    enum class Failure {
        Passing, // may succeed later: tried again after a pause
        Offline, // the network is known to be down: waits, not counted
        Permanent, // the same answer every time: the save is given up
    };

    static constexpr int kMaxAttempts = 50;
    static constexpr int kMaxRunning = 3;
    // A pending-saves file larger than this is not read (it is kept aside).
    static constexpr qint64 kMaxStoreBytes = 64 * 1024 * 1024;

    static VelRecordSaveQueue &sharedVelRecordSaveQueue();
    // A queue kept in its own file (tests).
    explicit VelRecordSaveQueue(const QString &storePath, QObject *parent = nullptr);
    ~VelRecordSaveQueue() override;

    // Starts the save of one recording.
    void saveRecord(const QVariantMap &record, const QString &fileName, const QString &filePath);
    // Reads the saves left unfinished by an earlier run (once the event loop
    // runs, never on the start-up path) and starts them; also tries again
    // whenever the network comes back.
    void resumePending();
    // Tries every waiting save now.
    void retryAll();

    // Sends the record update {"id", "attr1"}; the block hears whether the
    // service took it, and its "rc" when it answered one.
    static void httpUpdateRecordWithRecordId(const QString &recordId, const QString &playURL,
        std::function<void(bool ok, const QString &why, Failure failure)> done);

    // Judging failures: a transport failure of a service request (its
    // result), a non-zero "rc" of the record update, an HTTP status.
    static Failure judgeRequestFailure(const QVariant &result);
    static Failure judgeUpdateRc(qint64 rc);
    static Failure judgeHttpStatus(int status);

    // Where a refusal is told to the user (the desktop's notifications by
    // default).
    using Notify = std::function<void(const QString &title, const QString &body)>;
    void setNotify(Notify notify) { m_notify = std::move(notify); }

    QList<Entry> pending() const { return m_entries; }
    QString storePath() const { return m_storePath; }
    void setBackoff(const Backoff &backoff) { m_backoff = backoff; }
    // The pause before the retry that follows this many failed attempts.
    int backoffMs(int attempts) const;

    // Splits the text of a JSON array into the texts of its elements; an
    // element cut off at the end is left out (complete says whether the
    // array was closed).
    static QList<QByteArray> arrayElements(const QByteArray &text, bool *complete = nullptr);

signals:
    // A recording is saved completely (its record carries the play address).
    void recordSaved(const QString &fileName, const QString &recordId);
    // One step of a save succeeded: "created", "uploaded" or "updated".
    void saveProgressed(const QString &fileName, const QString &step);
    // A save failed at one step and waits for its retry.
    void saveDeferred(const QString &fileName, const QString &reason);
    // A save was given up: nothing more will be tried; its file stays.
    void saveRefused(const QString &fileName, const QString &reason);
    // An entry of the pending-saves file named no recording of the app and
    // was dropped without being tried.
    void saveDropped(const QString &filePath, const QString &reason);
    // The pending-saves file was read: this many saves were taken from it.
    void pendingLoaded(int count);

private:
    void loadPending();
    void readSome();
    void finishLoading();
    void keepAside(const QString &why);
    void schedulePump();
    void pump();
    void run(const QString &key);
    void create(const QString &key);
    void upload(const QString &key);
    void update(const QString &key);
    void finish(const QString &key);
    void defer(const QString &key, const QString &reason, Failure failure);
    void refuse(const QString &key, const QString &reason, bool fileKept);
    void dropUnusable(const QString &key, const QString &reason);
    void remove(const QString &key);
    void release(Entry &entry);
    Entry *find(const QString &key);
    void tellRefused(const QString &fileName, bool fileKept);
    void showRefusals();
    void noteDropped(const QString &filePath, const QString &reason);
    bool isRecordingOfOurs(const Entry &entry, QHash<QString, bool> &folders);
    static QByteArray entryJson(const Entry &entry);
    void storeSoon();
    void store();
    void logPending() const;
    void watchNetwork();
    static qint64 now();

    QString m_storePath;
    QList<Entry> m_entries;
    QSet<QString> m_keys;
    Backoff m_backoff;
    bool m_watching = false;
    bool m_loadRequested = false;
    bool m_loadDone = false;
    // The pending-saves file being read, a slice per turn of the event loop.
    struct Reading {
        QList<QByteArray> elements;
        qsizetype next = 0;
        bool broken = false;
        int taken = 0;
        int dropped = 0;
        QHash<QString, bool> folders;
    };
    std::unique_ptr<Reading> m_reading;
    QStringList m_savedThisRun;
    Notify m_notify;

    int m_running = 0;
    qint64 m_holdUntil = 0; // no new save starts before then
    int m_failStreak = 0; // passing failures in a row, over all saves
    bool m_pumpQueued = false;
    QTimer m_pumpTimer;

    QTimer m_storeTimer;
    bool m_storeRefused = false; // the file is a link, read-only or not a file

    struct Refusal {
        QString fileName;
        bool fileKept = true;
    };
    QList<Refusal> m_refusals; // waiting to be told
    qint64 m_lastNotice = -1;
    QTimer m_noticeTimer;

    int m_droppedLogged = 0;
    int m_droppedQuiet = 0;
    QTimer m_droppedSummary;
};
