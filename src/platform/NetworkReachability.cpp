#include "platform/NetworkReachability.h"

#include "platform/linux/NetlinkNetworkReachability.h"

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
    return NetlinkNetworkReachability::open();
}

void NetworkReachability::setFactory(Factory factory)
{
    reachabilityFactory() = std::move(factory);
}
