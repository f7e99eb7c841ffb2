/*
 * Turns battery reports into at most one low and one critical notice per discharge, through two
 * flags that each clear when their notice fires and set again only once the level climbs
 * kRearmMargin above their threshold.
 */
#include "VelBatteryWatch.h"

#include "platform/DesktopNotifier.h"
#include "settings/RakLocalizedString.h"
#include "util/VelLog.h"

VelBatteryWatch::VelBatteryWatch(Notify notify)
    : m_notify(std::move(notify))
{
    if (!m_notify) {
        m_notify = [](const QString &title, const QString &body, bool critical) {
            DesktopNotifier::notify(title, body,
                critical ? DesktopNotifier::Urgency::Critical : DesktopNotifier::Urgency::Normal);
        };
    }
}

void VelBatteryWatch::batteryLevel(int percent)
{
    if (percent < kCriticalPercent && m_criticalArmed) {
        // The critical notice says all the low one would.
        m_criticalArmed = false;
        m_lowArmed = false;
        velLog(QStringLiteral("鼠标电量过低：%1%").arg(percent));
        m_notify(localized("鼠标电量即将耗尽"), localized("鼠标电量低于 5%，请尽快充电"), true);
    } else if (percent < kLowPercent && m_lowArmed) {
        m_lowArmed = false;
        velLog(QStringLiteral("鼠标电量低：%1%").arg(percent));
        m_notify(localized("鼠标电量低"), localized("鼠标电量低于 20%，请及时充电"), false);
    }
    // Example: after a report of 4 %, a report of 12 % rearms only the critical notice (12 ≥ 10);
    // the low one waits for 25 %.
    if (percent >= kLowPercent + kRearmMargin)
        m_lowArmed = true;
    if (percent >= kCriticalPercent + kRearmMargin)
        m_criticalArmed = true;
}
