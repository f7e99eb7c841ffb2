#include "VelModelDownloads.h"
#include "VelModelDownloadsJob.h"

#include "speechmodel/VelSpeechModelFile.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using VelModelDownloadsText::text;

namespace {

const char *stateName(VelModelDownloads::State state)
{
    switch (state) {
    case VelModelDownloads::State::Idle:
        return "idle";
    case VelModelDownloads::State::Hashing:
        return "checking";
    case VelModelDownloads::State::Running:
        return "running";
    case VelModelDownloads::State::Finishing:
        return "finishing";
    case VelModelDownloads::State::Interrupted:
        return "interrupted";
    case VelModelDownloads::State::Done:
        return "done";
    case VelModelDownloads::State::Failed:
        return "failed";
    }
    return "idle";
}

} // namespace

QString VelModelDownloads::partPath(const QString &file) const
{
    return QDir(VelModelCatalog::modelsFolder()).filePath(file + QStringLiteral(".part"));
}

QString VelModelDownloads::metaPath(const QString &file) const
{
    return QDir(VelModelCatalog::modelsFolder()).filePath(file + QStringLiteral(".part.json"));
}

void VelModelDownloads::hashPartThenRequest(const std::shared_ptr<Job> &job)
{
    const QString path = partPath(job->offer.file);
    const int generation = ++job->generation;
    if (!QFileInfo(path).isFile()) {
        job->hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
        job->offset = 0;
        request(job);
        return;
    }
    // What is already there goes into the checksum first; hundreds of
    // megabytes take seconds, so not on this thread.
    job->progress.state = State::Hashing;
    job->progress.message.clear();
    changed(*job);
    QPointer<VelModelDownloads> self(this);
    std::weak_ptr<Job> weak = job;
    QThreadPool::globalInstance()->start([self, weak, generation, path] {
        auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
        qint64 size = 0;
        bool readable = false;
        QFile part(path);
        if (part.open(QIODevice::ReadOnly)) {
            readable = true;
            for (;;) {
                const QByteArray block = part.read(1 << 20);
                if (block.isEmpty()) {
                    readable = part.error() == QFileDevice::NoError;
                    break;
                }
                hash->addData(block);
                size += block.size();
            }
        }
        VelMainThread::post([self, weak, generation, hash, size, readable] {
            const std::shared_ptr<Job> job = weak.lock();
            if (!self || !job || job->generation != generation || job->progress.state != State::Hashing)
                return;
            job->hash = readable ? hash : std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
            job->offset = readable ? size : 0;
            self->request(job);
        });
    });
}

void VelModelDownloads::complete(const std::shared_ptr<Job> &job)
{
    const QString file = job->offer.file;
    job->part->close();
    job->part.reset();
    const QByteArray sum = job->hash->result().toHex();
    if (sum != job->offer.sha256) {
        velLog(QStringLiteral("模型下载：%1 的校验和是 %2，应为 %3")
                   .arg(file, QString::fromLatin1(sum), QString::fromLatin1(job->offer.sha256)));
        fail(job, Failure::Checksum, text("下载失败：文件的校验和不符，已删除"));
        return;
    }
    // On the disk before it takes its name (a crash must not leave an empty
    // model behind a good name); syncing hundreds of megabytes can take
    // seconds, so not on this thread.
    job->progress.state = State::Finishing;
    changed(*job);
    const int generation = ++job->generation;
    const QByteArray part = QFile::encodeName(partPath(file));
    const QByteArray finalName = QFile::encodeName(QDir(VelModelCatalog::modelsFolder()).filePath(file));
    const QByteArray folder = QFile::encodeName(VelModelCatalog::modelsFolder());
    QPointer<VelModelDownloads> self(this);
    std::weak_ptr<Job> weak = job;
    QThreadPool::globalInstance()->start([self, weak, generation, part, finalName, folder] {
        int error = 0;
        const int fd = ::open(part.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            error = errno;
        if (fd >= 0)
            ::close(fd);
        // The rename replaces an older file of that name in one step.
        if (error == 0 && std::rename(part.constData(), finalName.constData()) != 0)
            error = errno;
        if (error == 0) {
            if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
        VelMainThread::post([self, weak, generation, error, finalName] {
            const std::shared_ptr<Job> job = weak.lock();
            if (!self || !job || job->generation != generation)
                return; // cancelled meanwhile: cancel removed what it found
            self->finishComplete(job, error, QFile::decodeName(finalName));
        });
    });
}

void VelModelDownloads::finishComplete(const std::shared_ptr<Job> &job, int error, const QString &finalPath)
{
    const QString file = job->offer.file;
    if (error != 0) {
        fail(job, error == ENOSPC || error == EDQUOT ? Failure::DiskFull : Failure::WriteFailed,
            error == ENOSPC || error == EDQUOT
                ? text("下载失败：磁盘已满，已删除未完成的文件")
                : text("下载失败：无法写入文件（%1）").arg(qt_error_string(error)));
        return;
    }
    QFile::remove(metaPath(file));
    // The first model becomes the choice; a later one waits for the user's.
    const QString selected = VelModelCatalog::selectedPath();
    if (selected.isEmpty() || !QFileInfo::exists(selected))
        VelModelCatalog::setSelectedPath(finalPath);
    job->progress.state = State::Done;
    job->progress.done = job->offer.bytes;
    job->progress.secondsLeft = 0;
    velLog(QStringLiteral("模型下载：%1 完成").arg(file));
    changed(*job);
    emit finished(file, true);
}

void VelModelDownloads::removePart(const QString &file) const
{
    QFile::remove(partPath(file));
    QFile::remove(metaPath(file));
}

void VelModelDownloads::writeMeta(const Job &job) const
{
    const QJsonObject meta {{QStringLiteral("url"), VelModelCatalog::downloadUrl(job.offer.file).toString()},
        {QStringLiteral("etag"), QString::fromLatin1(job.etag)},
        {QStringLiteral("lastModified"), QString::fromLatin1(job.lastModified)},
        {QStringLiteral("bytes"), double(job.offer.bytes)}};
    QSaveFile file(metaPath(job.offer.file));
    // Without it a resume still works, checked by the checksum: no failure.
    if (file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(meta).toJson(QJsonDocument::Compact)) >= 0)
        file.commit();
}

VelModelDownloads::Progress VelModelDownloads::progress(const QString &file) const
{
    if (const auto job = m_jobs.value(file))
        return job->progress;
    Progress idle;
    idle.file = file;
    const std::optional<VelModelOffer> offer = VelModelCatalog::offer(file);
    idle.total = offer ? offer->bytes : 0;
    const QFileInfo part(partPath(file));
    if (part.isFile()) {
        // An earlier run's part, waiting to be resumed.
        idle.state = State::Interrupted;
        idle.done = part.size();
    }
    return idle;
}

QStringList VelModelDownloads::partialFiles() const
{
    QStringList files;
    for (const VelModelOffer &offer : VelModelCatalog::offers()) {
        if (QFileInfo(partPath(offer.file)).isFile())
            files.append(offer.file);
    }
    return files;
}

QJsonObject VelModelDownloads::recognizerState() const
{
    const QString selected = VelModelCatalog::selectedPath();
    const VelSpeechModelFile model
        = selected.isEmpty() ? VelSpeechModelFile() : VelSpeechModelFile::inspect(selected);
    QJsonObject state;
    // Without a usable model the service recognizes English on its own engine.
    state.insert(
        QStringLiteral("engine"), model.ok() ? QStringLiteral("whisper") : QStringLiteral("pocketsphinx"));
    state.insert(QStringLiteral("model"), model.ok() ? QJsonValue(model.path) : QJsonValue());
    state.insert(QStringLiteral("languages"),
        QJsonArray::fromStringList(model.ok() ? model.languages() : QStringList {QStringLiteral("en")}));
    if (m_current.isEmpty()) {
        state.insert(QStringLiteral("download"), QJsonValue());
    } else {
        const Progress now = progress(m_current);
        state.insert(QStringLiteral("download"),
            QJsonObject {{QStringLiteral("file"), now.file},
                {QStringLiteral("state"), QLatin1String(stateName(now.state))},
                {QStringLiteral("bytes"), double(now.done)}, {QStringLiteral("total"), double(now.total)},
                {QStringLiteral("message"), now.message}});
    }
    return state;
}
