#pragma once

#include <QNetworkInformation>
#include <QObject>

#include <functional>
#include <memory>

// Whether the system can reach the network at all, and each change of it,
// reported on the thread that created the monitor.
class NetworkReachability : public QObject
{
    Q_OBJECT
public:
    using Reachability = QNetworkInformation::Reachability;

    virtual Reachability reachability() const = 0;

    // The platform's monitor (NetworkManager where it runs, else the routing
    // tables), or the one an installed factory makes. Null only from a
    // factory; a monitor that cannot watch stays unknown (logged once).
    static std::unique_ptr<NetworkReachability> create();
    using Factory = std::function<std::unique_ptr<NetworkReachability>()>;
    static void setFactory(Factory factory);

signals:
    void reachabilityChanged(QNetworkInformation::Reachability reachability);
};
