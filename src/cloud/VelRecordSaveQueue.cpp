#include "VelRecordSaveQueue.h"

#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelNetError.h"
#include "cloud/VelaliyunOSSUtil.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInformation>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace {

QString failureText(const QVariant &result)
{
    if (result.canConvert<VelNetError>())
        return result.value<VelNetError>().localizedDescription();
    return result.toString();
}

// "rc" of a service reply; nullopt when the reply carries none.
std::optional<qint64> replyCode(const QVariantMap &reply)
{
    const QVariant rc = reply.value(QStringLiteral("rc"));
    bool ok = false;
    const qint64 code = rc.toLongLong(&ok);
    return ok ? std::optional<qint64>(code) : std::nullopt;
}

QString recordIdOf(const QVariantMap &reply)
{
    const QVariant id = reply.value(QStringLiteral("data")).toMap().value(QStringLiteral("id"));
    bool ok = false;
    const qint64 number = id.toLongLong(&ok);
    if (ok)
        return QString::number(number);
    return id.metaType().id() == QMetaType::QString ? id.toString().trimmed() : QString();
}

} // namespace

VelRecordSaveQueue &VelRecordSaveQueue::sharedVelRecordSaveQueue()
{
    static VelRecordSaveQueue *queue = [] {
        auto *made = new VelRecordSaveQueue(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                                .filePath(QStringLiteral("pendingRecordSaves.json")));
        // What is waiting and what was saved in this run, for the state query.
        VelUiState::registerProvider(QStringLiteral("recordSaves"), [made] {
            QJsonArray pending;
            for (const Entry &entry : std::as_const(made->m_entries))
                pending.append(entry.fileName);
            return QJsonObject {{QStringLiteral("pending"), pending},
                {QStringLiteral("saved"), QJsonArray::fromStringList(made->m_savedThisRun)}};
        });
        return made;
    }();
    return *queue;
}

VelRecordSaveQueue::VelRecordSaveQueue(const QString &storePath, QObject *parent)
    : QObject(parent)
    , m_storePath(storePath)
{
}

VelRecordSaveQueue::~VelRecordSaveQueue() = default;

int VelRecordSaveQueue::backoffMs(int attempts) const
{
    qint64 pause = m_backoff.firstMs;
    for (int i = 1; i < attempts && pause < m_backoff.maxMs; ++i)
        pause *= 2;
    return int(std::min<qint64>(pause, m_backoff.maxMs));
}

void VelRecordSaveQueue::saveRecord(const QVariantMap &record, const QString &fileName, const QString &filePath)
{
    Entry entry;
    entry.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.record = record;
    entry.fileName = fileName;
    entry.filePath = filePath;
    m_entries.append(entry);
    // On disk before the first request: a crash or a quit mid-save leaves it
    // for the next start.
    store();
    watchNetwork();
    run(entry.key);
}

void VelRecordSaveQueue::resumePending()
{
    load();
    watchNetwork();
    logPending();
    retryAll();
}

void VelRecordSaveQueue::retryAll()
{
    QStringList keys;
    for (const Entry &entry : std::as_const(m_entries))
        keys << entry.key;
    for (const QString &key : keys)
        run(key);
}

void VelRecordSaveQueue::watchNetwork()
{
    if (m_watching)
        return;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information)
        return;
    m_watching = true;
    connect(information, &QNetworkInformation::reachabilityChanged, this,
        [this](QNetworkInformation::Reachability reachability) {
            if (reachability == QNetworkInformation::Reachability::Online && !m_entries.isEmpty()) {
                velLog(QStringLiteral("网络已恢复，重新保存未完成的录音"));
                retryAll();
            }
        });
}

VelRecordSaveQueue::Entry *VelRecordSaveQueue::find(const QString &key)
{
    for (Entry &entry : m_entries) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

void VelRecordSaveQueue::run(const QString &key)
{
    Entry *entry = find(key);
    if (!entry || entry->busy)
        return;
    entry->busy = true;
    if (entry->recordId.isEmpty())
        create(key);
    else if (entry->playURL.isEmpty())
        upload(key);
    else
        update(key);
}

void VelRecordSaveQueue::create(const QString &key)
{
    const Entry *entry = find(key);
    QPointer<VelRecordSaveQueue> self(this);
    VelHttpRequestManager::sharedVelHttpRequestManager().addNew(
        entry->record, [self, key](bool success, const QVariant &result) {
            if (!self)
                return;
            Entry *saved = self->find(key);
            if (!saved)
                return;
            if (!success) {
                velLog(QStringLiteral("新建录音上传失败"));
                velLog(failureText(result));
                self->defer(key, failureText(result));
                return;
            }
            const QVariantMap reply = result.toMap();
            const std::optional<qint64> rc = replyCode(reply);
            if (!rc) {
                self->defer(key, QStringLiteral("新建录音的回复没有 rc"));
                return;
            }
            if (*rc != 0) {
                // The service refused this record; asking again gets the same answer.
                const QString why
                    = QStringLiteral("rc=%1 %2").arg(*rc).arg(reply.value(QStringLiteral("msg")).toString());
                velLog(QStringLiteral("新建录音被拒绝：%1").arg(why));
                const QString fileName = saved->fileName;
                self->drop(key);
                emit self->saveRefused(fileName, why);
                return;
            }
            const QString recordId = recordIdOf(reply);
            if (recordId.isEmpty()) {
                // An update without an id would create a second, empty record.
                velLog(QStringLiteral("新建录音的回复没有录音编号（data.id），暂不上传"));
                self->defer(key, QStringLiteral("新建录音的回复没有录音编号"));
                return;
            }
            saved->recordId = recordId;
            self->store();
            emit self->saveProgressed(saved->fileName, QStringLiteral("created"));
            self->upload(key);
        });
}

void VelRecordSaveQueue::upload(const QString &key)
{
    const Entry *entry = find(key);
    if (!QFileInfo::exists(entry->filePath)) {
        // Nothing can bring the audio back; the record stays without it.
        velLog(QStringLiteral("录音文件不存在，无法上传：%1").arg(entry->filePath));
        const QString fileName = entry->fileName;
        drop(key);
        emit saveRefused(fileName, QStringLiteral("录音文件不存在"));
        return;
    }
    QPointer<VelRecordSaveQueue> self(this);
    VelaliyunOSSUtil::sharedVelaliyunOSSUtil().uploadRecordWavFileWithFileName(
        entry->fileName, entry->filePath, [self, key](bool success, const QString &result) {
            // The block runs on the upload pool; the list lives on the main thread.
            QMetaObject::invokeMethod(
                qApp,
                [self, key, success, result] {
                    if (!self)
                        return;
                    Entry *saved = self->find(key);
                    if (!saved)
                        return;
                    if (!success) {
                        self->defer(key, result);
                        return;
                    }
                    velLog(QStringLiteral("阿里云返回播放链接：%1").arg(result));
                    saved->playURL = result;
                    self->store();
                    emit self->saveProgressed(saved->fileName, QStringLiteral("uploaded"));
                    self->update(key);
                },
                Qt::QueuedConnection);
        });
}

void VelRecordSaveQueue::httpUpdateRecordWithRecordId(
    const QString &recordId, const QString &playURL, std::function<void(bool, const QString &)> done)
{
    QVariantMap parameters {{QStringLiteral("id"), recordId}, {QStringLiteral("attr1"), playURL}};
    bool numeric = false;
    const qint64 number = recordId.toLongLong(&numeric);
    if (numeric)
        parameters.insert(QStringLiteral("id"), number);
    VelHttpRequestManager::sharedVelHttpRequestManager().addNew(
        parameters, [done](bool success, const QVariant &result) {
            QString why;
            if (!success) {
                why = failureText(result);
            } else {
                // A refused update is no success: the record still has no play address.
                const QVariantMap reply = result.toMap();
                const std::optional<qint64> rc = replyCode(reply);
                if (!rc || *rc != 0)
                    why = QStringLiteral("rc=%1 %2")
                              .arg(rc ? QString::number(*rc) : QStringLiteral("?"),
                                  reply.value(QStringLiteral("msg")).toString());
            }
            if (why.isEmpty()) {
                velLog(QStringLiteral("wav上传成功，录音更新成功"));
            } else {
                velLog(QStringLiteral("wav上传成功，录音更新失败"));
                velLog(why);
            }
            if (done)
                done(why.isEmpty(), why);
        });
}

void VelRecordSaveQueue::update(const QString &key)
{
    const Entry *entry = find(key);
    QPointer<VelRecordSaveQueue> self(this);
    httpUpdateRecordWithRecordId(entry->recordId, entry->playURL, [self, key](bool ok, const QString &why) {
        if (!self || !self->find(key))
            return;
        if (ok)
            self->finish(key);
        else
            self->defer(key, why);
    });
}

void VelRecordSaveQueue::finish(const QString &key)
{
    const Entry done = *find(key);
    drop(key);
    emit saveProgressed(done.fileName, QStringLiteral("updated"));
    m_savedThisRun.append(done.fileName);
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadRecordListNotifation));
    emit recordSaved(done.fileName, done.recordId);
}

void VelRecordSaveQueue::defer(const QString &key, const QString &reason)
{
    Entry *entry = find(key);
    entry->busy = false;
    ++entry->attempts;
    const int pause = backoffMs(entry->attempts);
    store();
    velLog(QStringLiteral("录音保存未完成（%1），%2 秒后重试：%3")
               .arg(reason)
               .arg(pause / 1000.0)
               .arg(entry->fileName));
    logPending();
    const QString fileName = entry->fileName;
    QTimer::singleShot(pause, this, [this, key] { run(key); });
    emit saveDeferred(fileName, reason);
}

void VelRecordSaveQueue::drop(const QString &key)
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                        [&key](const Entry &entry) { return entry.key == key; }),
        m_entries.end());
    store();
}

void VelRecordSaveQueue::logPending() const
{
    if (m_entries.isEmpty())
        return;
    QStringList lines;
    for (const Entry &entry : m_entries) {
        const char *step = entry.recordId.isEmpty() ? "新建" : entry.playURL.isEmpty() ? "上传" : "更新";
        lines << QStringLiteral("%1（待%2，已试 %3 次）")
                     .arg(entry.fileName, QString::fromUtf8(step))
                     .arg(entry.attempts);
    }
    velLog(QStringLiteral("待保存的录音 %1 个：%2").arg(m_entries.size()).arg(lines.join(QStringLiteral("；"))));
}

void VelRecordSaveQueue::load()
{
    QFile file(m_storePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &value : saved) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.key = object.value(QStringLiteral("key")).toString();
        entry.record = object.value(QStringLiteral("record")).toObject().toVariantMap();
        entry.fileName = object.value(QStringLiteral("fileName")).toString();
        entry.filePath = object.value(QStringLiteral("filePath")).toString();
        entry.recordId = object.value(QStringLiteral("recordId")).toString();
        entry.playURL = object.value(QStringLiteral("playURL")).toString();
        entry.attempts = object.value(QStringLiteral("attempts")).toInt();
        if (entry.key.isEmpty() || entry.record.isEmpty() || find(entry.key))
            continue;
        m_entries.append(entry);
    }
}

void VelRecordSaveQueue::store() const
{
    QJsonArray saved;
    for (const Entry &entry : m_entries) {
        saved.append(QJsonObject {{QStringLiteral("key"), entry.key},
            {QStringLiteral("record"), QJsonObject::fromVariantMap(entry.record)},
            {QStringLiteral("fileName"), entry.fileName}, {QStringLiteral("filePath"), entry.filePath},
            {QStringLiteral("recordId"), entry.recordId}, {QStringLiteral("playURL"), entry.playURL},
            {QStringLiteral("attempts"), entry.attempts}});
    }
    QDir().mkpath(QFileInfo(m_storePath).absolutePath());
    QSaveFile file(m_storePath);
    if (!file.open(QIODevice::WriteOnly)) {
        velLog(QStringLiteral("无法保存待上传录音列表：%1").arg(file.errorString()));
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(saved).toJson(QJsonDocument::Compact));
    if (!file.commit())
        velLog(QStringLiteral("无法保存待上传录音列表：%1").arg(file.errorString()));
}
