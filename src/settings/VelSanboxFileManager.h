#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QFile;

// Paths in the user's Documents folder and files opened for writing there.
class VelSanboxFileManager
{
public:
    static VelSanboxFileManager &sharedManager();

    // The user's Documents folder (tilde expanded); empty when there is none.
    QString getDocumentPath() const;
    // The Documents folder with `name` appended; empty when there is none.
    QString getAFilePathBasedOnAFileName(const QString &name) const;
    // Where recordings are written and played from: the folder the user
    // chose on the recordings panel, else the Documents folder.
    QString recordingsDirectory() const;
    // The folders recordings were kept in before the folder changed, the
    // latest first.
    QStringList earlierRecordingsDirectories() const;
    // Remembers the folder (an empty path goes back to Documents).
    void setRecordingsDirectory(const QString &path);
    // The path of a recording inside the recordings folder. Only a bare file
    // name is accepted: anything with a folder part, "." or "..", gives empty.
    QString recordingFilePath(const QString &fileName) const;
    // Whether a name has the form the app gives its recordings:
    // "<MAC> <yyyyMMddHHmmss> <kind>.wav".
    static bool isRecordingFileName(const QString &fileName);
    // The recording the app may play: a regular file (not a link) named
    // "*.wav" that holds WAV data, in the recordings folder or one recordings
    // were saved in before the folder changed. Empty when there is none.
    QString playableRecordingPath(const QString &fileName) const;

    // A write-only handle in append mode, the file created 0644 when missing.
    // Without append an existing file is removed first. Null for an empty
    // path or when the file cannot be opened. The handle closes its
    // descriptor when released.
    std::unique_ptr<QFile> createFileHandleWithPath(const QString &path, bool isAppend) const;

private:
    VelSanboxFileManager() = default;
};
