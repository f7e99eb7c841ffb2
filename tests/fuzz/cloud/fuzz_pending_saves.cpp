// Arbitrary pending-saves files read the way the app reads its own at start:
// every complete entry of a damaged list is recovered. "@REC@" in an input
// stands for the recordings folder, so entries can name recordings of the
// app. What the reading leaves on disk must read back to the same saves, as
// one complete list.
#include "cloud/VelPendingSaveFile.h"
#include "cloud/VelRecordSaveQueue.h"
#include "settings/VelSanboxFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

QTemporaryDir *g_dir = nullptr;
QString g_store;

using Saves = QList<VelRecordSaveQueue::Entry>;

// Reads the file at g_store the way a start-up does and gives the saves it
// took; the queue is gone before it would start any of them.
Saves load(bool *brokenFile = nullptr)
{
    auto queue = std::make_unique<VelRecordSaveQueue>(g_store);
    int taken = -1;
    QEventLoop loop;
    QObject::connect(queue.get(), &VelRecordSaveQueue::pendingLoaded, &loop, [&](int count) {
        taken = count;
        loop.quit();
    });
    queue->resumePending();
    loop.exec();
    const Saves saves = queue->pending();
    if (taken != saves.size())
        abort(); // the count told is not what was taken
    queue.reset(); // writes what changed
    if (brokenFile) {
        const QStringList aside
            = QDir(g_dir->path())
                  .entryList({QStringLiteral("pendingRecordSaves.json.broken-*")}, QDir::Files);
        *brokenFile = !aside.isEmpty();
        for (const QString &name : aside)
            QFile::remove(g_dir->filePath(name));
    }
    return saves;
}

bool sameSaves(const Saves &a, const Saves &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto &x = a.at(i);
        const auto &y = b.at(i);
        if (x.key != y.key || x.record != y.record || x.fileName != y.fileName || x.filePath != y.filePath
            || x.recordId != y.recordId || x.playURL != y.playURL || x.attempts != y.attempts)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QStandardPaths::setTestModeEnabled(true);
    static QTemporaryDir dir;
    g_dir = &dir;
    QDir(g_dir->path()).mkpath(QStringLiteral("recordings"));
    VelSanboxFileManager::sharedManager().setRecordingsDirectory(
        g_dir->filePath(QStringLiteral("recordings")));
    g_store = g_dir->filePath(QStringLiteral("pendingRecordSaves.json"));
    // The reading logs what it finds; the fuzzer's own output stays readable.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    // A list longer than one slice of the reading starts saves between the
    // slices: those would go to the network.
    if (VelPendingSaveFile::arrayElements(text).size() > 2000)
        return 0;
    text.replace("@REC@", QFile::encodeName(g_dir->filePath(QStringLiteral("recordings"))));
    {
        QFile file(g_store);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            abort();
    }

    bool broken = false;
    const Saves first = load(&broken);
    QFile written(g_store);
    if (!written.open(QIODevice::ReadOnly))
        abort(); // a list was there: it is there still (or again)
    const QByteArray after = written.readAll();
    written.close();
    // Whatever was written is one complete list.
    bool complete = false;
    if (after != text) {
        const QList<QByteArray> elements = VelPendingSaveFile::arrayElements(after, &complete);
        if (!complete || !QJsonDocument::fromJson(after).isArray() || elements.size() != first.size())
            abort();
    } else if (broken) {
        abort(); // a damaged list was set aside but not replaced
    }
    // Reading what was left gives the same saves, and finds nothing damaged.
    bool brokenAgain = false;
    const Saves second = load(&brokenAgain);
    if (!sameSaves(first, second))
        abort();
    if (after != text && brokenAgain)
        abort();
    QFile::remove(g_store);
    return 0;
}
