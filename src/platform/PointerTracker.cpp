#include "platform/PointerTracker.h"

#include "platform/DisplayServer.h"
#include "platform/PollingPointerTracker.h"
#include "platform/linux/XInputPointerTracker.h"

#include <QCursor>
#include <QGuiApplication>

namespace {
PointerTracker::Factory &trackerFactory()
{
    static PointerTracker::Factory factory;
    return factory;
}
} // namespace

std::unique_ptr<PointerTracker> PointerTracker::create()
{
    if (trackerFactory())
        return trackerFactory()();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto tracker = XInputPointerTracker::open())
            return tracker;
    }
    return createPolling();
}

std::unique_ptr<PointerTracker> PointerTracker::createPolling()
{
    return std::make_unique<PollingPointerTracker>();
}

void PointerTracker::setFactory(Factory factory)
{
    trackerFactory() = std::move(factory);
}

void PointerTracker::follow(Handler moved)
{
    m_moved = std::move(moved);
    m_last = QCursor::pos();
}

void PointerTracker::reportIfMoved()
{
    const QPoint now = QCursor::pos();
    if (now == m_last)
        return;
    m_last = now;
    if (m_moved)
        m_moved(now);
}
