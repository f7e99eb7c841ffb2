#include "VelSanboxFileManager.h"

#include "platform/VelUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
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
}

QString VelSanboxFileManager::recordingsDirectory() const
{
    const QString chosen = VelUserDefaults::standardUserDefaults().stringForKey(kRecordingsDirectoryKey);
    return chosen.isEmpty() ? getDocumentPath() : chosen;
}

void VelSanboxFileManager::setRecordingsDirectory(const QString &path)
{
    VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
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

std::unique_ptr<QFile> VelSanboxFileManager::createFileHandleWithPath(const QString &path, bool isAppend) const
{
    if (path.isEmpty())
        return nullptr;
    if (!isAppend && QFile::exists(path))
        QFile::remove(path);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}
