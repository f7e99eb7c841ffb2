#include "PollingPointerTracker.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

PollingPointerTracker::PollingPointerTracker()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
}

PollingPointerTracker::~PollingPointerTracker() = default;

void PollingPointerTracker::start(Handler moved)
{
    follow(std::move(moved));
    const QScreen *screen = QGuiApplication::screenAt(lastPosition());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const qreal hz = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    m_timer.start(qMax(1, int(1000.0 / hz)));
}

void PollingPointerTracker::stop()
{
    m_timer.stop();
    unfollow();
}

void PollingPointerTracker::poll()
{
    reportIfMoved();
}
