#include "platform/NetworkReachability.h"

#include "platform/linux/NetworkManagerReachability.h"

#include <QDBusConnection>

namespace {
NetworkReachability::Factory &reachabilityFactory()
{
    static NetworkReachability::Factory factory;
    return factory;
}
} // namespace

std::unique_ptr<NetworkReachability> NetworkReachability::create()
{
    if (reachabilityFactory())
        return reachabilityFactory()();
    return std::make_unique<NetworkManagerReachability>(QDBusConnection::systemBus());
}

void NetworkReachability::setFactory(Factory factory)
{
    reachabilityFactory() = std::move(factory);
}
