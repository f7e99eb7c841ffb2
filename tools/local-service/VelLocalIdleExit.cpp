#include "VelLocalIdleExit.h"

#include "VelLocalRequestLog.h"

#include <QCoreApplication>

#include <algorithm>

VelLocalIdleExit::VelLocalIdleExit(int seconds, std::function<Activity()> activity, QObject *parent)
    : QObject(parent)
    , m_seconds(seconds)
    , m_activity(std::move(activity))
{
    // A look every tenth of the period: the service ends at most that much
    // late, and a long period wakes the process seldom.
    const qint64 periodMs = qint64(seconds) * 1000;
    m_timer.setInterval(int(std::clamp<qint64>(periodMs / 10, 100, 5000)));
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &VelLocalIdleExit::look);
    m_taken = m_activity().taken;
    m_quietFor.start();
    m_timer.start();
}

void VelLocalIdleExit::look()
{
    const Activity now = m_activity();
    if (now.busy || now.taken != m_taken) {
        // A connection that came and went between two looks counts as well.
        m_taken = now.taken;
        m_quietFor.start();
        return;
    }
    if (m_quietFor.elapsed() < qint64(m_seconds) * 1000)
        return;
    m_timer.stop();
    VelLocalRequestLog::line(
        QStringLiteral("no connection and no speech session for %1 s: exiting").arg(m_seconds));
    QCoreApplication::exit(0);
}
