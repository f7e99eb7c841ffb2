#pragma once

#include "platform/NetworkReachability.h"

#include <QTimer>

#include <cstddef>
#include <memory>
#include <optional>

class QSocketNotifier;

// Reachability from the kernel's routing tables over rtnetlink: online while
// a default route leads somewhere (a unicast route whose link is up),
// disconnected otherwise. Every route or link change re-reads the tables, so
// the state never drifts from what the kernel has.
class NetlinkNetworkReachability : public NetworkReachability
{
    Q_OBJECT
public:
    // Null when the kernel's routing messages cannot be subscribed to.
    static std::unique_ptr<NetlinkNetworkReachability> open();
    ~NetlinkNetworkReachability() override;

    Reachability reachability() const override { return m_reachability; }

    // What a route dump's messages say so far; fed one received block at a time.
    struct Scan {
        bool defaultRoute = false;
        bool done = false; // the dump's end was seen
        bool failed = false; // the kernel answered with an error
    };
    static void scanRouteMessages(const char *data, std::size_t size, Scan &scan);
    // Dumps the routing tables now: whether a default route leads somewhere,
    // nullopt when the kernel could not be asked.
    static std::optional<bool> hasDefaultRoute();

private:
    explicit NetlinkNetworkReachability(int socket);
    void drain();
    void refresh();

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
    // Gathers a burst of changes (a link coming up adds several routes) into
    // one re-read.
    QTimer m_settle;
    Reachability m_reachability = Reachability::Unknown;
};
