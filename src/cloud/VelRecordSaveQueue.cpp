/*
 * Keeps each requested cloud save of a recording until it is done, across restarts, as three
 * network steps per save: create the record to get its id, upload the audio file to get a play
 * address, then update the record with that address. Entries live in m_entries (with m_keys for
 * lookup) and are mirrored to a JSON array file that is rewritten beside itself and renamed over.
 * pump starts due entries up to kMaxRunning, and each finished step leads straight to the next
 * step while the entry stays busy. Failures are sorted as Permanent, Passing or Offline: defer
 * retries with growing pauses, refuse gives up and batches a desktop notice, and dropUnusable
 * discards quietly. resumePending reads the file in slices, and store writes nothing until that
 * reading is done.
 */
#include "VelRecordSaveQueue.h"

#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelNetError.h"
#include "cloud/VelaliyunOSSUtil.h"
#include "platform/DesktopNotifier.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelSanboxFileManager.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInformation>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A network error gives its localized description; any other result is shown as its own text.
QString failureText(const QVariant &result)
{
    if (result.canConvert<VelNetError>())
        return result.value<VelNetError>().localizedDescription();
    return result.toString();
}

// "rc" of a service reply; nullopt when the reply carries none.
std::optional<qint64> replyCode(const QVariantMap &reply)
{
    // A missing "rc" gives an invalid QVariant and so nullopt; numeric text such as "0" converts
    // and counts as code 0.
    const QVariant rc = reply.value(QStringLiteral("rc"));
    bool ok = false;
    const qint64 code = rc.toLongLong(&ok);
    return ok ? std::optional<qint64>(code) : std::nullopt;
}

QString recordIdOf(const QVariantMap &reply)
{
    // A numeric id, or text holding one, comes back as its decimal text (42 or "42" give "42").
    // Other text is trimmed, and any other type gives an empty string, which callers treat as "no
    // id".
    const QVariant id = reply.value(QStringLiteral("data")).toMap().value(QStringLiteral("id"));
    bool ok = false;
    const qint64 number = id.toLongLong(&ok);
    if (ok)
        return QString::number(number);
    return id.metaType().id() == QMetaType::QString ? id.toString().trimmed() : QString();
}

// Refusals that come close together are told in one notice.
constexpr qint64 kNoticeGapMs = 10000;
// Entries of the pending-saves file that name no recording of ours: the
// first few are logged one by one, the rest counted.
constexpr int kDroppedLinesLogged = 20;
// A burst of changes (many deferrals, many saves ending) is written once.
constexpr int kStoreDelayMs = 300;

// lstat describes a link itself, not its target, so callers can tell a symbolic link apart from
// the file it points to.
bool statOf(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

VelRecordSaveQueue &VelRecordSaveQueue::sharedVelRecordSaveQueue()
{
    // Made with new and held by a function-local static, so the first call builds the one
    // instance, registers its state provider once, and the instance lives to the end of the
    // process.
    static VelRecordSaveQueue *queue = [] {
        auto *made = new VelRecordSaveQueue(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                                .filePath(QStringLiteral("pendingRecordSaves.json")));
        // What is waiting and what was saved in this run, for the state query.
        VelUiState::registerProvider(QStringLiteral("recordSaves"), [made] {
            // Only file names are reported: the pending ones in queue order, then those finished
            // during this run.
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
    // All four timers are single-shot; each is restarted only when there is work for it.
    m_pumpTimer.setSingleShot(true);
    connect(&m_pumpTimer, &QTimer::timeout, this, &VelRecordSaveQueue::pump);
    m_storeTimer.setSingleShot(true);
    connect(&m_storeTimer, &QTimer::timeout, this, &VelRecordSaveQueue::store);
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, &VelRecordSaveQueue::showRefusals);
    m_droppedSummary.setSingleShot(true);
    connect(&m_droppedSummary, &QTimer::timeout, this, [this] {
        // Fires 2 s after the first unlogged drop and reports how many drops were counted but not
        // logged one by one.
        if (m_droppedQuiet > 0)
            velLog(QStringLiteral("另有 %1 个待保存录音不是本应用的录音文件，已丢弃").arg(m_droppedQuiet));
        m_droppedQuiet = 0;
    });
    if (QCoreApplication::instance()) {
        // A write still waiting out its 300 ms delay is done now, so changes made just before
        // quitting reach the file.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (m_storeTimer.isActive())
                store();
        });
    }
}

VelRecordSaveQueue::~VelRecordSaveQueue()
{
    // Same flush as at quit, for a queue destroyed without the application quitting.
    if (m_storeTimer.isActive())
        store();
}

qint64 VelRecordSaveQueue::now()
{
    // One monotonic clock, started at the first call and shared by every instance. dueAt and
    // m_holdUntil are measured on it, which is why neither is written to the file.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// firstMs is doubled once per attempt beyond the first, and doubling stops once maxMs is reached,
// so the product cannot overflow. With firstMs 1000 and maxMs 60000, attempts 4 gives
// 1000→2000→4000→8000, and attempts 0 or 1 give 1000.
int VelRecordSaveQueue::backoffMs(int attempts) const
{
    qint64 pause = m_backoff.firstMs;
    for (int i = 1; i < attempts && pause < m_backoff.maxMs; ++i)
        pause *= 2;
    return int(std::min<qint64>(pause, m_backoff.maxMs));
}

// Example: 404 is Permanent; 408, 429, 500, 503, 0 or -1 are Passing.
VelRecordSaveQueue::Failure VelRecordSaveQueue::judgeHttpStatus(int status)
{
    // A client error is the same at every try, except a time-out and "too many".
    if (status >= 400 && status < 500 && status != 408 && status != 429)
        return Failure::Permanent;
    return Failure::Passing;
}

VelRecordSaveQueue::Failure VelRecordSaveQueue::judgeRequestFailure(const QVariant &result)
{
    // The code is clamped to -1..1000 before being narrowed to int, so a huge transport code
    // cannot wrap into the 400–499 range.
    if (!velIsNetError(result))
        return Failure::Offline; // "请检查网络": the network is known to be down
    // An HTTP status is the error's code; transport and parse failures carry
    // other codes.
    return judgeHttpStatus(int(std::clamp<qint64>(result.value<VelNetError>().code, -1, 1000)));
}

VelRecordSaveQueue::Failure VelRecordSaveQueue::judgeUpdateRc(qint64 rc)
{
    // 1: the request itself is wrong; 2: the record is gone (deleted while its
    // save was pending). Neither changes; other codes are the service's own
    // trouble.
    return rc == 1 || rc == 2 ? Failure::Permanent : Failure::Passing;
}

// A fresh UUID key per call: saving the same file name twice makes two separate entries. stored
// starts empty, so the entry is serialized from its fields.
void VelRecordSaveQueue::saveRecord(const QVariantMap &record, const QString &fileName, const QString &filePath)
{
    Entry entry;
    entry.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.record = record;
    entry.fileName = fileName;
    entry.filePath = filePath;
    m_entries.append(entry);
    m_keys.insert(entry.key);
    // On disk before the first request: a crash or a quit mid-save leaves it
    // for the next start.
    store();
    watchNetwork();
    schedulePump();
}

void VelRecordSaveQueue::resumePending()
{
    // Watching the network is set up on every call (the call is guarded), but the file is read
    // only once per run.
    watchNetwork();
    if (m_loadRequested)
        return;
    m_loadRequested = true;
    // Off the start-up path: the file may be large.
    QTimer::singleShot(0, this, &VelRecordSaveQueue::loadPending);
}

// Busy entries are unaffected here because pump skips them; their own step decides when they are
// next due.
void VelRecordSaveQueue::retryAll()
{
    for (Entry &entry : m_entries)
        entry.dueAt = 0;
    m_holdUntil = 0;
    schedulePump();
}

// Connected once per queue; only a report of Online with something still queued triggers a retry
// of every waiting save.
void VelRecordSaveQueue::watchNetwork()
{
    if (m_watching)
        return;
    m_watching = true;
    connect(&VelHttpRequestManager::sharedVelHttpRequestManager(),
        &VelHttpRequestManager::reachabilityReported, this,
        [this](QNetworkInformation::Reachability reachability) {
            if (reachability == QNetworkInformation::Reachability::Online && !m_entries.isEmpty()) {
                velLog(QStringLiteral("网络已恢复，重新保存未完成的录音"));
                retryAll();
            }
        });
}

// The hash answers "not here" without scanning the list. The returned pointer lasts only until
// m_entries changes, so callbacks look the entry up again by key instead of keeping it.
VelRecordSaveQueue::Entry *VelRecordSaveQueue::find(const QString &key)
{
    if (!m_keys.contains(key))
        return nullptr;
    for (Entry &entry : m_entries) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

// Queued to the event loop, so any number of calls in one turn lead to a single pump; m_pumpQueued
// is cleared before pumping so pump itself may schedule again.
void VelRecordSaveQueue::schedulePump()
{
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

// Starts every idle, due entry until kMaxRunning are running, then arms m_pumpTimer for the
// earliest waiting entry or for the end of the global hold.
void VelRecordSaveQueue::pump()
{
    const qint64 t = now();
    // The timer is only ever moved earlier, never later; the clamp turns a past time into 0 and
    // keeps far times within int.
    const auto wakeAt = [this, t](qint64 at) {
        const int wait = int(std::clamp<qint64>(at - t, 0, std::numeric_limits<int>::max()));
        if (!m_pumpTimer.isActive() || m_pumpTimer.remainingTime() > wait)
            m_pumpTimer.start(wait);
    };
    // While a failure streak holds everything back, nothing starts; pump wakes again when the hold
    // ends.
    if (t < m_holdUntil) {
        wakeAt(m_holdUntil);
        return;
    }
    qint64 nextDue = std::numeric_limits<qint64>::max();
    qsizetype i = 0;
    while (i < m_entries.size() && m_running < kMaxRunning) {
        const Entry &entry = m_entries.at(i);
        // Busy entries are already running and are not counted for the next wake-up; only idle
        // ones waiting for their time are.
        if (entry.busy || entry.dueAt > t) {
            if (!entry.busy)
                nextDue = std::min(nextDue, entry.dueAt);
            ++i;
            continue;
        }
        const QString key = entry.key;
        run(key);
        // A save given up at once has left the list: the next one is at i.
        if (i < m_entries.size() && m_entries.at(i).key == key)
            ++i;
        // run may reach defer synchronously, and a new hold stops further starts in this pass.
        if (now() < m_holdUntil) // a failure that holds everything back
            break;
    }
    if (now() < m_holdUntil) {
        wakeAt(m_holdUntil);
        return;
    }
    // A timer is armed only when the whole list was looked at. If the loop stopped because
    // kMaxRunning were running, entries after i were not checked, and the next finish, defer or
    // refusal schedules a pump anyway.
    if (m_running < kMaxRunning && i >= m_entries.size() && nextDue != std::numeric_limits<qint64>::max())
        wakeAt(std::max(nextDue, m_holdUntil));
}

// Rejects a relative path, a path whose last part differs from fileName, or a name the file
// manager does not accept as a recording name. Example: "/a/b.wav" with fileName "c.wav" is
// rejected.
bool VelRecordSaveQueue::isRecordingOfOurs(const Entry &entry, QHash<QString, bool> &folders)
{
    // Only a recording the app made: its own name form, directly in the
    // recordings folder (or the Documents folder, the default one).
    const QFileInfo info(entry.filePath);
    if (!info.isAbsolute() || info.fileName() != entry.fileName
        || !VelSanboxFileManager::isRecordingFileName(entry.fileName))
        return false;
    // Many entries share a folder: each is looked at once per reading.
    const QString path = info.path();
    const auto known = folders.constFind(path);
    if (known != folders.cend())
        return *known;
    auto &files = VelSanboxFileManager::sharedManager();
    // Canonical paths resolve links and "..", so a folder reached through a link still matches. A
    // folder that does not exist gives an empty path and is never allowed.
    const QString folder = QFileInfo(path).canonicalFilePath();
    bool allowed = false;
    for (const QString &ours : {files.recordingsDirectory(), files.getDocumentPath()}) {
        if (!folder.isEmpty() && !ours.isEmpty() && QFileInfo(ours).canonicalFilePath() == folder)
            allowed = true;
    }
    folders.insert(path, allowed);
    return allowed;
}

// The step is chosen by what the entry already has: no recordId means create, an id without
// playURL means upload, and both mean update. An entry read back after a restart therefore resumes
// after its last stored step.
void VelRecordSaveQueue::run(const QString &key)
{
    Entry *entry = find(key);
    if (!entry || entry->busy)
        return;
    // A link, a FIFO or a device is never a recording (a missing file is
    // told at its upload: the record with its text is still worth making).
    struct stat info = {};
    // A failed stat (missing file, empty path) passes here; only an existing non-regular path is
    // dropped.
    if (!entry->filePath.isEmpty() && statOf(entry->filePath, info) && !S_ISREG(info.st_mode)) {
        dropUnusable(key, QStringLiteral("不是普通文件"));
        return;
    }
    // busy and m_running stay set through all following steps until release is called by finish,
    // defer, refuse or dropUnusable.
    entry->busy = true;
    ++m_running;
    if (entry->recordId.isEmpty())
        create(key);
    else if (entry->playURL.isEmpty())
        upload(key);
    else
        update(key);
}

// The entry pointer is used only to read the record before the request goes out; the reply
// re-finds by key, because the queue may be gone (QPointer) or the entry removed meanwhile.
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
                self->defer(key, failureText(result), judgeRequestFailure(result));
                return;
            }
            const QVariantMap reply = result.toMap();
            const std::optional<qint64> rc = replyCode(reply);
            // A reply without a code is treated as a passing failure, so the create is tried again
            // later.
            if (!rc) {
                self->defer(key, QStringLiteral("新建录音的回复没有 rc"), Failure::Passing);
                return;
            }
            // A nonzero rc ends the save with the local file kept, which selects the "kept
            // locally" wording of the notice.
            if (*rc != 0) {
                // The service refused this record; asking again gets the same answer.
                const QString why
                    = QStringLiteral("rc=%1 %2").arg(*rc).arg(reply.value(QStringLiteral("msg")).toString());
                velLog(QStringLiteral("新建录音被拒绝：%1").arg(why));
                self->refuse(key, why, true);
                return;
            }
            const QString recordId = recordIdOf(reply);
            if (recordId.isEmpty()) {
                // An update without an id would create a second, empty record.
                velLog(QStringLiteral("新建录音的回复没有录音编号（data.id），暂不上传"));
                self->defer(key, QStringLiteral("新建录音的回复没有录音编号"), Failure::Passing);
                return;
            }
            // Clearing stored makes the next write serialize the entry anew with its id. The entry
            // stays busy while its upload starts directly.
            saved->recordId = recordId;
            saved->stored.clear();
            self->m_failStreak = 0;
            self->storeSoon();
            emit self->saveProgressed(saved->fileName, QStringLiteral("created"));
            self->upload(key);
        });
}

// The file is described by size and modification time in nanoseconds; both stay -1 when stat
// fails. A digest made for 1048576 bytes at time T is passed on only while the file still has that
// size and time; otherwise an empty digest is passed.
void VelRecordSaveQueue::upload(const QString &key)
{
    Entry *entry = find(key);
    // The digest is read once per file: kept while the file keeps its size
    // and time.
    struct stat info = {};
    qint64 size = -1;
    qint64 modified = -1;
    if (statOf(entry->filePath, info)) {
        size = info.st_size;
        modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    const QByteArray knownMD5
        = entry->md5Size == size && entry->md5Modified == modified ? entry->contentMD5 : QByteArray();
    QPointer<VelRecordSaveQueue> self(this);
    VelaliyunOSSUtil::sharedVelaliyunOSSUtil().uploadRecordWavFile(entry->fileName, entry->filePath, knownMD5,
        [self, key, size, modified](const VelaliyunOSSUtil::Upload &upload) {
            // The block runs on the upload pool; the list lives on the main thread.
            QMetaObject::invokeMethod(
                qApp,
                [self, key, size, modified, upload] {
                    if (!self)
                        return;
                    Entry *saved = self->find(key);
                    if (!saved)
                        return;
                    // The digest is kept even when the upload failed, so a retry of the same
                    // unchanged file can pass it on.
                    if (!upload.contentMD5.isEmpty()) {
                        saved->contentMD5 = upload.contentMD5;
                        saved->md5Size = size;
                        saved->md5Modified = modified;
                    }
                    if (!upload.success) {
                        using File = VelOSSClient::PutFailure::File;
                        // Missing ends the save and says the file is gone; NotRegular is discarded
                        // like a file that is not ours; Unreadable is retried; Usable falls
                        // through to the HTTP status.
                        switch (upload.file) {
                        case File::Missing:
                            // Nothing can bring the audio back; the record stays without it.
                            velLog(QStringLiteral("录音文件不存在，无法上传：%1").arg(saved->filePath));
                            self->refuse(key, QStringLiteral("录音文件不存在"), false);
                            return;
                        case File::NotRegular:
                            self->dropUnusable(key, upload.result);
                            return;
                        case File::Unreadable:
                            self->defer(key, upload.result, Failure::Passing);
                            return;
                        case File::Usable:
                            break;
                        }
                        // Offline cannot come out of this, so failure is either Permanent (a 4xx
                        // other than 408/429) or Passing.
                        const Failure failure = judgeHttpStatus(upload.httpStatus);
                        if (failure == Failure::Permanent)
                            self->refuse(key, upload.result, true);
                        else
                            self->defer(key, upload.result, failure);
                        return;
                    }
                    velLog(QStringLiteral("阿里云返回播放链接：%1").arg(upload.result));
                    // From here on the entry is in its last step; the address is written soon
                    // after, so a restart goes straight to the update.
                    saved->playURL = upload.result;
                    saved->stored.clear();
                    self->m_failStreak = 0;
                    self->storeSoon();
                    emit self->saveProgressed(saved->fileName, QStringLiteral("uploaded"));
                    self->update(key);
                },
                Qt::QueuedConnection);
        });
}

// The id is sent as a number when its text is numeric ("42" becomes 42) and as text otherwise;
// attr1 carries the play address.
void VelRecordSaveQueue::httpUpdateRecordWithRecordId(
    const QString &recordId, const QString &playURL, std::function<void(bool, const QString &, Failure)> done)
{
    QVariantMap parameters {{QStringLiteral("id"), recordId}, {QStringLiteral("attr1"), playURL}};
    bool numeric = false;
    const qint64 number = recordId.toLongLong(&numeric);
    if (numeric)
        parameters.insert(QStringLiteral("id"), number);
    VelHttpRequestManager::sharedVelHttpRequestManager().addNew(
        parameters, [done](bool success, const QVariant &result) {
            QString why;
            Failure failure = Failure::Passing;
            // A transport failure is judged like a create failure; a reply is judged by its rc.
            if (!success) {
                why = failureText(result);
                failure = judgeRequestFailure(result);
            } else {
                // A refused update is no success: the record still has no play address.
                const QVariantMap reply = result.toMap();
                const std::optional<qint64> rc = replyCode(reply);
                // A missing rc gives "rc=?" and stays Passing; rc 1 or 2 become Permanent through
                // judgeUpdateRc, any other nonzero rc stays Passing.
                if (!rc || *rc != 0) {
                    why = QStringLiteral("rc=%1 %2")
                              .arg(rc ? QString::number(*rc) : QStringLiteral("?"),
                                  reply.value(QStringLiteral("msg")).toString());
                    if (rc)
                        failure = judgeUpdateRc(*rc);
                }
            }
            if (why.isEmpty()) {
                velLog(QStringLiteral("wav上传成功，录音更新成功"));
            } else {
                velLog(QStringLiteral("wav上传成功，录音更新失败"));
                velLog(why);
            }
            // ok is true only when no reason was set, so an empty reason always means success.
            if (done)
                done(why.isEmpty(), why, failure);
        });
}

// The reply may come after the entry was removed or the queue destroyed; both are checked before
// routing to finish, refuse or defer.
void VelRecordSaveQueue::update(const QString &key)
{
    const Entry *entry = find(key);
    QPointer<VelRecordSaveQueue> self(this);
    httpUpdateRecordWithRecordId(
        entry->recordId, entry->playURL, [self, key](bool ok, const QString &why, Failure failure) {
            if (!self || !self->find(key))
                return;
            if (ok)
                self->finish(key);
            else if (failure == Failure::Permanent)
                self->refuse(key, why, true);
            else
                self->defer(key, why, failure);
        });
}

// Guarded, so releasing an idle entry never lowers m_running twice.
void VelRecordSaveQueue::release(Entry &entry)
{
    if (!entry.busy)
        return;
    entry.busy = false;
    --m_running;
}

// Removal from m_keys decides whether anything happens, so a second call for the same key does
// nothing. Erasing invalidates every Entry pointer held by callers.
void VelRecordSaveQueue::remove(const QString &key)
{
    if (!m_keys.remove(key))
        return;
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                        [&key](const Entry &entry) { return entry.key == key; }),
        m_entries.end());
    storeSoon();
}

void VelRecordSaveQueue::finish(const QString &key)
{
    // The entry is released and copied before remove, because the pointer is invalid after remove.
    Entry *entry = find(key);
    release(*entry);
    const Entry done = *entry;
    remove(key);
    // A success ends the failure streak and the global hold; other waiting entries keep their own
    // dueAt.
    m_failStreak = 0;
    m_holdUntil = 0;
    emit saveProgressed(done.fileName, QStringLiteral("updated"));
    m_savedThisRun.append(done.fileName);
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadRecordListNotifation));
    emit recordSaved(done.fileName, done.recordId);
    // Frees a running slot, so the next due entry can start.
    schedulePump();
}

void VelRecordSaveQueue::defer(const QString &key, const QString &reason, Failure failure)
{
    // Permanent failures are routed to refuse, so below only Passing and Offline remain.
    if (failure == Failure::Permanent) {
        refuse(key, reason, true);
        return;
    }
    Entry *entry = find(key);
    release(*entry);
    // Offline tries reach no one: they are not counted against the save.
    if (failure == Failure::Passing) {
        // Only a Passing failure changes attempts, so only then does stored need rebuilding. An
        // Offline failure leaves the entry's stored text valid.
        ++entry->attempts;
        entry->stored.clear();
    }
    // The check runs for Offline too, but attempts can only have reached the limit through earlier
    // Passing failures.
    if (entry->attempts >= kMaxAttempts) {
        refuse(key, QStringLiteral("已尝试 %1 次：%2").arg(QString::number(entry->attempts), reason), true);
        return;
    }
    // The service or the network is the likely cause: every save waits, with
    // pauses that grow while failures follow each other.
    ++m_failStreak;
    const qint64 t = now();
    // The pause is the larger of the entry's own backoff and the streak's backoff. With firstMs
    // 1000, attempts 1 and a streak of 3 it is max(1000, 4000) = 4000 ms, and the hold below makes
    // every save wait 4000 ms.
    const int pause = std::max(backoffMs(std::max(entry->attempts, 1)), backoffMs(m_failStreak));
    entry->dueAt = t + pause;
    m_holdUntil = std::max(m_holdUntil, t + backoffMs(m_failStreak));
    storeSoon();
    velLog(QStringLiteral("录音保存未完成（%1），%2 秒后重试：%3（待保存 %4 个）")
               .arg(reason, QString::number(pause / 1000.0), entry->fileName,
                   QString::number(m_entries.size())));
    const QString fileName = entry->fileName;
    schedulePump();
    emit saveDeferred(fileName, reason);
}

// An entry without a path is reported by its file name. fileKept selects between the "kept
// locally" and "file no longer exists" notice wording.
void VelRecordSaveQueue::refuse(const QString &key, const QString &reason, bool fileKept)
{
    Entry *entry = find(key);
    release(*entry);
    const QString fileName = entry->fileName;
    const QString filePath = entry->filePath.isEmpty() ? entry->fileName : entry->filePath;
    velLog(QStringLiteral("录音未能保存到云端，不再重试（%1）：%2").arg(reason, filePath));
    remove(key);
    tellRefused(filePath, fileKept);
    emit saveRefused(fileName, reason);
    schedulePump();
}

// No desktop notice for these: the drop is only logged (within noteDropped's limit) and signalled.
void VelRecordSaveQueue::dropUnusable(const QString &key, const QString &reason)
{
    Entry *entry = find(key);
    release(*entry);
    const QString filePath = entry->filePath;
    remove(key);
    noteDropped(filePath, reason);
    emit saveDropped(filePath, reason);
    schedulePump();
}

// The first 20 drops of a run are logged one by one, since m_droppedLogged is never reset. Later
// ones are only counted: 25 drops give 20 lines and one summary of 5, 2 s after the 21st.
void VelRecordSaveQueue::noteDropped(const QString &filePath, const QString &reason)
{
    if (m_droppedLogged < kDroppedLinesLogged) {
        ++m_droppedLogged;
        velLog(QStringLiteral("待保存录音不是本应用的录音文件，已丢弃（%1）：%2").arg(reason, filePath));
        return;
    }
    ++m_droppedQuiet;
    if (!m_droppedSummary.isActive())
        m_droppedSummary.start(2000);
}

// Notices are at least kNoticeGapMs apart. A notice shown at 0 ms and a refusal at 3000 ms start a
// 7000 ms timer, and refusals arriving meanwhile join the same notice. A negative m_lastNotice
// counts as a full gap, so the first refusal is told at once.
void VelRecordSaveQueue::tellRefused(const QString &filePath, bool fileKept)
{
    m_refusals.append({filePath, fileKept});
    if (m_noticeTimer.isActive())
        return;
    const qint64 since = m_lastNotice < 0 ? kNoticeGapMs : now() - m_lastNotice;
    if (since >= kNoticeGapMs)
        showRefusals();
    else
        m_noticeTimer.start(int(kNoticeGapMs - since));
}

// One refusal names its file; several give only their count and the recordings folder. m_notify,
// when set, replaces the desktop notifier.
void VelRecordSaveQueue::showRefusals()
{
    if (m_refusals.isEmpty())
        return;
    QString body;
    if (m_refusals.size() == 1) {
        const Refusal &refusal = m_refusals.first();
        body = refusal.fileKept ? RakLocalizedString::rakAppLocalizedString(
                   QStringLiteral("录音未能保存到云端，已保存在本地：%1"))
                                      .arg(refusal.fileName)
                                : RakLocalizedString::rakAppLocalizedString(
                                    QStringLiteral("录音未能保存到云端，录音文件已不存在：%1"))
                                      .arg(refusal.fileName);
    } else {
        body = RakLocalizedString::rakAppLocalizedString(
            QStringLiteral("%1 个录音未能保存到云端，已保存在本地：%2"))
                   .arg(m_refusals.size())
                   .arg(VelSanboxFileManager::sharedManager().recordingsDirectory());
    }
    m_refusals.clear();
    m_lastNotice = now();
    const QString title = QStringLiteral("Travik Vazade");
    if (m_notify)
        m_notify(title, body);
    else
        DesktopNotifier::notify(title, body);
}

// Logs at most ten entries by name with their next step and attempts so far, and an ellipsis for
// the rest.
void VelRecordSaveQueue::logPending() const
{
    if (m_entries.isEmpty())
        return;
    // A handful by name: the list may be long.
    constexpr qsizetype kNamed = 10;
    QStringList lines;
    for (qsizetype i = 0; i < std::min(kNamed, m_entries.size()); ++i) {
        const Entry &entry = m_entries.at(i);
        // The same test as run's, so the step logged is the one that would be run next.
        const char *step = entry.recordId.isEmpty() ? "新建" : entry.playURL.isEmpty() ? "上传" : "更新";
        lines << QStringLiteral("%1（待%2，已试 %3 次）")
                     .arg(entry.fileName, QString::fromUtf8(step))
                     .arg(entry.attempts);
    }
    if (m_entries.size() > kNamed)
        lines << QStringLiteral("……");
    velLog(QStringLiteral("待保存的录音 %1 个：%2").arg(m_entries.size()).arg(lines.join(QStringLiteral("；"))));
}

// Scans the text by hand instead of parsing it as one document, so damage in one element does not
// lose the others. Example: [{"a":1},{"b":[2,3]},{"c" gives {"a":1} and {"b":[2,3]}, with complete
// false; "[]" gives nothing with complete true.
QList<QByteArray> VelRecordSaveQueue::arrayElements(const QByteArray &text, bool *complete)
{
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
    if (i >= size || text[i] != '[')
        return elements;
    ++i;
    while (true) {
        skipSpace();
        if (i >= size)
            return elements;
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
                // The character after a backslash is skipped, so an escaped quote does not end the
                // string.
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
        // Reaching the end of the text inside an element, an open bracket or a string means the
        // element is incomplete and is left out.
        if (i >= size || depth != 0 || inString)
            return elements; // cut off
        // The scan stopped on ',' or on the array's own ']'. The comma is stepped over; a ']' is
        // left in place for the next turn, which then reports the array as closed.
        elements.append(text.mid(start, i - start).trimmed());
        if (text[i] == ',')
            ++i;
    }
}

// The aside name carries the local time to the second; the file keeps its content under the new
// name.
void VelRecordSaveQueue::keepAside(const QString &why)
{
    const QString aside = m_storePath + QStringLiteral(".broken-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (::rename(QFile::encodeName(m_storePath).constData(), QFile::encodeName(aside).constData()) == 0)
        velLog(QStringLiteral("待保存录音列表%1，已另存为：%2").arg(why, aside));
    else
        velLog(QStringLiteral("待保存录音列表%1，无法另存：%2")
                   .arg(why, QString::fromLocal8Bit(strerror(errno))));
}

// A missing file means nothing is pending; loading still finishes, so later writes are allowed.
void VelRecordSaveQueue::loadPending()
{
    const QByteArray native = QFile::encodeName(m_storePath);
    struct stat seen = {};
    if (::lstat(native.constData(), &seen) != 0) {
        finishLoading();
        return;
    }
    // Setting m_loadDone first lets store run and find the same state, so it sets m_storeRefused
    // and logs once; nothing is written for the rest of the run.
    if (S_ISLNK(seen.st_mode) || !S_ISREG(seen.st_mode) || !(seen.st_mode & S_IWUSR)) {
        // A list that cannot be written back would be sent again at every
        // start: it is left as it is.
        m_loadDone = true;
        store(); // says once why it is not written
        finishLoading();
        return;
    }
    // The oversized file is moved aside unread; the next write starts a new file with the saves of
    // this run only.
    if (seen.st_size > kMaxStoreBytes) {
        keepAside(QStringLiteral("过大（%1 字节）").arg(qint64(seen.st_size)));
        finishLoading();
        return;
    }
    QByteArray text;
    {
        // O_NOFOLLOW refuses a link swapped in after the lstat, O_NONBLOCK keeps a FIFO from
        // blocking the open, and fstat checks the opened descriptor itself.
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened = {};
        QFile file;
        if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)
            || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            // The descriptor is closed here only when QFile did not take it over.
            if (fd >= 0 && !file.isOpen())
                ::close(fd);
            velLog(QStringLiteral("无法读取待保存录音列表：%1").arg(m_storePath));
            finishLoading();
            return;
        }
        // As much as the file holds: a buffer of the largest size allowed
        // would be taken for every small list.
        text = file.read(std::min<qint64>(kMaxStoreBytes, opened.st_size));
    }
    // Element by element: every complete entry of a cut-off or damaged list
    // is still a recording waiting to be saved. A long list is taken over a
    // slice at a time, so the app keeps answering meanwhile.
    m_reading = std::make_unique<Reading>();
    bool complete = false;
    m_reading->elements = arrayElements(text, &complete);
    // A list that was never closed counts as damaged, which later moves the file aside.
    m_reading->broken = !complete;
    readSome();
}

void VelRecordSaveQueue::readSome()
{
    // Each element's text is dropped from the list as soon as it is read, so memory is freed while
    // a long list is taken over.
    constexpr qsizetype kPerTurn = 2000;
    Reading &reading = *m_reading;
    const qsizetype end = std::min(reading.next + kPerTurn, reading.elements.size());
    for (; reading.next < end; ++reading.next) {
        const QByteArray element = reading.elements.at(reading.next);
        reading.elements[reading.next] = QByteArray();
        const QJsonDocument document = QJsonDocument::fromJson(element);
        if (!document.isObject()) {
            reading.broken = true;
            continue;
        }
        const QJsonObject object = document.object();
        Entry entry;
        entry.key = object.value(QStringLiteral("key")).toString();
        entry.record = object.value(QStringLiteral("record")).toObject().toVariantMap();
        entry.fileName = object.value(QStringLiteral("fileName")).toString();
        entry.filePath = object.value(QStringLiteral("filePath")).toString();
        entry.recordId = object.value(QStringLiteral("recordId")).toString();
        entry.playURL = object.value(QStringLiteral("playURL")).toString();
        // attempts is brought into 0..kMaxAttempts. The original text is kept as stored only when
        // nothing was changed, so fields this reader ignores are written back unchanged; a clamped
        // entry is serialized anew.
        entry.attempts = std::clamp(object.value(QStringLiteral("attempts")).toInt(), 0, kMaxAttempts);
        if (entry.attempts == object.value(QStringLiteral("attempts")).toInt())
            entry.stored = element;
        // An entry without key or record, or with a key already taken, is skipped without being
        // counted; it is not written back, since store writes only m_entries.
        if (entry.key.isEmpty() || entry.record.isEmpty() || m_keys.contains(entry.key))
            continue;
        if (!isRecordingOfOurs(entry, reading.folders)) {
            ++reading.dropped;
            noteDropped(entry.filePath, QStringLiteral("不在录音文件夹中或不是本应用的文件名"));
            emit saveDropped(entry.filePath, QStringLiteral("不是本应用的录音文件"));
            continue;
        }
        m_entries.append(entry);
        m_keys.insert(entry.key);
        ++reading.taken;
    }
    if (reading.next < reading.elements.size()) {
        // Saves found so far can start before the remaining slices are read.
        schedulePump(); // the first saves need not wait for the last entries
        QTimer::singleShot(0, this, &VelRecordSaveQueue::readSome);
        return;
    }
    finishLoading();
}

// Runs on every path out of loading, including a missing, unreadable or oversized file, so
// m_loadDone always ends up set.
void VelRecordSaveQueue::finishLoading()
{
    m_loadDone = true;
    int taken = 0;
    if (m_reading) {
        taken = m_reading->taken;
        // A damaged file is moved aside first, and the recovered entries are written at once as a
        // new file.
        if (m_reading->broken) {
            keepAside(QStringLiteral("无法完整解析（恢复 %1 个）").arg(taken));
            store();
        } else if (m_reading->dropped > 0) {
            storeSoon();
        }
        velLog(QStringLiteral("读取待保存录音 %1 个，丢弃 %2 个").arg(taken).arg(m_reading->dropped));
        m_reading.reset();
    }
    // Saves begun, or ended, while the file was read are written now.
    if (taken > 0 || !m_entries.isEmpty())
        storeSoon();
    logPending();
    emit pendingLoaded(taken);
    schedulePump();
}

// Only the fields above are written; busy, dueAt and the digest stay in memory, so after a restart
// every save is due at once.
QByteArray VelRecordSaveQueue::entryJson(const Entry &entry)
{
    return QJsonDocument(
        QJsonObject {{QStringLiteral("key"), entry.key},
            {QStringLiteral("record"), QJsonObject::fromVariantMap(entry.record)},
            {QStringLiteral("fileName"), entry.fileName}, {QStringLiteral("filePath"), entry.filePath},
            {QStringLiteral("recordId"), entry.recordId}, {QStringLiteral("playURL"), entry.playURL},
            {QStringLiteral("attempts"), entry.attempts}})
        .toJson(QJsonDocument::Compact);
}

// A change only starts the timer if it is idle, so a steady stream of changes still writes at
// least once every 300 ms.
void VelRecordSaveQueue::storeSoon()
{
    if (!m_storeTimer.isActive())
        m_storeTimer.start(kStoreDelayMs);
}

void VelRecordSaveQueue::store()
{
    // The timer is stopped first so a delayed write does not repeat one just done.
    m_storeTimer.stop();
    // Once refused, the file is left alone for the rest of the run; saves stay in memory only.
    if (m_storeRefused)
        return;
    // Writing now would replace entries not yet read; finishLoading writes instead.
    if (m_loadRequested && !m_loadDone)
        return; // the file still holds entries not read yet
    // Written beside the real file and renamed over it; never through a
    // link, and a file made read-only stays as it is.
    struct stat seen = {};
    // A missing file passes: it is simply created by the rename below.
    if (statOf(m_storePath, seen)) {
        QString why;
        if (S_ISLNK(seen.st_mode))
            why = QStringLiteral("是符号链接");
        else if (!S_ISREG(seen.st_mode))
            why = QStringLiteral("不是普通文件");
        else if (!(seen.st_mode & S_IWUSR))
            why = QStringLiteral("是只读的");
        if (!why.isEmpty()) {
            m_storeRefused = true;
            velLog(
                QStringLiteral("待保存录音列表%1，不读取也不写入，本次运行中的待保存录音只保存在内存中：%2")
                    .arg(why, m_storePath));
            return;
        }
    }
    // Each entry is written as it was last turned into text: a long list
    // costs no more than copying it.
    QByteArray bytes = "[";
    for (Entry &entry : m_entries) {
        if (entry.stored.isEmpty())
            entry.stored = entryJson(entry);
        if (bytes.size() > 1)
            bytes += ',';
        bytes += entry.stored;
    }
    bytes += ']';
    QDir().mkpath(QFileInfo(m_storePath).absolutePath());
    // The temporary file sits in the same folder so the rename stays on one file system;
    // auto-removal deletes it on any failure.
    QTemporaryFile file(m_storePath + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(true);
    // fsync runs before the rename, so the name never points to data not yet on disk.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        velLog(QStringLiteral("无法保存待上传录音列表：%1").arg(file.errorString()));
        return;
    }
    // rename() replaces the name itself, whatever it points to.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(m_storePath).constData())
        != 0) {
        velLog(QStringLiteral("无法保存待上传录音列表：%1").arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    // After the rename the temporary name no longer exists, so there is nothing left to remove.
    file.setAutoRemove(false);
}
