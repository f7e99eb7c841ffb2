/*
 * Reports each refused presenter tool once per process. refused() holds the title keys already
 * reported. refuse() localizes the title and reason, logs them, and hands them to the desktop
 * notifier, with showWithoutFocus as the way to show them otherwise.
 */
#include "VelPresenterNotice.h"

#include "overlays/VelSpeechViewShow.h"
#include "platform/DesktopNotifier.h"
#include "platform/DesktopSession.h"
#include "platform/PresenterBackends.h"
#include "settings/RakLocalizedString.h"
#include "util/VelLog.h"

#include <QSet>

namespace {
// Long enough to read two sentences.
constexpr double kHudNoticeSeconds = 8.0;

// A function-local static, made on first use, keyed by the untranslated title key.
QSet<QString> &refused()
{
    static QSet<QString> tools;
    return tools;
}
} // namespace

bool VelPresenterNotice::refuseOverlay(const QString &toolTitleKey)
{
    const DesktopSession &session = DesktopSession::current();
    if (PresenterBackends::overlay(session) != PresenterBackends::Overlay::Unavailable)
        return false;
    refuse(toolTitleKey, PresenterBackends::overlayRefusalKey(session));
    return true;
}

void VelPresenterNotice::refuse(const QString &toolTitleKey, const QString &reasonKey)
{
    // A later refusal of the same tool says nothing, even with another reason.
    if (refused().contains(toolTitleKey))
        return;
    refused().insert(toolTitleKey);
    const QString tool = RakLocalizedString::rakAppLocalizedString(toolTitleKey);
    // The pattern is localized first, then the localized tool name fills %1.
    const QString title
        = RakLocalizedString::rakAppLocalizedString(QStringLiteral("%1在此桌面上不可用")).arg(tool);
    const QString reason = RakLocalizedString::rakAppLocalizedString(reasonKey);
    velLog(QStringLiteral("%1：%2").arg(title, reason));
    DesktopNotifier::notify(
        title, reason, DesktopNotifier::Urgency::Normal, &VelPresenterNotice::showWithoutFocus);
}

void VelPresenterNotice::showWithoutFocus(const QString &title, const QString &body)
{
    // Where the HUD is an ordinary window, the compositor would give it the
    // focus of the slides: the log line is all there is.
    if (DesktopSession::current().hud() == DesktopSession::Hud::PlainWindows) {
        velLog(QStringLiteral("没有桌面通知服务，HUD 会夺走焦点：此提示只写入日志"));
        return;
    }
    VelSpeechViewShow &hud = VelSpeechViewShow::sharedVelSpeechViewShow();
    // Title over body in one text, then dismissed with the eight-second notice time.
    hud.showSpeechView(title + QLatin1Char('\n') + body, 0, 0);
    hud.dismissSpeechView(kHudNoticeSeconds);
}

void VelPresenterNotice::resetForTesting()
{
    // Cleared keys are reported again on their next refusal.
    refused().clear();
}
