#pragma once

#include "cloud/VelPendingSaveFile.h"
#include "cloud/VelRecordSaveSteps.h"
#include "cloud/VelSaveNotices.h"
#include "cloud/VelSavePauses.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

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
//
// A recording is known here from its first moment (a small journal beside
// the list): one the app did not live to end is repaired and saved at the
// next start, once.
class VelRecordSaveQueue : public QObject
{
    Q_OBJECT
public:
    using Entry = VelPendingSave;
    using Failure = VelRecordSaveSteps::Failure;

    using Backoff = VelSavePauses::Backoff;

    static constexpr int kMaxAttempts = 50;
    static constexpr int kMaxRunning = 3;

    static VelRecordSaveQueue &sharedVelRecordSaveQueue();
    // A queue kept in its own file (tests); its journal is beside it.
    explicit VelRecordSaveQueue(const QString &storePath, QObject *parent = nullptr);
    ~VelRecordSaveQueue() override;

    // A recording has begun: `record` is what it is saved with if the app
    // does not live to end it (no duration, the text unknown). Written to
    // the journal before this returns.
    void recordingBegun(const QVariantMap &record, const QString &fileName, const QString &filePath);
    // Starts the save of one recording (and takes it off the journal).
    void saveRecord(const QVariantMap &record, const QString &fileName, const QString &filePath);
    // Reads the saves left unfinished by an earlier run (once the event loop
    // runs, never on the start-up path) and starts them, then the
    // recordings an earlier run began and never ended; also tries again
    // whenever the network comes back.
    void resumePending();
    // Tries every waiting save now.
    void retryAll();

    // Makes a recording left by a crash whole again (whole samples, the
    // header's sizes) and gives its duration text; installed by the start-up
    // wiring. Without one, the file is saved as it is.
    using RecordingRepair = std::function<QString(const QString &filePath)>;
    void setRecordingRepair(RecordingRepair repair) { m_repair = std::move(repair); }

    // Where a refusal is told to the user (the desktop's notifications by
    // default).
    using Notify = VelSaveNotices::Notify;
    void setNotify(Notify notify) { m_notices.setNotify(std::move(notify)); }

    QList<Entry> pending() const { return m_entries; }
    QString storePath() const { return m_file.path(); }
    QString journalPath() const { return m_journal.path(); }
    void setBackoff(const Backoff &backoff) { m_pauses.setBackoff(backoff); }

signals:
    // A recording is saved completely (its record carries the play address).
    void recordSaved(const QString &fileName, const QString &recordId);
    // One step of a save succeeded: "created", "uploaded" or "updated"
    // ("found" when a record an earlier try created was looked up).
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
    // Recordings an earlier run began and never ended were taken in.
    void recordingsRecovered(int count);

private:
    void loadPending();
    void readSome();
    void finishLoading();
    void recoverUnfinished();
    void loadJournal();
    void writeJournal();
    void schedulePump();
    void pump();
    void run(const QString &key);
    void create(const QString &key);
    void upload(const QString &key);
    void update(const QString &key);
    void created(const QString &key, const QString &recordId, const QString &step);
    void finish(const QString &key);
    void defer(const QString &key, const QString &reason, Failure failure);
    void refuse(const QString &key, const QString &reason, bool fileKept);
    void dropUnusable(const QString &key, const QString &reason);
    void remove(const QString &key);
    void release(Entry &entry);
    Entry *find(const QString &key);
    bool isRecordingOfOurs(const Entry &entry, QHash<QString, bool> &folders);
    void storeSoon();
    bool store();
    void logPending() const;
    void watchNetwork();
    static qint64 now();

    VelPendingSaveFile m_file;
    QList<Entry> m_entries;
    QSet<QString> m_keys;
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

    // Recordings begun and not yet handed to the list: this run's, and an
    // earlier run's until they are recovered.
    VelPendingSaveFile m_journal;
    QList<Entry> m_begun;
    bool m_journalRead = false;
    QSet<QString> m_begunThisRun;
    QSet<QString> m_handedOver; // on the list: off the journal at the next write
    RecordingRepair m_repair;

    int m_running = 0;
    VelSavePauses m_pauses;
    bool m_pumpQueued = false;
    QTimer m_pumpTimer;

    QTimer m_storeTimer;
    VelSaveNotices m_notices;
};
