#include "VelRecordSaveQueue.h"

#include "settings/VelSanboxFileManager.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkInformation>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <sys/stat.h>

#include "cloud/VelHttpRequestManager.h"

namespace {

// A burst of changes (many deferrals, many saves ending) is written once.
constexpr int kStoreDelayMs = 300;

bool statOf(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString journalPathBeside(const QString &storePath)
{
    return QFileInfo(storePath).dir().filePath(QStringLiteral("recordingsInProgress.json"));
}

} // namespace

VelRecordSaveQueue &VelRecordSaveQueue::sharedVelRecordSaveQueue()
{
    static VelRecordSaveQueue *queue = [] {
        auto *made
            = new VelRecordSaveQueue(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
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
    , m_file(storePath)
    , m_journal(journalPathBeside(storePath))
{
    m_pumpTimer.setSingleShot(true);
    connect(&m_pumpTimer, &QTimer::timeout, this, &VelRecordSaveQueue::pump);
    m_storeTimer.setSingleShot(true);
    connect(&m_storeTimer, &QTimer::timeout, this, &VelRecordSaveQueue::store);
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (m_storeTimer.isActive())
                store();
        });
    }
}

VelRecordSaveQueue::~VelRecordSaveQueue()
{
    if (m_storeTimer.isActive())
        store();
}

qint64 VelRecordSaveQueue::now()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

void VelRecordSaveQueue::recordingBegun(
    const QVariantMap &record, const QString &fileName, const QString &filePath)
{
    loadJournal();
    Entry entry;
    entry.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.record = record;
    entry.fileName = fileName;
    entry.filePath = filePath;
    m_begun.append(entry);
    m_begunThisRun.insert(entry.key);
    writeJournal();
}

void VelRecordSaveQueue::saveRecord(
    const QVariantMap &record, const QString &fileName, const QString &filePath)
{
    Entry entry;
    // The journal's name for the recording, if it has one: should the
    // journal outlive this save (a crash between the two writes), the next
    // start knows it is already on the list.
    loadJournal();
    const auto begun = std::find_if(m_begun.begin(), m_begun.end(),
        [&](const Entry &each) { return !filePath.isEmpty() && each.filePath == filePath; });
    entry.key = begun != m_begun.end() ? begun->key : QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.record = record;
    entry.fileName = fileName;
    entry.filePath = filePath;
    m_entries.append(entry);
    m_keys.insert(entry.key);
    // On disk before the first request: a crash or a quit mid-save leaves it
    // for the next start. The journal lets go of it once the list has it.
    if (begun != m_begun.end())
        m_handedOver.insert(entry.key);
    store();
    watchNetwork();
    schedulePump();
}

void VelRecordSaveQueue::resumePending()
{
    watchNetwork();
    if (m_loadRequested)
        return;
    m_loadRequested = true;
    // Off the start-up path: the file may be large.
    QTimer::singleShot(0, this, &VelRecordSaveQueue::loadPending);
}

void VelRecordSaveQueue::retryAll()
{
    for (Entry &entry : m_entries)
        entry.dueAt = 0;
    m_pauses.releaseHold();
    schedulePump();
}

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

void VelRecordSaveQueue::pump()
{
    const qint64 t = now();
    const auto wakeAt = [this, t](qint64 at) {
        const int wait = int(std::clamp<qint64>(at - t, 0, std::numeric_limits<int>::max()));
        if (!m_pumpTimer.isActive() || m_pumpTimer.remainingTime() > wait)
            m_pumpTimer.start(wait);
    };
    if (t < m_pauses.holdUntil()) {
        wakeAt(m_pauses.holdUntil());
        return;
    }
    qint64 nextDue = std::numeric_limits<qint64>::max();
    qsizetype i = 0;
    while (i < m_entries.size() && m_running < kMaxRunning) {
        const Entry &entry = m_entries.at(i);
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
        if (now() < m_pauses.holdUntil()) // a failure that holds everything back
            break;
    }
    if (now() < m_pauses.holdUntil()) {
        wakeAt(m_pauses.holdUntil());
        return;
    }
    if (m_running < kMaxRunning && i >= m_entries.size() && nextDue != std::numeric_limits<qint64>::max())
        wakeAt(std::max(nextDue, m_pauses.holdUntil()));
}

bool VelRecordSaveQueue::isRecordingOfOurs(const Entry &entry, QHash<QString, bool> &folders)
{
    // Only a recording the app made: its own name form, directly in the
    // recordings folder, one recordings were kept in before it changed, or
    // the Documents folder (the default one).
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
    const QString folder = QFileInfo(path).canonicalFilePath();
    QStringList ours {files.recordingsDirectory(), files.getDocumentPath()};
    ours += files.earlierRecordingsDirectories();
    bool allowed = false;
    for (const QString &each : std::as_const(ours)) {
        if (!folder.isEmpty() && !each.isEmpty() && QFileInfo(each).canonicalFilePath() == folder)
            allowed = true;
    }
    folders.insert(path, allowed);
    return allowed;
}

void VelRecordSaveQueue::run(const QString &key)
{
    Entry *entry = find(key);
    if (!entry || entry->busy)
        return;
    // A link, a FIFO or a device is never a recording (a missing file is
    // told at its upload: the record with its text is still worth making).
    struct stat info = {};
    if (!entry->filePath.isEmpty() && statOf(entry->filePath, info) && !S_ISREG(info.st_mode)) {
        dropUnusable(key, QStringLiteral("不是普通文件"));
        return;
    }
    entry->busy = true;
    ++m_running;
    if (entry->recordId.isEmpty())
        create(key);
    else if (entry->playURL.isEmpty())
        upload(key);
    else
        update(key);
}

void VelRecordSaveQueue::create(const QString &key)
{
    Entry *entry = find(key);
    QPointer<VelRecordSaveQueue> self(this);
    const QString userId = entry->record.value(QStringLiteral("userid")).toString();
    if (entry->createSent && !userId.isEmpty()) {
        // An earlier creation may have reached the service (its answer was
        // lost, or the app ended before the id was kept): that record is
        // used rather than a second one made.
        VelRecordSaveSteps::lookUp(
            userId, entry->fileName, [self, key](const VelRecordSaveSteps::Outcome &found) {
                if (!self)
                    return;
                Entry *saved = self->find(key);
                if (!saved)
                    return;
                if (!found.ok) {
                    self->defer(key, found.why,
                        found.failure == Failure::Permanent ? Failure::Passing : found.failure);
                    return;
                }
                if (!found.value.isEmpty()) {
                    velLog(QStringLiteral("录音已在云端（编号 %1），不再新建：%2")
                               .arg(found.value, saved->fileName));
                    self->created(key, found.value, QStringLiteral("found"));
                    return;
                }
                saved->createSent = false;
                self->create(key);
            });
        return;
    }
    if (!entry->createSent) {
        // Known on disk before the request goes: whatever becomes of its
        // answer, the next try looks first.
        entry->createSent = true;
        entry->stored.clear();
        store();
    }
    VelRecordSaveSteps::create(entry->record, [self, key](const VelRecordSaveSteps::Outcome &outcome) {
        if (!self)
            return;
        if (!self->find(key))
            return;
        if (outcome.ok)
            self->created(key, outcome.value, QStringLiteral("created"));
        else if (outcome.failure == Failure::Permanent)
            self->refuse(key, outcome.why, true);
        else
            self->defer(key, outcome.why, outcome.failure);
    });
}

void VelRecordSaveQueue::created(const QString &key, const QString &recordId, const QString &step)
{
    Entry *saved = find(key);
    saved->recordId = recordId;
    saved->createSent = false;
    saved->stored.clear();
    m_pauses.stepSucceeded();
    // The id is on disk before the upload begins.
    store();
    emit saveProgressed(saved->fileName, step);
    if (find(key))
        upload(key);
}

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
    VelRecordSaveSteps::upload(entry->fileName, entry->filePath, knownMD5,
        [self, key, size, modified](const VelaliyunOSSUtil::Upload &upload) {
            if (!self)
                return;
            Entry *saved = self->find(key);
            if (!saved)
                return;
            if (!upload.contentMD5.isEmpty()) {
                saved->contentMD5 = upload.contentMD5;
                saved->md5Size = size;
                saved->md5Modified = modified;
            }
            if (!upload.success) {
                using File = VelOSSClient::PutFailure::File;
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
                const Failure failure = VelRecordSaveSteps::judgeHttpStatus(upload.httpStatus);
                if (failure == Failure::Permanent)
                    self->refuse(key, upload.result, true);
                else
                    self->defer(key, upload.result, failure);
                return;
            }
            velLog(QStringLiteral("阿里云返回播放链接：%1").arg(upload.result));
            saved->playURL = upload.result;
            saved->stored.clear();
            self->m_pauses.stepSucceeded();
            self->storeSoon();
            emit self->saveProgressed(saved->fileName, QStringLiteral("uploaded"));
            self->update(key);
        });
}

void VelRecordSaveQueue::update(const QString &key)
{
    const Entry *entry = find(key);
    QPointer<VelRecordSaveQueue> self(this);
    VelRecordSaveSteps::update(
        entry->recordId, entry->playURL, [self, key](const VelRecordSaveSteps::Outcome &outcome) {
            if (!self || !self->find(key))
                return;
            if (outcome.ok)
                self->finish(key);
            else if (outcome.failure == Failure::Permanent)
                self->refuse(key, outcome.why, true);
            else
                self->defer(key, outcome.why, outcome.failure);
        });
}

void VelRecordSaveQueue::release(Entry &entry)
{
    if (!entry.busy)
        return;
    entry.busy = false;
    --m_running;
}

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
    Entry *entry = find(key);
    release(*entry);
    const Entry done = *entry;
    remove(key);
    m_pauses.clear();
    emit saveProgressed(done.fileName, QStringLiteral("updated"));
    m_savedThisRun.append(done.fileName);
    VelNotificationCenter::defaultCenter().post(
        QString::fromLatin1(VelNotification::HadRecordListNotifation));
    emit recordSaved(done.fileName, done.recordId);
    schedulePump();
}

void VelRecordSaveQueue::defer(const QString &key, const QString &reason, Failure failure)
{
    if (failure == Failure::Permanent) {
        refuse(key, reason, true);
        return;
    }
    Entry *entry = find(key);
    release(*entry);
    // Offline tries reach no one: they are not counted against the save.
    if (failure == Failure::Passing) {
        ++entry->attempts;
        entry->stored.clear();
    }
    if (entry->attempts >= kMaxAttempts) {
        refuse(key, QStringLiteral("已尝试 %1 次：%2").arg(QString::number(entry->attempts), reason), true);
        return;
    }
    // The service or the network is the likely cause: every save waits, with
    // pauses that grow while failures follow each other.
    const qint64 t = now();
    const int pause = m_pauses.failed(entry->attempts, t);
    entry->dueAt = t + pause;
    storeSoon();
    velLog(QStringLiteral("录音保存未完成（%1），%2 秒后重试：%3（待保存 %4 个）")
               .arg(reason, QString::number(pause / 1000.0), entry->fileName,
                   QString::number(m_entries.size())));
    const QString fileName = entry->fileName;
    schedulePump();
    emit saveDeferred(fileName, reason);
}

void VelRecordSaveQueue::refuse(const QString &key, const QString &reason, bool fileKept)
{
    Entry *entry = find(key);
    release(*entry);
    const QString fileName = entry->fileName;
    const QString filePath = entry->filePath.isEmpty() ? entry->fileName : entry->filePath;
    velLog(QStringLiteral("录音未能保存到云端，不再重试（%1）：%2").arg(reason, filePath));
    remove(key);
    m_notices.refused(filePath, fileKept);
    emit saveRefused(fileName, reason);
    schedulePump();
}

void VelRecordSaveQueue::dropUnusable(const QString &key, const QString &reason)
{
    Entry *entry = find(key);
    release(*entry);
    const QString filePath = entry->filePath;
    remove(key);
    m_notices.dropped(filePath, reason);
    emit saveDropped(filePath, reason);
    schedulePump();
}

void VelRecordSaveQueue::logPending() const
{
    if (m_entries.isEmpty())
        return;
    // A handful by name: the list may be long.
    constexpr qsizetype kNamed = 10;
    QStringList lines;
    for (qsizetype i = 0; i < std::min(kNamed, m_entries.size()); ++i) {
        const Entry &entry = m_entries.at(i);
        const char *step = entry.recordId.isEmpty() ? "新建" : entry.playURL.isEmpty() ? "上传" : "更新";
        lines << QStringLiteral("%1（待%2，已试 %3 次）")
                     .arg(entry.fileName, QString::fromUtf8(step))
                     .arg(entry.attempts);
    }
    if (m_entries.size() > kNamed)
        lines << QStringLiteral("……");
    velLog(
        QStringLiteral("待保存的录音 %1 个：%2").arg(m_entries.size()).arg(lines.join(QStringLiteral("；"))));
}

void VelRecordSaveQueue::loadPending()
{
    const VelPendingSaveFile::Contents contents = m_file.read();
    if (contents.opened == VelPendingSaveFile::Opened::LeftAlone) {
        m_loadDone = true;
        store(); // says once why it is not written
    }
    if (contents.opened != VelPendingSaveFile::Opened::Read) {
        finishLoading();
        return;
    }
    // Element by element: every complete entry of a cut-off or damaged list
    // is still a recording waiting to be saved. A long list is taken over a
    // slice at a time, so the app keeps answering meanwhile.
    m_reading = std::make_unique<Reading>();
    m_reading->elements = contents.elements;
    m_reading->broken = !contents.complete;
    readSome();
}

void VelRecordSaveQueue::readSome()
{
    constexpr qsizetype kPerTurn = 2000;
    Reading &reading = *m_reading;
    const qsizetype end = std::min(reading.next + kPerTurn, reading.elements.size());
    for (; reading.next < end; ++reading.next) {
        const QByteArray element = reading.elements.at(reading.next);
        reading.elements[reading.next] = QByteArray();
        bool exact = false;
        std::optional<Entry> parsed = VelPendingSaveFile::parse(element, kMaxAttempts, &exact);
        if (!parsed) {
            reading.broken = true;
            continue;
        }
        Entry &entry = *parsed;
        if (exact)
            entry.stored = element;
        if (entry.key.isEmpty() || entry.record.isEmpty() || m_keys.contains(entry.key))
            continue;
        if (!isRecordingOfOurs(entry, reading.folders)) {
            ++reading.dropped;
            m_notices.dropped(entry.filePath, QStringLiteral("不在录音文件夹中或不是本应用的文件名"));
            emit saveDropped(entry.filePath, QStringLiteral("不是本应用的录音文件"));
            continue;
        }
        m_entries.append(entry);
        m_keys.insert(entry.key);
        ++reading.taken;
    }
    if (reading.next < reading.elements.size()) {
        schedulePump(); // the first saves need not wait for the last entries
        QTimer::singleShot(0, this, &VelRecordSaveQueue::readSome);
        return;
    }
    finishLoading();
}

void VelRecordSaveQueue::finishLoading()
{
    m_loadDone = true;
    int taken = 0;
    if (m_reading) {
        taken = m_reading->taken;
        if (m_reading->broken) {
            m_file.keepAside(QStringLiteral("无法完整解析（恢复 %1 个）").arg(taken));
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
    recoverUnfinished();
    schedulePump();
}

void VelRecordSaveQueue::loadJournal()
{
    if (m_journalRead)
        return;
    m_journalRead = true;
    const VelPendingSaveFile::Contents contents = m_journal.read();
    for (const QByteArray &element : contents.elements) {
        std::optional<Entry> entry = VelPendingSaveFile::parse(element, kMaxAttempts);
        if (entry && !entry->key.isEmpty() && !entry->filePath.isEmpty())
            m_begun.append(*entry);
    }
}

void VelRecordSaveQueue::writeJournal()
{
    m_journal.write(m_begun);
}

void VelRecordSaveQueue::recoverUnfinished()
{
    loadJournal();
    QHash<QString, bool> folders;
    QList<Entry> recovered;
    QList<Entry> kept;
    bool changed = false;
    for (Entry &begun : m_begun) {
        if (m_begunThisRun.contains(begun.key)) {
            kept.append(begun);
            continue;
        }
        changed = true;
        if (m_keys.contains(begun.key))
            continue; // on the list already: the app ended between the two writes
        struct stat info = {};
        if (!statOf(begun.filePath, info) || !S_ISREG(info.st_mode)) {
            velLog(QStringLiteral("未结束的录音文件已不存在：%1").arg(begun.filePath));
            continue;
        }
        if (!isRecordingOfOurs(begun, folders)) {
            m_notices.dropped(begun.filePath, QStringLiteral("不在录音文件夹中或不是本应用的文件名"));
            emit saveDropped(begun.filePath, QStringLiteral("不是本应用的录音文件"));
            continue;
        }
        if (m_repair)
            begun.record.insert(QStringLiteral("duration"), m_repair(begun.filePath));
        // Saved before, perhaps, by a run that ended before the journal
        // heard of it: looked up by its name before it is created.
        begun.createSent = true;
        begun.stored.clear();
        velLog(QStringLiteral("保存上次未结束的录音：%1").arg(begun.fileName));
        recovered.append(begun);
    }
    if (!changed)
        return;
    for (const Entry &entry : std::as_const(recovered)) {
        m_entries.append(entry);
        m_keys.insert(entry.key);
        m_handedOver.insert(entry.key);
    }
    m_begun = kept + recovered;
    // The list holds them before the journal lets go of them.
    store();
    writeJournal();
    emit recordingsRecovered(int(recovered.size()));
}

void VelRecordSaveQueue::storeSoon()
{
    if (!m_storeTimer.isActive())
        m_storeTimer.start(kStoreDelayMs);
}

bool VelRecordSaveQueue::store()
{
    m_storeTimer.stop();
    if (m_loadRequested && !m_loadDone)
        return false; // the file still holds entries not read yet
    const bool written = m_file.write(m_entries);
    // A list kept in memory only (its file refused) is as far as they go.
    if ((written || m_file.refused()) && !m_handedOver.isEmpty()) {
        m_begun.erase(std::remove_if(m_begun.begin(), m_begun.end(),
                          [this](const Entry &begun) { return m_handedOver.contains(begun.key); }),
            m_begun.end());
        m_handedOver.clear();
        writeJournal();
    }
    return written;
}
