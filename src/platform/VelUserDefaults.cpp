#include "VelUserDefaults.h"

#include "util/VelLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include "util/VelLog.h"

#include <QCoreApplication>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/defaults.ini");
}

enum class FileState { Writable, Link, NotRegular, ReadOnly };

// The file is created 0600 before QSettings ever writes it (QSettings keeps
// the permissions of an existing file when it saves). An existing file loses
// any group and other permissions but is never made writable, and a link is
// never followed: a dotfile manager's link stays a link to an unchanged file.
FileState preparePrivateFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    struct stat seen = {};
    if (::lstat(native.constData(), &seen) != 0) {
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return FileState::Writable;
        }
        if (::lstat(native.constData(), &seen) != 0)
            return FileState::Writable; // QSettings says why it cannot write
    }
    if (S_ISLNK(seen.st_mode))
        return FileState::Link;
    if (!S_ISREG(seen.st_mode))
        return FileState::NotRegular;
    if (!(seen.st_mode & S_IWUSR))
        return FileState::ReadOnly;
    if (seen.st_mode & (S_IRWXG | S_IRWXO)) {
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened = {};
        if (fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_ino == seen.st_ino
            && opened.st_dev == seen.st_dev)
            ::fchmod(fd, opened.st_mode & S_IRWXU);
        if (fd >= 0)
            ::close(fd);
    }
    return FileState::Writable;
}

FileState currentState(const QString &path)
{
    struct stat seen = {};
    if (::lstat(QFile::encodeName(path).constData(), &seen) != 0)
        return FileState::Writable;
    if (S_ISLNK(seen.st_mode))
        return FileState::Link;
    if (!S_ISREG(seen.st_mode))
        return FileState::NotRegular;
    return seen.st_mode & S_IWUSR ? FileState::Writable : FileState::ReadOnly;
}

// Settings that must never reach the disk are kept by a QSettings whose file
// lies under /dev/null: it can never be created, whoever runs the app.
const QString kNeverWritten = QStringLiteral("/dev/null/defaults.ini");

// A setting is a few bytes to a few KiB: a value longer than this is damage
// or an attack, and reading it would hold start-up for seconds.
constexpr qint64 kValueLimit = 1024 * 1024;

// Takes every line longer than the limit (an INI value is one line) out of
// the file before it is read, with a log line naming its key. The file is
// rewritten only when there was such a line, through a new file renamed over
// it. Files under the limit are not even opened.
void dropOverlongValues(const QString &path)
{
    if (QFileInfo(path).size() <= kValueLimit)
        return;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return;
    QByteArray kept;
    QStringList dropped;
    constexpr qint64 kChunk = 64 * 1024;
    while (!in.atEnd()) {
        QByteArray line = in.readLine(kValueLimit);
        if (!line.endsWith('\n') && !in.atEnd()) {
            // Skip the rest of this line without keeping it.
            char buffer[kChunk];
            bool ended = false;
            while (!ended && !in.atEnd()) {
                const qint64 n = in.readLine(buffer, kChunk);
                if (n <= 0)
                    break;
                ended = buffer[n - 1] == '\n';
            }
            dropped << QString::fromUtf8(line.left(line.indexOf('=')).left(64));
            continue;
        }
        kept += line;
    }
    in.close();
    if (dropped.isEmpty())
        return;
    velLog(QStringLiteral("设置文件中 %1 个值超过 1 MiB，已忽略：%2")
               .arg(dropped.size())
               .arg(dropped.join(QStringLiteral(", "))));
    const QString temporary = path + QStringLiteral(".bounded");
    const QByteArray native = QFile::encodeName(temporary);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    const bool written = out.write(kept) == kept.size() && out.flush();
    out.close();
    if (!written || ::rename(native.constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(temporary);
}

} // namespace

VelUserDefaults &VelUserDefaults::standardUserDefaults()
{
    static VelUserDefaults *defaults = new VelUserDefaults;
    return *defaults;
}

VelUserDefaults::VelUserDefaults()
{
    open(defaultPath());
}

VelUserDefaults::~VelUserDefaults() = default;

void VelUserDefaults::open(const QString &path)
{
    if (m_settings)
        m_settings->sync();
    m_path = path;
    const FileState state = preparePrivateFile(m_path);
    if (state == FileState::Writable) {
        dropOverlongValues(m_path);
        m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
        return;
    }
    keepInMemory(int(state), nullptr);
}

void VelUserDefaults::keepInMemory(int why, QSettings *current)
{
    const auto state = FileState(why);
    static QSet<QString> told;
    if (!told.contains(m_path)) {
        told.insert(m_path);
        const QString what = state == FileState::Link ? QStringLiteral("是符号链接")
            : state == FileState::ReadOnly            ? QStringLiteral("是只读的")
                                                      : QStringLiteral("不是普通文件");
        velLog(QStringLiteral("设置文件%1，本次运行中的设置更改不会写入：%2").arg(what, m_path));
    }
    auto memory = std::make_unique<QSettings>(kNeverWritten, QSettings::IniFormat);
    if (current) {
        for (const QString &key : current->allKeys())
            memory->setValue(key, current->value(key));
    } else {
        // Read (a link is read through: only writing it is refused), unless
        // reading could block on a FIFO or a device.
        QFileInfo target(m_path);
        if (target.exists() && target.isFile()) {
            const QSettings stored(m_path, QSettings::IniFormat);
            for (const QString &key : stored.allKeys())
                memory->setValue(key, stored.value(key));
        }
    }
    m_settings = std::move(memory);
}

void VelUserDefaults::guardWrites()
{
    if (m_settings->fileName() == kNeverWritten)
        return;
    const FileState state = currentState(m_path);
    if (state == FileState::Writable)
        return;
    // The file turned into a link (or read-only) while the app ran. The old
    // object may hold changes it would write through the link when it goes:
    // it is never deleted, and its pending write is withdrawn.
    QSettings *old = m_settings.release();
    QCoreApplication::removePostedEvents(old, QEvent::UpdateRequest);
    keepInMemory(int(state), old);
}

QString VelUserDefaults::filePath() const
{
    return m_path;
}

bool VelUserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QVariant VelUserDefaults::objectForKey(const QString &key) const
{
    return m_settings->value(key);
}

QString VelUserDefaults::stringForKey(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid() || value.typeId() == QMetaType::QByteArray)
        return QString();
    return value.toString();
}

qint64 VelUserDefaults::integerValueOfText(const QString &text)
{
    static const QRegularExpression leadingInteger(QStringLiteral("^\\s*([+-]?\\d+)"));
    const auto match = leadingInteger.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    if (ok)
        return value;
    // Out of range: clamp the way the platform does.
    return match.captured(1).startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                                          : std::numeric_limits<qint64>::max();
}

qint64 VelUserDefaults::integerForKey(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return 0;
    // INI stores every scalar as text; read it as the platform reads a number
    // or a numeric string.
    return integerValueOfText(value.toString());
}

bool VelUserDefaults::boolForKey(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return false;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes"))
        return true;
    return integerValueOfText(text) != 0;
}

QByteArray VelUserDefaults::dataForKey(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() != QMetaType::QByteArray)
        return QByteArray();
    return value.toByteArray();
}

void VelUserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    guardWrites();
    m_settings->setValue(key, value);
    emit didWrite(key);
}

void VelUserDefaults::removeObjectForKey(const QString &key)
{
    guardWrites();
    m_settings->remove(key);
    emit didWrite(key);
}

bool VelUserDefaults::synchronize()
{
    guardWrites();
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

void VelUserDefaults::reloadForTesting(const QString &path)
{
    m_settings.reset();
    open(path.isEmpty() ? (m_path.isEmpty() ? defaultPath() : m_path) : path);
}
