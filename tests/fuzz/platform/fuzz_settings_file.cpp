// Arbitrary settings files read the way the app reads its own at start: every
// value through each typed reader, and archived values through the readers
// of the logged-in user and of colours. "@LONG@" in an input stands for a
// text just over the longest value the app reads, so the dropping of
// overlong lines is reached too.
#include "platform/VelUserDefaults.h"
#include "settings/VelUserInfoItem.h"
#include "util/VelKeyedArchiver.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr qsizetype kValueLimit = 1024 * 1024;

QTemporaryDir *g_dir = nullptr;
qint64 g_run = 0;

bool sameUser(const VelUserInfoItem &a, const VelUserInfoItem &b)
{
    return a.archivedData() == b.archivedData();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The app reads its settings with its GUI application made: a stored
    // value may name a GUI type (a pixmap), which only that can make.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    QStandardPaths::setTestModeEnabled(true);
    static QTemporaryDir dir;
    g_dir = &dir;
    // The reading logs what it drops; the fuzzer's own output stays readable.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    if (text.count("@LONG@") > 2)
        return 0; // a few overlong lines say as much as many
    text.replace("@LONG@", QByteArray(kValueLimit + 16, 'v'));
    // One file, its time set apart for each input: a settings file is cached
    // by its name and read again only when its size or time changed (a name
    // per input would grow that cache, and hide a leak of one input).
    const QString path = g_dir->filePath(QStringLiteral("defaults.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()
            || !file.flush()
            || !file.setFileTime(QDateTime::fromSecsSinceEpoch(++g_run), QFileDevice::FileModificationTime))
            abort();
    }

    VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
    defaults.reloadForTesting(path);
    const QStringList keys = QSettings(path, QSettings::IniFormat).allKeys();
    for (const QString &key : keys) {
        const QVariant value = defaults.objectForKey(key);
        const QString string = defaults.stringForKey(key);
        const QByteArray bytes = defaults.dataForKey(key);
        (void)defaults.integerForKey(key);
        (void)defaults.boolForKey(key);
        (void)value.toStringList();
        if (string.size() > kValueLimit || bytes.size() > kValueLimit)
            abort(); // an overlong value reached the app
        (void)VelKeyedArchiver::unarchiveColor(bytes);
        // A user read back is archived again at the next login change: it
        // reads back the same.
        if (const auto user = VelUserInfoItem::unarchive(bytes)) {
            const auto again = VelUserInfoItem::unarchive(user->archivedData());
            if (!again || !sameUser(*user, *again))
                abort();
        }
    }
    QFile::remove(path);
    return 0;
}
