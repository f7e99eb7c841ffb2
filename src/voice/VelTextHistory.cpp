#include "VelTextHistory.h"

#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {
// 50 texts of 64 KiB, each escaped in JSON at worst six bytes a byte, fit
// well below this; a file larger than that is not ours to read.
constexpr qint64 kMaxFileBytes = 24 * 1024 * 1024;

const char *const kKindNames[] = {"typing", "translation", "search"};
const char *const kOutcomeNames[] = {"pasted", "clipboard", "failed", "opened", "notOpened", "sent"};

template<typename Enum, size_t N>
bool enumFromName(const QString &name, const char *const (&names)[N], Enum &value)
{
    for (size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i])) {
            value = Enum(i);
            return true;
        }
    }
    return false;
}

QString defaultFilePath()
{
    const QString settings = VelUserDefaults::standardUserDefaults().filePath();
    return QFileInfo(settings).absoluteDir().filePath(QStringLiteral("textHistory.jsonl"));
}
} // namespace

VelTextHistory &VelTextHistory::sharedVelTextHistory()
{
    static VelTextHistory instance(defaultFilePath());
    return instance;
}

VelTextHistory::VelTextHistory(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    load();
}

bool VelTextHistory::isEnabled() const
{
    const VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
    const QString key = QString::fromLatin1(kEnabledKey);
    return !defaults.contains(key) || defaults.boolForKey(key);
}

void VelTextHistory::setEnabled(bool on)
{
    VelUserDefaults::standardUserDefaults().setBool(on, QString::fromLatin1(kEnabledKey));
    if (!on) {
        m_entries.clear();
        if (QFile::exists(m_filePath) && !QFile::remove(m_filePath))
            velLog(QStringLiteral("无法删除文字历史：%1").arg(m_filePath));
    }
    emit changed();
}

QString VelTextHistory::cutText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= kMaxTextBytes)
        return text;
    // Back off to the first byte of the character that would be split.
    qsizetype end = kMaxTextBytes;
    while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(utf8.left(end));
}

void VelTextHistory::add(Kind kind, Outcome outcome, const QString &text, const QDateTime &time)
{
    if (text.isEmpty() || !isEnabled())
        return;
    m_entries.prepend({time.isValid() ? time : QDateTime::currentDateTime(), kind, outcome, cutText(text)});
    while (m_entries.size() > kMaxEntries)
        m_entries.removeLast();
    save();
    emit changed();
}

void VelTextHistory::remove(int index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    m_entries.removeAt(index);
    save();
    emit changed();
}

void VelTextHistory::clear()
{
    m_entries.clear();
    save();
    emit changed();
}

void VelTextHistory::reload()
{
    load();
    emit changed();
}

QString VelTextHistory::kindName(Kind kind)
{
    return QString::fromLatin1(kKindNames[int(kind)]);
}

QString VelTextHistory::outcomeName(Outcome outcome)
{
    return QString::fromLatin1(kOutcomeNames[int(outcome)]);
}

QString VelTextHistory::outcomeTitleKey(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Pasted:
        return QStringLiteral("已粘贴");
    case Outcome::OnClipboard:
        return QStringLiteral("在剪贴板上");
    case Outcome::Failed:
        return QStringLiteral("粘贴失败");
    case Outcome::Opened:
        return QStringLiteral("已打开");
    case Outcome::NotOpened:
        return QStringLiteral("打开失败");
    case Outcome::Sent:
        return QStringLiteral("已发送粘贴键");
    }
    return QString();
}

void VelTextHistory::load()
{
    m_entries.clear();
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!isEnabled()) {
        // Switched off while the file was kept elsewhere (an older run): off keeps nothing.
        file.remove();
        return;
    }
    if (file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
        velLog(QStringLiteral("文字历史无法读取，从空的开始：%1").arg(m_filePath));
        return;
    }
    int damaged = 0;
    while (!file.atEnd() && m_entries.size() < kMaxEntries) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        Entry entry;
        entry.time = QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
        entry.text = cutText(object.value(QLatin1String("text")).toString());
        if (!entry.time.isValid() || entry.text.isEmpty()
            || !enumFromName(object.value(QLatin1String("kind")).toString(), kKindNames, entry.kind)
            || !enumFromName(
                object.value(QLatin1String("outcome")).toString(), kOutcomeNames, entry.outcome)) {
            ++damaged; // one entry lost, not the list
            continue;
        }
        m_entries.append(entry);
    }
    if (damaged > 0)
        velLog(QStringLiteral("文字历史中有 %1 行损坏，已跳过").arg(damaged));
}

bool VelTextHistory::save()
{
    if (m_entries.isEmpty()) {
        if (QFile::exists(m_filePath))
            QFile::remove(m_filePath);
        return true;
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        velLog(QStringLiteral("无法写入文字历史：%1").arg(file.errorString()));
        return false;
    }
    // Dictated text may be anything the user said: for the user's eyes only,
    // before a byte of it is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const Entry &entry : std::as_const(m_entries)) {
        const QJsonObject object {{QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("kind"), kindName(entry.kind)},
            {QStringLiteral("outcome"), outcomeName(entry.outcome)}, {QStringLiteral("text"), entry.text}};
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
        file.write("\n");
    }
    if (!file.commit()) {
        velLog(QStringLiteral("无法写入文字历史：%1").arg(file.errorString()));
        return false;
    }
    return true;
}

QJsonObject VelTextHistory::state() const
{
    QJsonArray entries;
    for (const Entry &entry : m_entries) {
        entries.append(QJsonObject {{QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("kind"), kindName(entry.kind)},
            {QStringLiteral("outcome"), outcomeName(entry.outcome)}, {QStringLiteral("text"), entry.text}});
    }
    return QJsonObject {{QStringLiteral("enabled"), isEnabled()},
        {QStringLiteral("count"), int(m_entries.size())}, {QStringLiteral("entries"), entries}};
}
