#include "platform/PointerTracker.h"

#include "platform/DisplayServer.h"
#include "platform/PollingPointerTracker.h"
#include "platform/linux/XInputPointerTracker.h"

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
