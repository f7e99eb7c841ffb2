#pragma once

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Downloads of speech models into the models folder, on the main thread.
// Bytes go to "<file>.part" beside the final name, with what a resume needs
// ("<file>.part.json": the server's ETag and Last-Modified, the length); the
// SHA-256 of the whole file is checked against the catalog before the part is
// renamed to its name. A refusal, a wrong checksum or a write error removes the
// part; a dropped connection keeps it, resumes once by itself after a short
// pause and can be resumed later, also by a new run of the app.
class VelModelDownloads : public QObject
{
    Q_OBJECT
public:
    // Hashing: what a resumed part holds goes into the checksum; Finishing:
    // checked, going to disk and to its name.
    enum class State { Idle, Hashing, Running, Finishing, Interrupted, Done, Failed };
    enum class Failure { None, Refused, Checksum, DiskFull, WriteFailed, Network, Unknown };

    struct Progress {
        QString file;
        State state = State::Idle;
        Failure failure = Failure::None;
        qint64 done = 0;
        qint64 total = 0;
        double bytesPerSecond = 0;
        double secondsLeft = -1; // unknown
        QString message; // in the interface language; empty while all is well
    };

    static VelModelDownloads &sharedVelModelDownloads();
    explicit VelModelDownloads(QObject *parent = nullptr);
    ~VelModelDownloads() override;

    // Starts a download of a catalog file, or resumes its part.
    void start(const QString &file);
    // Stops it and removes what was downloaded.
    void cancel(const QString &file);
    Progress progress(const QString &file) const;
    bool isActive(const QString &file) const;
    // The download under way (or last interrupted), for the state query; empty when none.
    QString currentFile() const;
    // Catalog files with a part in the models folder (an earlier run's, for one).
    QStringList partialFiles() const;

    // The pause before a dropped download resumes by itself.
    static void setAutoResumeDelayMsForTesting(int ms);

    // The state query's view: engine, model, languages, download.
    QJsonObject recognizerState() const;

signals:
    void progressChanged(const QString &file);
    void finished(const QString &file, bool ok);

private:
    struct Job;

    void hashPartThenRequest(const std::shared_ptr<Job> &job);
    void request(const std::shared_ptr<Job> &job);
    void onHeaders(const std::shared_ptr<Job> &job);
    void onData(const std::shared_ptr<Job> &job);
    void onFinished(const std::shared_ptr<Job> &job);
    void complete(const std::shared_ptr<Job> &job);
    void finishComplete(const std::shared_ptr<Job> &job, int error, const QString &finalPath);
    void interrupt(const std::shared_ptr<Job> &job, const QString &why);
    void fail(const std::shared_ptr<Job> &job, Failure failure, const QString &message);
    void stopTransfer(const std::shared_ptr<Job> &job);
    void removePart(const QString &file) const;
    void writeMeta(const Job &job) const;
    void measure(Job &job);
    void changed(const Job &job);

    QString partPath(const QString &file) const;
    QString metaPath(const QString &file) const;

    QNetworkAccessManager *m_network;
    QMap<QString, std::shared_ptr<Job>> m_jobs;
    QString m_current;
};
