/*
 * Posts synthesized key events through a KeyEventPoster, but only after the poster's trust test
 * passes. When the test fails, systemAccessibilityStatus raises a single alert and refuses.
 * m_showAlert stays set from the moment that alert is raised until its completion runs, so
 * refusals in between stay silent. The poster is created lazily on first use unless a test handed
 * one to the constructor.
 */
#include "VelKeyboardEventManager.h"

#include "settings/RakLocalizedString.h"
#include "device/VelMyUtils.h"
#include "util/VelLog.h"

VelKeyboardEventManager &VelKeyboardEventManager::sharedVelKeyboardEventManager()
{
    // Built with no poster, so poster() creates the platform's one on the first call that needs
    // it.
    static VelKeyboardEventManager instance;
    return instance;
}

VelKeyboardEventManager::VelKeyboardEventManager(std::unique_ptr<KeyEventPoster> poster)
    : m_poster(std::move(poster))
{
}

VelKeyboardEventManager::~VelKeyboardEventManager() = default;

KeyEventPoster &VelKeyboardEventManager::poster()
{
    // A test-supplied poster is non-null here and is kept as it is.
    if (!m_poster)
        m_poster = KeyEventPoster::create();
    return *m_poster;
}

bool VelKeyboardEventManager::postKeyboardEvent(uint16_t keyCode, uint64_t combination, bool keyDown)
{
    // The permission check comes first: without it nothing reaches the poster, and this call may
    // raise the alert.
    if (!systemAccessibilityStatus()) {
        velLog(QStringLiteral("没有权限2"));
        return false;
    }
    // The modifier mask is logged in hex; for example, combination 24 is shown as 0x18.
    if (!poster().post(keyCode, combination, keyDown)) {
        velLog(QStringLiteral("键盘事件未能发送：按键 %1，修饰键 0x%2").arg(keyCode).arg(combination, 0, 16));
        return false;
    }
    return true;
}

bool VelKeyboardEventManager::canSystemAccessibility()
{
    return poster().isTrusted();
}

bool VelKeyboardEventManager::systemAccessibilityStatus()
{
    if (canSystemAccessibility())
        return true;
    // While an earlier alert is unanswered, further refusals return false quietly, so a burst of
    // posts produces one alert.
    if (m_showAlert)
        return false;
    m_showAlert = true;

    VelMyUtils::Alert alert;
    alert.style = VelMyUtils::Alert::Informational;
    alert.messageText = RakLocalizedString::rakAppLocalizedString(
        QStringLiteral("抱歉，我们检测到您未授权辅助功能权限，键盘模拟功能将不能使用！"));
    alert.buttons << RakLocalizedString::rakAppLocalizedString(QStringLiteral("重新授权"))
                  << RakLocalizedString::rakAppLocalizedString(QStringLiteral("不使用"));
    alert.informativeText = RakLocalizedString::rakAppLocalizedString(
        QStringLiteral("请您在系统偏好设置-安全性与隐私-辅助功能权限中找到Travik Vazade并勾选进行授权"));
    // The completion runs later, when the user answers. If no presenter is installed, presentAlert
    // never calls it, so m_showAlert stays true and no later alert is tried.
    VelMyUtils::presentAlert(alert, [this](qint64 response) {
        if (response == VelMyUtils::kAlertFirstButtonReturn) {
            // This desktop has no settings page that grants it: say what does.
            velLog(QStringLiteral("键盘模拟需要 X11 会话中的 XTest 扩展；请在 X11 会话中运行 Travik Vazade"));
        } else {
            velLog(QStringLiteral("All Other return code %1").arg(response));
        }
        // Cleared for any answer, so the next refusal may alert again.
        m_showAlert = false;
    });
    return false;
}
