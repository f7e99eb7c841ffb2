/*
 * Keeps the list of pending recording saves in one JSON array file. read() checks the path with
 * lstat before opening, renames a too-large file aside, and splits the array into raw element
 * texts with arrayElements, so a cut-off tail still yields the whole entries before it. parse()
 * then turns each element into a VelPendingSave. write() joins each entry's cached stored text
 * (filled from toJson when empty), writes a temporary file beside the list, fsyncs it, renames it
 * over the path and syncs the folder. A link, a non-regular file or a read-only file is never
 * written, and once write() meets one, m_refused makes every later write() fail.
 */
#include "VelPendingSaveFile.h"

#include "util/VelLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

VelPendingSaveFile::VelPendingSaveFile(const QString &path)
    : m_path(path)
{
}

VelPendingSaveFile::Contents VelPendingSaveFile::read()
{
    Contents contents;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat seen = {};
    // When the path cannot be looked at, for example because no list exists yet, the default
    // Contents is returned.
    if (::lstat(native.constData(), &seen) != 0)
        return contents;
    // A link, a non-regular file or a file without the owner's write bit is not read at all and is
    // reported as LeftAlone.
    if (S_ISLNK(seen.st_mode) || !S_ISREG(seen.st_mode) || !(seen.st_mode & S_IWUSR)) {
        // A list that cannot be written back would be sent again at every
        // start: it is left as it is.
        contents.opened = Opened::LeftAlone;
        return contents;
    }
    // A file over kMaxBytes is renamed aside by keepAside instead of being read, so the next write
    // starts a new list.
    if (seen.st_size > kMaxBytes) {
        keepAside(QStringLiteral("过大（%1 字节）").arg(qint64(seen.st_size)));
        contents.opened = Opened::KeptAside;
        return contents;
    }
    // O_NOFOLLOW and O_NONBLOCK guard against a link or a FIFO put in place after the lstat.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened = {};
    QFile file;
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // Once file.open succeeds, the QFile owns fd; before that point, fd is closed here.
        if (fd >= 0 && !file.isOpen())
            ::close(fd);
        velLog(QStringLiteral("无法读取待保存录音列表：%1").arg(m_path));
        contents.opened = Opened::Unreadable;
        return contents;
    }
    contents.opened = Opened::Read;
    // As much as the file holds: a buffer of the largest size allowed would
    // be taken for every small list.
    contents.elements
        = arrayElements(file.read(std::min<qint64>(kMaxBytes, opened.st_size)), &contents.complete);
    return contents;
}

std::optional<VelPendingSave> VelPendingSaveFile::parse(
    const QByteArray &element, int maxAttempts, bool *exact)
{
    // An element that is not a JSON object, such as a damaged one, gives nullopt.
    const QJsonDocument document = QJsonDocument::fromJson(element);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    VelPendingSave save;
    save.key = object.value(QStringLiteral("key")).toString();
    save.record = object.value(QStringLiteral("record")).toObject().toVariantMap();
    save.fileName = object.value(QStringLiteral("fileName")).toString();
    save.filePath = object.value(QStringLiteral("filePath")).toString();
    save.recordId = object.value(QStringLiteral("recordId")).toString();
    save.playURL = object.value(QStringLiteral("playURL")).toString();
    save.createSent = object.value(QStringLiteral("createSent")).toBool();
    const int attempts = object.value(QStringLiteral("attempts")).toInt();
    // attempts is held to the range 0..maxAttempts, so maxAttempts must not be negative. A value
    // of 7 with maxAttempts 5 gives 5 and exact false, and a missing value reads as 0 with exact
    // true.
    save.attempts = std::clamp(attempts, 0, maxAttempts);
    if (exact)
        *exact = save.attempts == attempts;
    return save;
}

QByteArray VelPendingSaveFile::toJson(const VelPendingSave &save)
{
    // Compact JSON with the same keys that parse reads, so an entry survives a write followed by a
    // read.
    QJsonObject object {{QStringLiteral("key"), save.key},
        {QStringLiteral("record"), QJsonObject::fromVariantMap(save.record)},
        {QStringLiteral("fileName"), save.fileName}, {QStringLiteral("filePath"), save.filePath},
        {QStringLiteral("recordId"), save.recordId}, {QStringLiteral("playURL"), save.playURL},
        {QStringLiteral("attempts"), save.attempts}};
    // createSent is written only when it is true, and parse reads a missing key as false.
    if (save.createSent)
        object.insert(QStringLiteral("createSent"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QList<QByteArray> VelPendingSaveFile::arrayElements(const QByteArray &text, bool *complete)
{
    // complete turns true only when the array's closing ']' is reached.
    if (complete)
        *complete = false;
    QList<QByteArray> elements;
    const qsizetype size = text.size();
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < size && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t'))
            ++i;
    };
    skipSpace();
    // Text that does not start with '[' after white space gives no elements and leaves complete
    // false.
    if (i >= size || text[i] != '[')
        return elements;
    ++i;
    while (true) {
        skipSpace();
        if (i >= size)
            return elements;
        // "[]" gives no elements with complete true, and a ']' after a trailing comma also ends
        // the array cleanly.
        if (text[i] == ']') {
            if (complete)
                *complete = true;
            return elements;
        }
        const qsizetype start = i;
        int depth = 0;
        bool inString = false;
        for (; i < size; ++i) {
            const char c = text[i];
            if (inString) {
                // A backslash skips the next byte, so an escaped quote does not end the string.
                // Commas and brackets inside strings are ignored.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // depth counts nested objects and arrays without checking that each closing
                // bracket matches its opener.
                if (depth > 0)
                    --depth;
                else if (c == ']')
                    break; // the array's own end
                // A stray '}' is damage inside this element: the element
                // goes on to the next ',' (and does not read as an entry).
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        // For [{"a":1},{"b" the first element is kept, and the loop stops at the cut with complete
        // false.
        if (i >= size || depth != 0 || inString)
            return elements; // cut off
        // The element's raw text is trimmed and kept for parse. For example, [{"a":1},
        // {"b":"x,]"}] yields two elements.
        elements.append(text.mid(start, i - start).trimmed());
        if (text[i] == ',')
            ++i;
    }
}

void VelPendingSaveFile::keepAside(const QString &why)
{
    // The aside name is the list's path followed by .broken- and the local time as
    // yyyyMMdd-HHmmss.
    const QString aside = m_path + QStringLiteral(".broken-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The outcome is only logged, with the system's reason on failure; read reports KeptAside
    // either way.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) == 0)
        velLog(QStringLiteral("待保存录音列表%1，已另存为：%2").arg(why, aside));
    else
        velLog(QStringLiteral("待保存录音列表%1，无法另存：%2")
                   .arg(why, QString::fromLocal8Bit(strerror(errno))));
}

bool VelPendingSaveFile::write(QList<VelPendingSave> &saves)
{
    // Once a write has refused the path, every later write on this object fails at once without
    // looking again.
    if (m_refused)
        return false;
    // Written beside the real file and renamed over it; never through a
    // link, and a file made read-only stays as it is.
    struct stat seen = {};
    // A path that does not exist yet passes this check, so the first write creates the list.
    if (::lstat(QFile::encodeName(m_path).constData(), &seen) == 0) {
        QString why;
        if (S_ISLNK(seen.st_mode))
            why = QStringLiteral("是符号链接");
        else if (!S_ISREG(seen.st_mode))
            why = QStringLiteral("不是普通文件");
        else if (!(seen.st_mode & S_IWUSR))
            why = QStringLiteral("是只读的");
        if (!why.isEmpty()) {
            m_refused = true;
            velLog(
                QStringLiteral("待保存录音列表%1，不读取也不写入，本次运行中的待保存录音只保存在内存中：%2")
                    .arg(why, m_path));
            return false;
        }
    }
    // Each entry is written as it was last turned into text: a long list
    // costs no more than copying it.
    QByteArray bytes = "[";
    // stored caches an entry's text. An entry whose fields change needs stored emptied, or its old
    // text is written again.
    for (VelPendingSave &save : saves) {
        if (save.stored.isEmpty())
            save.stored = toJson(save);
        // A comma goes before every entry but the first, so an empty list writes [].
        if (bytes.size() > 1)
            bytes += ',';
        bytes += save.stored;
    }
    bytes += ']';
    const QString folder = QFileInfo(m_path).absolutePath();
    // The folder is created when needed; if that fails, the temporary file below fails to open.
    QDir().mkpath(folder);
    // The XXXXXX is replaced with a unique suffix, and the file sits in the list's own folder, so
    // the rename stays on one file system.
    QTemporaryFile file(m_path + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(true);
    // fsync makes the bytes durable before the rename can publish them. On any failure the old
    // list stays, and the temporary file is removed.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        velLog(QStringLiteral("无法保存待上传录音列表：%1").arg(file.errorString()));
        return false;
    }
    // rename() replaces the name itself, whatever it points to.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(m_path).constData())
        != 0) {
        velLog(QStringLiteral("无法保存待上传录音列表：%1").arg(QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    // After the rename the temporary name no longer exists, so automatic removal is turned off.
    file.setAutoRemove(false);
    // The new name itself survives a power cut once the folder is synced.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not fail the write.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
