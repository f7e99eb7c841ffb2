#include "platform/DefaultApplication.h"

#include "platform/linux/GioLibrary.h"
#include "util/VelLog.h"

#include <QFile>

// The launch spawns the application and returns; nothing waits for it.
bool DefaultApplication::launch(const QString &path, const QString &mimeType)
{
    const GioLibrary *gio = GioLibrary::get();
    if (!gio)
        return false;
    GAppInfo *app = gio->appInfoGetDefaultForType(mimeType.toUtf8().constData(), FALSE);
    if (!app) {
        velLog(QStringLiteral("没有 %1 的默认程序，改用通用方式打开").arg(mimeType));
        return false;
    }
    GFile *file = gio->fileNewForPath(QFile::encodeName(path).constData());
    GList files = {file, nullptr, nullptr};
    GError *error = nullptr;
    const bool launched = gio->appInfoLaunch(app, &files, nullptr, &error);
    const char *id = gio->appInfoGetId(app);
    const QString name = QString::fromUtf8(id ? id : gio->appInfoGetName(app));
    if (launched) {
        velLog(QStringLiteral("用 %1 打开 %2").arg(name, mimeType));
    } else {
        velLog(QStringLiteral("%1 无法启动：%2，改用通用方式打开")
                   .arg(name, QString::fromUtf8(error ? error->message : "?")));
        gio->clearError(&error);
    }
    gio->objectUnref(file);
    gio->objectUnref(app);
    return launched;
}
