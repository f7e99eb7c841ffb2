#include "VelLogRedirector.h"

#include "settings/VelSanboxFileManager.h"
#include "settings/VelUserInfoData.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString VelLogRedirector::logFileName(const QDateTime &time)
{
    const QString stamp = QLocale(QStringLiteral("zh_CN")).toString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return QStringLiteral("TravikmacOS_%1.log").arg(stamp);
}

void VelLogRedirector::removeOldLaunchLogs(const QString &directory, const QString &current)
{
    // The names carry the launch time, so name order is launch order.
    QDir folder(directory);
    const QStringList names = folder.entryList({QStringLiteral("TravikmacOS_*.log")},
        QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    QStringList older;
    for (const QString &name : names)
        if (folder.filePath(name) != current)
            older << name;
    for (qsizetype i = 0; i + (kLaunchLogsKept - 1) < older.size(); ++i)
        folder.remove(older.at(i));
}

bool VelLogRedirector::standardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

QString VelLogRedirector::redirectNSlogToDocumentFolder(bool stdoutIsTerminal, const QDateTime &now)
{
    const QString documents = VelSanboxFileManager::sharedManager().getDocumentPath();
    if (documents.isEmpty())
        return QString();
    const QString directory = documents + QStringLiteral("/Log");
    QDir().mkpath(directory); // a failure shows when the file cannot be opened below

    const QString path = directory + QLatin1Char('/') + logFileName(now);
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL: the header goes only into a file we create; a second launch in
    // the same second appends to the first one's file.
    const int created = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created >= 0) {
        const QByteArray header = QStringLiteral("macOS 日志\n\n").toUtf8();
        const ssize_t written = ::write(created, header.constData(), size_t(header.size()));
        Q_UNUSED(written);
        ::close(created);
    }

    // The file is opened before anything is redirected: when it cannot be
    // (no Log folder, a full or read-only disk), output stays where it was and
    // no log path is recorded, so nothing is lost and feedback does not name a
    // file that does not exist.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "log file %s cannot be opened: %s; logging stays on this output\n",
                     native.constData(), std::strerror(errno));
        VelUserInfoData::sharedVelUserInfoData().setLogFilepath(QString());
        return QString();
    }

    VelUserInfoData::sharedVelUserInfoData().setLogFilepath(path);
    removeOldLaunchLogs(directory, path);

    if (!stdoutIsTerminal) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
    ::close(fd);
    return path;
}
