#pragma once

#include "platform/NetworkReachability.h"

#include <QDBusConnection>

#include <memory>

// Reachability as NetworkManager reports it where it runs on the system bus
// (it knows about captive portals and links the routing tables cannot tell
// apart), and from the kernel's routing tables where it does not. The bus is
// asked asynchronously: until NetworkManager answers, the state is unknown,
// which counts as reachable.
class NetworkManagerReachability : public NetworkReachability
{
    Q_OBJECT
public:
    explicit NetworkManagerReachability(const QDBusConnection &systemBus);
    ~NetworkManagerReachability() override;

    Reachability reachability() const override;

    // How NetworkManager's global state (NMState) reads as reachability.
    static Reachability fromState(uint state);

private slots:
    void stateChanged(uint state);

private:
    void fallBackToRoutes();
    void report(Reachability reachability);

    QDBusConnection m_bus;
    bool m_subscribed = false;
    std::unique_ptr<NetworkReachability> m_routes;
    Reachability m_reachability = Reachability::Unknown;
};
