/*
 * Static helpers that route every alert through a replaceable presenter and every open through the
 * desktop. openFileAs tries a typed opener or DefaultApplication first, then falls back to
 * openUrl, which reports a failure with a log line and an alert. The presenter and the typed
 * opener are function-local statics, so a setter changes them for all later calls, including
 * alerts already queued but not yet run.
 */
#include "VelMyUtils.h"

#include "device/VelHidapiManager.h"
#include "platform/DefaultApplication.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
// Empty until setAlertPresenter installs one, and presentAlert checks for that at run time.
VelMyUtils::AlertPresenter &presenter()
{
    static VelMyUtils::AlertPresenter instance;
    return instance;
}

// Empty by default, which makes openFileAs use DefaultApplication::launch.
VelMyUtils::TypedOpener &typedOpener()
{
    static VelMyUtils::TypedOpener instance;
    return instance;
}
} // namespace

qint64 VelMyUtils::getsTheConnectionModeOfTheCurrentDevice()
{
    // Recomputed on every call and written into the user info as a side effect.
    const qint64 mode = VelHidapiManager::sharedVelHidapiManager().hidDeviceConnected() ? 1 : 0;
    VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDeviceConnectionMode(mode);
    return mode;
}

// QUrl::fromUserInput accepts text without a scheme, such as a bare host name. The result of
// openUrl is dropped, but a failure is still reported through tellOpenFailed.
void VelMyUtils::openWebPageWithUrlString(const QString &urlString)
{
    // Until the command opener exists, the desktop's URL handler opens it.
    VelMainThread::run([urlString] { openUrl(QUrl::fromUserInput(urlString)); });
}

bool VelMyUtils::openUrl(const QUrl &url)
{
    // tellOpenFailed runs only when the desktop handler refuses.
    if (QDesktopServices::openUrl(url))
        return true;
    tellOpenFailed(url);
    return false;
}

bool VelMyUtils::openFileAs(const QString &path, const QString &mimeType)
{
    // A test opener replaces DefaultApplication entirely; its false result still leads to the
    // generic fallback.
    const bool launched
        = typedOpener() ? typedOpener()(path, mimeType) : DefaultApplication::launch(path, mimeType);
    // Short-circuits: openUrl, with its possible alert, runs only when the typed launch failed.
    return launched || openUrl(QUrl::fromLocalFile(path));
}

void VelMyUtils::setTypedOpenerForTesting(TypedOpener opener)
{
    typedOpener() = std::move(opener);
}

void VelMyUtils::tellOpenFailed(const QUrl &url)
{
    const QString what = url.isLocalFile() ? url.toLocalFile() : url.toString();
    velLog(QStringLiteral("打开失败：%1（没有可用的 xdg-open，请安装 xdg-utils）").arg(what));
    Alert alert;
    alert.style = Alert::Warning;
    alert.messageText = RakLocalizedString::rakAppLocalizedString(QStringLiteral("打开失败"));
    alert.informativeText = RakLocalizedString::rakAppLocalizedString(
                                QStringLiteral("没有找到可以打开它的程序，请安装 xdg-utils。"))
        + QLatin1Char('\n') + what;
    alert.buttons << RakLocalizedString::rakAppLocalizedString(QStringLiteral("好的"));
    // No completion: the presenter receives an empty function.
    presentAlert(alert, nullptr);
}

void VelMyUtils::showMessgeWithTitle(const QString &title, const QString &cancelButton,
    const QString &confirmButton, const QString &message, AlertCompletion callback)
{
    Alert alert;
    alert.style = Alert::Warning;
    alert.messageText = RakLocalizedString::rakAppLocalizedString(title);
    // Empty strings are skipped; if both button titles are empty, the alert carries no buttons.
    if (!message.isEmpty())
        alert.informativeText = RakLocalizedString::rakAppLocalizedString(message);
    if (!cancelButton.isEmpty())
        alert.buttons << RakLocalizedString::rakAppLocalizedString(cancelButton);
    if (!confirmButton.isEmpty())
        alert.buttons << RakLocalizedString::rakAppLocalizedString(confirmButton);
    presentAlert(alert, std::move(callback));
}

void VelMyUtils::presentAlert(const Alert &alert, AlertCompletion completion)
{
    // The alert is copied and the completion moved into the queued call. The presenter is looked
    // up only when this runs on the main thread.
    VelMainThread::run([alert, completion = std::move(completion)]() mutable {
        if (!presenter()) {
            velLog(QStringLiteral("无法显示提示（没有窗口）：%1 %2")
                       .arg(alert.messageText, alert.informativeText));
            return;
        }
        presenter()(alert, std::move(completion));
    });
}

void VelMyUtils::setAlertPresenter(AlertPresenter alertPresenter)
{
    presenter() = std::move(alertPresenter);
}
