/*
 * Resolves where recordings live and opens files for writing. The recordings folder is the stored
 * choice, or Documents when none is stored. Each change pushes the old folder onto a bounded
 * history, so that playback still finds recordings saved there. Names must be bare file names
 * before they are joined to a folder, and a file is played only if it is a regular, unlinked file
 * with a WAV header.
 */
#include "VelSanboxFileManager.h"

#include "platform/VelUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

VelSanboxFileManager &VelSanboxFileManager::sharedManager()
{
    static VelSanboxFileManager *manager = new VelSanboxFileManager;
    return *manager;
}

QString VelSanboxFileManager::getDocumentPath() const
{
    const QStringList paths = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    if (paths.isEmpty())
        return QString();
    QString path = paths.first();
    // Only a leading tilde is expanded: "~/Documents" becomes the home path followed by
    // "/Documents".
    if (path.startsWith(QLatin1Char('~')))
        path = QDir::homePath() + path.mid(1);
    return path;
}

QString VelSanboxFileManager::getAFilePathBasedOnAFileName(const QString &name) const
{
    const QString documents = getDocumentPath();
    if (documents.isEmpty())
        return QString();
    return QDir(documents).filePath(name);
}

namespace {
const QString kRecordingsDirectoryKey = QStringLiteral("recordingsDirectoryKey");
// Folders recordings were saved in before the last change, newest first: a
// recording stays where it was saved and is still played from there.
const QString kEarlierRecordingsDirectoriesKey = QStringLiteral("earlierRecordingsDirectoriesKey");
constexpr int kEarlierFoldersKept = 20;

// A regular file of our own (never through a link) that starts like a WAV
// file, so the desktop opens it with the audio player.
bool isPlainWavFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
    // O_NONBLOCK keeps the open of a FIFO with that name from blocking.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {
    };
    char header[12] = {};
    // A WAV header holds "RIFF" in bytes 0–3 and "WAVE" in bytes 8–11; a file shorter than 12
    // bytes fails the read-length test.
    const bool wav = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && ::read(fd, header, sizeof header) == ssize_t(sizeof header) && std::memcmp(header, "RIFF", 4) == 0
        && std::memcmp(header + 8, "WAVE", 4) == 0;
    ::close(fd);
    return wav;
}
} // namespace

QString VelSanboxFileManager::recordingsDirectory() const
{
    const QString chosen = VelUserDefaults::standardUserDefaults().stringForKey(kRecordingsDirectoryKey);
    return chosen.isEmpty() ? getDocumentPath() : chosen;
}

QStringList VelSanboxFileManager::earlierRecordingsDirectories() const
{
    return VelUserDefaults::standardUserDefaults()
        .objectForKey(kEarlierRecordingsDirectoriesKey)
        .toStringList();
}

void VelSanboxFileManager::setRecordingsDirectory(const QString &path)
{
    VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
    const QString previous = recordingsDirectory();
    // An unchanged folder adds nothing to the history, and a changed one moves to the front
    // without duplicates. Example: with history [A, B], current folder B and new folder C, the
    // history becomes [B, A].
    if (!previous.isEmpty() && previous != path) {
        QStringList earlier = defaults.objectForKey(kEarlierRecordingsDirectoriesKey).toStringList();
        earlier.removeAll(previous);
        earlier.prepend(previous);
        defaults.setObject(earlier.mid(0, kEarlierFoldersKept), kEarlierRecordingsDirectoriesKey);
    }
    defaults.setString(path, kRecordingsDirectoryKey);
    defaults.synchronize();
}

QString VelSanboxFileManager::recordingFilePath(const QString &fileName) const
{
    // The name comes from the service: it must not reach outside the folder.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))
        || fileName.contains(QChar(0)))
        return QString();
    const QString folder = recordingsDirectory();
    if (folder.isEmpty())
        return QString();
    return QDir(folder).filePath(fileName);
}

bool VelSanboxFileManager::isRecordingFileName(const QString &fileName)
{
    static const QRegularExpression ours(QStringLiteral("^\\S+ \\d{14} [^/\\\\]+\\.wav$"));
    return ours.match(fileName).hasMatch();
}

QString VelSanboxFileManager::playableRecordingPath(const QString &fileName) const
{
    if (!fileName.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)
        || recordingFilePath(fileName).isEmpty())
        return QString();
    // The current folder is tried first, then the history from newest to oldest; the first folder
    // holding a valid WAV file wins.
    QStringList folders {recordingsDirectory()};
    folders += earlierRecordingsDirectories();
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).filePath(fileName);
        if (isPlainWavFile(path))
            return path;
    }
    return QString();
}

std::unique_ptr<QFile> VelSanboxFileManager::createFileHandleWithPath(
    const QString &path, bool isAppend) const
{
    if (path.isEmpty())
        return nullptr;
    // Removing the file first is what makes a non-append handle start empty, because the
    // descriptor is always opened with O_APPEND.
    if (!isAppend && QFile::exists(path))
        QFile::remove(path);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    // With AutoCloseHandle the QFile takes over the descriptor; if the open fails, the descriptor
    // is closed here instead.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}
