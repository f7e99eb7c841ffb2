#include "VelCmdService.h"

#include "device/VelMyUtils.h"

#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"

#include <QFileInfo>

VelCmdService &VelCmdService::sharedVelCmdService()
{
    static VelCmdService instance;
    return instance;
}

QUrl VelCmdService::urlForCmdPath(const QString &path)
{
    QString address = path;
    if (!address.startsWith(QLatin1String("http://")) && !address.startsWith(QLatin1String("https://")))
        address = QStringLiteral("http://%1").arg(address);
    // Tolerant parsing encodes what an address may not hold (a space becomes
    // %20) and keeps escapes already there, such as an encoded search text.
    return QUrl(address, QUrl::TolerantMode);
}

bool VelCmdService::open(const QUrl &url)
{
    if (!m_opener)
        return VelMyUtils::openUrl(url);
    const bool opened = m_opener(url);
    if (!opened)
        VelMyUtils::tellOpenFailed(url);
    return opened;
}

bool VelCmdService::openFileWithCmdPath(const QString &path, const QString &cmdType)
{
    if (path.isNull())
        return false;
    velLog(QStringLiteral("打开：%1").arg(path));
    if (cmdType == QLatin1String("folder") || cmdType == QLatin1String("file")) {
        // Stored as a plain path under the text itself as key.
        const QString stored = VelUserDefaults::standardUserDefaults().objectForKey(path).toString();
        if (stored.isEmpty())
            return false;
        return open(QUrl::fromLocalFile(QFileInfo(stored).absoluteFilePath()));
    }
    return open(urlForCmdPath(path));
}
