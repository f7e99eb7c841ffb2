#pragma once

#include <QString>

#include <functional>

// Tells the user once when the mouse's battery falls below 20 % and once
// when it falls below 5 %, as a passing desktop notification. A notice comes
// again only after the battery has been charged clearly above its threshold,
// so a level that wavers around it does not repeat it.
class VelBatteryWatch
{
public:
    static constexpr int kLowPercent = 20;
    static constexpr int kCriticalPercent = 5;
    // How far above a threshold the battery must come back before its notice
    // may show again.
    static constexpr int kRearmMargin = 5;

    using Notify = std::function<void(const QString &title, const QString &body, bool critical)>;

    // Without a notify function notices go to the desktop's notifications.
    explicit VelBatteryWatch(Notify notify = {});

    // A battery report of a mouse that is switched on.
    void batteryLevel(int percent);

private:
    Notify m_notify;
    bool m_lowArmed = true;
    bool m_criticalArmed = true;
};
