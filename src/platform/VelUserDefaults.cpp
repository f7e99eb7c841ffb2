#include "VelUserDefaults.h"

#include "util/VelLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/defaults.ini");
}

// The file is created 0600 before QSettings ever writes it; QSettings keeps the
// permissions of an existing file when it saves.
void ensurePrivateFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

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
    ensurePrivateFile(m_path);
    dropOverlongValues(m_path);
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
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
    m_settings->setValue(key, value);
    emit didWrite(key);
}

void VelUserDefaults::removeObjectForKey(const QString &key)
{
    m_settings->remove(key);
    emit didWrite(key);
}

bool VelUserDefaults::synchronize()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

void VelUserDefaults::reloadForTesting(const QString &path)
{
    m_settings.reset();
    open(path.isEmpty() ? (m_path.isEmpty() ? defaultPath() : m_path) : path);
}
