#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QList>
#include <QStringList>
#include <functional>

class QTimer;

// Saves ended recordings to the cloud: the record is created, its WAV file
// uploaded, and the record updated with the file's play address; then
// "HadRecordListNotifation" tells the records list to reload. A save that
// cannot complete (no network, a transport failure, a refused upload or
// update) stays in a small list kept on disk and is tried again with growing
// pauses, when the network comes back and at the next start. Each step that
// succeeded is remembered, so a retry never creates a second record.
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
    };

    struct Backoff {
        int firstMs = 5000;
        int maxMs = 5 * 60 * 1000;
    };

    static VelRecordSaveQueue &sharedVelRecordSaveQueue();
    // A queue kept in its own file (tests).
    explicit VelRecordSaveQueue(const QString &storePath, QObject *parent = nullptr);
    ~VelRecordSaveQueue() override;

    // Starts the save of one recording.
    void saveRecord(const QVariantMap &record, const QString &fileName, const QString &filePath);
    // Reads the saves left unfinished by an earlier run and starts them; also
    // tries again whenever the network comes back.
    void resumePending();
    // Tries every waiting save now.
    void retryAll();

    // Sends the record update {"id", "attr1"}; the block hears whether the
    // service took it.
    static void httpUpdateRecordWithRecordId(
        const QString &recordId, const QString &playURL, std::function<void(bool ok, const QString &why)> done);

    QList<Entry> pending() const { return m_entries; }
    QString storePath() const { return m_storePath; }
    void setBackoff(const Backoff &backoff) { m_backoff = backoff; }
    // The pause before the retry that follows this many failed attempts.
    int backoffMs(int attempts) const;

signals:
    // A recording is saved completely (its record carries the play address).
    void recordSaved(const QString &fileName, const QString &recordId);
    // One step of a save succeeded: "created", "uploaded" or "updated".
    void saveProgressed(const QString &fileName, const QString &step);
    // A save failed at one step and waits for its retry.
    void saveDeferred(const QString &fileName, const QString &reason);
    // The service refused to create the record: nothing more will be tried.
    void saveRefused(const QString &fileName, const QString &reason);

private:
    void run(const QString &key);
    void create(const QString &key);
    void upload(const QString &key);
    void update(const QString &key);
    void finish(const QString &key);
    void defer(const QString &key, const QString &reason);
    void drop(const QString &key);
    Entry *find(const QString &key);
    void load();
    void store() const;
    void logPending() const;
    void watchNetwork();

    QString m_storePath;
    QList<Entry> m_entries;
    Backoff m_backoff;
    bool m_watching = false;
    QStringList m_savedThisRun;
};
