#include "checkUpdateUtil.h"

#include "cloud/VelHomeViewModel.h"
#include "cloud/VelNetLogMask.h"
#include "device/VelMyUtils.h"
#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelTextBounds.h"

#include <QUrl>
#include <QVariant>

namespace {

const QString kNoRemindVersionKey = QStringLiteral("NoRemindVersionKey");

checkUpdateUtil::WindowPresenter &presenter()
{
    static checkUpdateUtil::WindowPresenter instance;
    return instance;
}

} // namespace

checkUpdateUtil &checkUpdateUtil::sharedcheckUpdateUtil()
{
    static checkUpdateUtil instance;
    return instance;
}

void checkUpdateUtil::setWindowPresenter(WindowPresenter windowPresenter)
{
    presenter() = std::move(windowPresenter);
}

void checkUpdateUtil::setNoRemindVersion(const QString &version)
{
    m_NoRemindVersion = version;
    VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
    defaults.setString(version, kNoRemindVersionKey);
    defaults.synchronize();
}

void checkUpdateUtil::checkVersionCallback(std::function<void(bool)> callback)
{
    m_getNewVersionCallback = std::move(callback);
    setNoRemindVersion(VelUserDefaults::standardUserDefaults().stringForKey(kNoRemindVersionKey));
    // The checker is a process-wide singleton: it outlives every reply.
    VelHomeViewModel::sharedVelHomeViewModel().httpGetNewAppVersionCallback(
        [this](bool success, const QVariant &result) { handleReply(success, result); });
}

void checkUpdateUtil::handleReply(bool success, const QVariant &result)
{
    const auto callback = m_getNewVersionCallback;
    // The keys are held back only while the latest answer asks for a
    // mandatory update: any other answer releases them.
    m_mustToUpdate = false;
    if (!success) {
        velLog(QStringLiteral("接口请求出错！"));
        if (callback)
            callback(false);
        return;
    }
    const QVariantMap reply = result.toMap();
    velLog(QStringLiteral("检查更新回复：\n%1").arg(VelNetLogMask::describe(reply)));
    const qint64 code = reply.value(QStringLiteral("code")).toLongLong();
    if (code > 0) {
        m_version = reply.value(QStringLiteral("version")).toString();
        m_url = reply.value(QStringLiteral("url")).toString();
        m_message = reply.value(QStringLiteral("contents")).toString();
        const auto bound = [](QString &text, qsizetype limit, const char *what) {
            const qsizetype size = text.size();
            if (VelTextBounds::cut(text, limit))
                velLog(QStringLiteral("更新回复的%1过长（%2 个字符），只取前 %3 个")
                           .arg(QString::fromUtf8(what))
                           .arg(size)
                           .arg(limit));
        };
        bound(m_version, VelTextBounds::kVersion, "版本号");
        bound(m_url, VelTextBounds::kTitle, "地址");
        bound(m_message, VelTextBounds::kNotes, "更新说明");
        m_mustToUpdate = reply.value(QStringLiteral("is_mandatory")).toBool();
        // A mandatory update holds every key of the mouse back, so its window
        // always shows, whatever version the user asked not to hear about.
        if (m_mustToUpdate || m_NoRemindVersion != m_version)
            showCheckUpdateWindow();
        if (callback)
            callback(true);
    } else {
        // A negative code is the service saying there is nothing to offer:
        // the caller hears "no update" rather than nothing at all.
        if (callback)
            callback(false);
    }
}

void checkUpdateUtil::showCheckUpdateWindow()
{
    VelMainThread::run([this] {
        if (presenter().show)
            presenter().show(*this);
        else
            velLog(QStringLiteral("新版本 %1 已发布").arg(m_version));
    });
}

void checkUpdateUtil::noUpdateAction()
{
    setNoRemindVersion(m_version);
    if (presenter().close)
        presenter().close();
}

bool checkUpdateUtil::isOpenableUpdateURL(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !parsed.host().isEmpty();
}

void checkUpdateUtil::gotoUpdateAction()
{
    // The address comes from a reply: anything but a web page (a local file,
    // a program's own scheme) is refused rather than handed to the system.
    if (!isOpenableUpdateURL(m_url)) {
        velLog(QStringLiteral("更新地址不是网页地址，不打开：%1").arg(m_url));
        return;
    }
    VelMyUtils::openUrl(QUrl(m_url, QUrl::StrictMode));
}
