#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// One save of a recording: what the pending-saves file keeps of it, and the
// queue's own bookkeeping while it runs.
struct VelPendingSave {
    QString key; // this save's own name: two recordings may share a file name
    QVariantMap record;
    QString fileName;
    QString filePath;
    QString recordId; // set once the record exists
    QString playURL; // set once the file is uploaded
    int attempts = 0;
    // A creation went out without its answer coming back (a time-out, a
    // crash): the record may exist, and is looked up before it is created again.
    bool createSent = false;
    bool busy = false;
    qint64 dueAt = 0; // monotonic ms; not before then
    // The upload's digest, with the size and time of the file it was read
    // from (in memory only).
    QByteArray contentMD5;
    qint64 md5Size = -1;
    qint64 md5Modified = -1;
    // This entry as the file holds it; empty once a stored field changed.
    QByteArray stored;
};

// A file of pending saves: a JSON array with one object per save ("key",
// "record", "fileName", "filePath", "recordId", "playURL", "attempts", and
// "createSent" once set). Written beside itself and renamed over, so a crash
// leaves the old list or the new one; read element by element, so a list
// cut off or damaged still gives every complete entry. A file that is a
// link, not a regular file or read-only is neither read nor written.
class VelPendingSaveFile
{
public:
    // A file larger than this is not read (it is kept aside).
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

    explicit VelPendingSaveFile(const QString &path);
    QString path() const { return m_path; }

    enum class Opened {
        Missing, // no file: nothing pending
        LeftAlone, // a link, not a regular file or read-only
        KeptAside, // too large: renamed aside
        Unreadable, // could not be opened
        Read,
    };
    struct Contents {
        Opened opened = Opened::Missing;
        QList<QByteArray> elements;
        bool complete = false; // the array was closed
    };
    Contents read();

    // One element of the array as a save; nullopt when it is no JSON object.
    // `exact` is cleared when a field had to be brought into range (the
    // element is then written anew).
    static std::optional<VelPendingSave> parse(
        const QByteArray &element, int maxAttempts, bool *exact = nullptr);
    static QByteArray toJson(const VelPendingSave &save);
    // Splits the text of a JSON array into the texts of its elements; an
    // element cut off at the end is left out (complete says whether the
    // array was closed).
    static QList<QByteArray> arrayElements(const QByteArray &text, bool *complete = nullptr);

    // Writes the list (each entry from its `stored` text, made when empty)
    // and makes it durable. False (and logged) when it could not.
    bool write(QList<VelPendingSave> &saves);
    // Renames a damaged or oversized file aside, with the time in its name.
    void keepAside(const QString &why);
    // The file is a link, read-only or not a file: it is never written.
    bool refused() const { return m_refused; }

private:
    QString m_path;
    bool m_refused = false;
};
