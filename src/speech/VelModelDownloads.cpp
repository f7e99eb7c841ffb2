#include "VelModelDownloads.h"
#include "VelModelDownloadsJob.h"

#include "util/VelLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTimer>

namespace {

int g_autoResumeDelayMs = 3000;
// A connection that brings nothing for this long counts as dropped.
constexpr int kStallMs = 30 * 1000;
// Speed and time left are measured over this window.
constexpr qint64 kSpeedWindowMs = 5000;

} // namespace

using VelModelDownloadsText::text;

void VelModelDownloads::setAutoResumeDelayMsForTesting(int ms)
{
    g_autoResumeDelayMs = ms;
}

VelModelDownloads &VelModelDownloads::sharedVelModelDownloads()
{
    static VelModelDownloads *shared = new VelModelDownloads(qApp);
    return *shared;
}

VelModelDownloads::VelModelDownloads(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

VelModelDownloads::~VelModelDownloads()
{
    // A download in flight stays a part on disk, to be resumed later.
    for (const std::shared_ptr<Job> &job : std::as_const(m_jobs)) {
        if (job->reply) {
            job->reply->disconnect(this);
            job->reply->abort();
        }
    }
}

void VelModelDownloads::start(const QString &file)
{
    if (isActive(file))
        return;
    const std::optional<VelModelOffer> offer = VelModelCatalog::offer(file);
    if (!offer) {
        velLog(QStringLiteral("模型下载：没有这个模型 %1").arg(file));
        return;
    }
    auto job = std::make_shared<Job>();
    job->offer = *offer;
    job->progress.file = file;
    job->progress.total = offer->bytes;
    if (const auto previous = m_jobs.value(file))
        job->autoResumed = previous->autoResumed && previous->progress.state == State::Interrupted;
    m_jobs.insert(file, job);
    m_current = file;
    if (!QDir().mkpath(VelModelCatalog::modelsFolder())) {
        fail(job, Failure::WriteFailed, text("下载失败：无法创建模型文件夹"));
        return;
    }
    velLog(QStringLiteral("模型下载：%1 从 %2").arg(file, VelModelCatalog::downloadUrl(file).toString()));
    hashPartThenRequest(job);
}

void VelModelDownloads::request(const std::shared_ptr<Job> &job)
{
    const QString file = job->offer.file;
    job->part = std::make_unique<QFile>(partPath(file));
    // Unbuffered: a full disk shows at the write that meets it, not later.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
        | (job->offset > 0 ? QIODevice::Append : QIODevice::Truncate);
    if (!job->part->open(mode)) {
        fail(job, Failure::WriteFailed, text("下载失败：无法写入文件（%1）").arg(job->part->errorString()));
        return;
    }
    job->part->setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (job->offset > job->offer.bytes) {
        // Longer than the model can be: nothing of it is worth keeping.
        job->part->resize(0);
        job->offset = 0;
        job->hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    }
    job->progress.done = job->offset;
    job->progress.state = State::Running;
    job->progress.failure = Failure::None;
    job->progress.message.clear();
    job->progress.bytesPerSecond = 0;
    job->progress.secondsLeft = -1;
    job->headersSeen = false;
    job->writing = false;
    job->samples.clear();
    job->clock.start();

    QNetworkRequest request(VelModelCatalog::downloadUrl(file));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kStallMs);
    // The checksum is of the file itself, not of some encoding of it.
    request.setRawHeader("Accept-Encoding", "identity");
    if (job->offset > 0) {
        QFile metaFile(metaPath(file));
        if (metaFile.open(QIODevice::ReadOnly)) {
            const QJsonObject meta = QJsonDocument::fromJson(metaFile.read(64 * 1024)).object();
            job->etag = meta.value(QStringLiteral("etag")).toString().toLatin1();
            job->lastModified = meta.value(QStringLiteral("lastModified")).toString().toLatin1();
        }
        request.setRawHeader("Range", "bytes=" + QByteArray::number(job->offset) + '-');
        // Another version of the file on the server sends the whole file instead.
        if (!job->etag.isEmpty())
            request.setRawHeader("If-Range", job->etag);
        else if (!job->lastModified.isEmpty())
            request.setRawHeader("If-Range", job->lastModified);
    }
    QNetworkReply *reply = m_network->get(request);
    job->reply = reply;
    std::weak_ptr<Job> weak = job;
    connect(reply, &QNetworkReply::readyRead, this, [this, weak] {
        if (const auto job = weak.lock())
            onData(job);
    });
    connect(reply, &QNetworkReply::finished, this, [this, weak, reply] {
        reply->deleteLater();
        const auto job = weak.lock();
        if (job && job->reply == reply)
            onFinished(job);
    });
    changed(*job);
}

void VelModelDownloads::onHeaders(const std::shared_ptr<Job> &job)
{
    QNetworkReply *reply = job->reply;
    job->headersSeen = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qint64 total = -1;
    if (status == 206) {
        // "bytes FIRST-LAST/TOTAL": it must go on where the part ends.
        const QByteArray range = reply->rawHeader("Content-Range").trimmed();
        const qsizetype dash = range.indexOf('-');
        const qsizetype slash = range.indexOf('/');
        const qint64 first
            = range.startsWith("bytes ") && dash > 6 ? range.mid(6, dash - 6).toLongLong() : -1;
        total = slash > 0 ? range.mid(slash + 1).toLongLong() : -1;
        if (first != job->offset) {
            velLog(QStringLiteral("模型下载：服务器返回的范围不符：%1").arg(QString::fromLatin1(range)));
            fail(job, Failure::Unknown, text("下载失败：服务器的回答无法使用"));
            return;
        }
        job->writing = true;
    } else if (status == 200) {
        if (job->offset > 0) {
            // The server sends the whole file (it has another version, or no
            // ranges): start over.
            job->part->resize(0);
            job->part->seek(0);
            job->offset = 0;
            job->progress.done = 0;
            job->hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        total = length.isValid() ? length.toLongLong() : -1;
        job->writing = true;
    } else {
        return; // an error's body: the status says it all when the reply ends
    }
    if (total >= 0 && total != job->offer.bytes) {
        velLog(QStringLiteral("模型下载：%1 的长度是 %2，应为 %3")
                   .arg(job->offer.file)
                   .arg(total)
                   .arg(job->offer.bytes));
        fail(job, Failure::Checksum, text("下载失败：服务器上的文件不是预期的模型，已删除"));
        return;
    }
    job->etag = reply->rawHeader("ETag");
    job->lastModified = reply->rawHeader("Last-Modified");
    writeMeta(*job);
}

void VelModelDownloads::onData(const std::shared_ptr<Job> &job)
{
    if (!job->reply || job->progress.state != State::Running)
        return;
    if (!job->headersSeen) {
        onHeaders(job);
        if (job->progress.state != State::Running)
            return;
    }
    const QByteArray data = job->reply->readAll();
    if (!job->writing || data.isEmpty())
        return;
    if (job->progress.done + data.size() > job->offer.bytes) {
        fail(job, Failure::Checksum, text("下载失败：服务器上的文件不是预期的模型，已删除"));
        return;
    }
    // A write that stops short says why only when tried again.
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 step = job->part->write(data.constData() + written, data.size() - written);
        if (step <= 0)
            break;
        written += step;
    }
    if (written != data.size()) {
        const bool full = job->part->error() == QFileDevice::ResourceError;
        velLog(QStringLiteral("模型下载：写入失败：%1").arg(job->part->errorString()));
        fail(job, full ? Failure::DiskFull : Failure::WriteFailed,
            full ? text("下载失败：磁盘已满，已删除未完成的文件")
                 : text("下载失败：无法写入文件（%1）").arg(job->part->errorString()));
        return;
    }
    job->hash->addData(data);
    job->progress.done += data.size();
    measure(*job);
    changed(*job);
}

void VelModelDownloads::onFinished(const std::shared_ptr<Job> &job)
{
    QNetworkReply *reply = job->reply;
    if (job->progress.state != State::Running)
        return;
    onData(job); // whatever came with the end
    if (job->progress.state != State::Running)
        return;
    job->reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 416 && job->offset == job->offer.bytes) {
        complete(job); // the part was whole already
    } else if (status >= 400) {
        velLog(QStringLiteral("模型下载：%1 被拒绝：HTTP %2").arg(job->offer.file).arg(status));
        fail(job, Failure::Refused, text("下载失败：服务器拒绝了下载（HTTP %1）").arg(status));
    } else if (reply->error() != QNetworkReply::NoError) {
        interrupt(job, reply->errorString());
    } else if (job->progress.done < job->offer.bytes) {
        interrupt(job, QStringLiteral("the reply ended early"));
    } else {
        complete(job);
    }
}

void VelModelDownloads::interrupt(const std::shared_ptr<Job> &job, const QString &why)
{
    velLog(QStringLiteral("模型下载：%1 在 %2 字节处中断：%3")
               .arg(job->offer.file)
               .arg(job->progress.done)
               .arg(why));
    stopTransfer(job);
    job->progress.state = State::Interrupted;
    job->progress.failure = Failure::Network;
    job->progress.message = text("连接中断，可以继续下载");
    job->progress.bytesPerSecond = 0;
    job->progress.secondsLeft = -1;
    changed(*job);
    if (job->autoResumed || g_autoResumeDelayMs < 0)
        return;
    job->autoResumed = true;
    std::weak_ptr<Job> weak = job;
    QTimer::singleShot(g_autoResumeDelayMs, this, [this, weak] {
        const auto job = weak.lock();
        if (job && m_jobs.value(job->offer.file) == job && job->progress.state == State::Interrupted)
            start(job->offer.file);
    });
}

void VelModelDownloads::fail(const std::shared_ptr<Job> &job, Failure failure, const QString &message)
{
    stopTransfer(job);
    removePart(job->offer.file);
    job->progress.state = State::Failed;
    job->progress.failure = failure;
    job->progress.message = message;
    job->progress.done = 0;
    job->progress.bytesPerSecond = 0;
    job->progress.secondsLeft = -1;
    changed(*job);
    emit finished(job->offer.file, false);
}

void VelModelDownloads::cancel(const QString &file)
{
    if (const std::shared_ptr<Job> job = m_jobs.take(file)) {
        ++job->generation;
        job->progress.state = State::Idle;
        stopTransfer(job);
    }
    removePart(file);
    velLog(QStringLiteral("模型下载：%1 已取消").arg(file));
    if (m_current == file)
        m_current.clear();
    emit progressChanged(file);
}

void VelModelDownloads::stopTransfer(const std::shared_ptr<Job> &job)
{
    if (QNetworkReply *reply = job->reply) {
        job->reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (job->part)
        job->part->close();
    job->part.reset();
}

void VelModelDownloads::measure(Job &job)
{
    const qint64 now = job.clock.elapsed();
    job.samples.push_back({now, job.progress.done});
    while (job.samples.size() > 2 && now - job.samples.front().first > kSpeedWindowMs)
        job.samples.pop_front();
    const qint64 spanMs = now - job.samples.front().first;
    if (spanMs < 200)
        return;
    job.progress.bytesPerSecond
        = double(job.progress.done - job.samples.front().second) * 1000.0 / double(spanMs);
    job.progress.secondsLeft = job.progress.bytesPerSecond > 0
        ? double(job.progress.total - job.progress.done) / job.progress.bytesPerSecond
        : -1;
}

void VelModelDownloads::changed(const Job &job)
{
    emit progressChanged(job.offer.file);
}

bool VelModelDownloads::isActive(const QString &file) const
{
    const auto job = m_jobs.value(file);
    return job
        && (job->progress.state == State::Hashing || job->progress.state == State::Running
            || job->progress.state == State::Finishing);
}

QString VelModelDownloads::currentFile() const
{
    return m_current;
}
