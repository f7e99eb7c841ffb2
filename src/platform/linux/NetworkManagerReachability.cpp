/*
 * Follows NetworkManager's global State over the system bus and, where NetworkManager cannot be
 * asked, hands over to NetlinkNetworkReachability. The constructor subscribes to StateChanged and
 * reads the State property asynchronously. Both kinds of answer pass through report(), which emits
 * only on change. fallBackToRoutes() drops the bus subscription and takes ownership of a
 * routing-table watcher. From then on, that watcher's signal is forwarded, its state is what
 * reachability() returns, and stateChanged() ignores the bus.
 */
#include "NetworkManagerReachability.h"

#include "platform/linux/NetlinkNetworkReachability.h"
#include "util/VelLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kInterface = QStringLiteral("org.freedesktop.NetworkManager");
constexpr int kAnswerTimeoutMs = 5000;
} // namespace

NetworkManagerReachability::NetworkManagerReachability(const QDBusConnection &systemBus)
    : m_bus(systemBus)
{
    // Without a bus there is nothing to subscribe to, so the routing tables are used at once.
    if (!m_bus.isConnected()) {
        fallBackToRoutes();
        return;
    }
    // The subscription is made before the State is read.
    m_subscribed = m_bus.connect(
        kService, kPath, kInterface, QStringLiteral("StateChanged"), this, SLOT(stateChanged(uint)));
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("State");
    // The watcher is parented to this, so it is destroyed with this object if no answer has come.
    // kAnswerTimeoutMs bounds the wait; after that the reply is an error and the routing tables
    // take over.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            // No NetworkManager here (the usual case on servers and in
            // containers): the routing tables tell.
            fallBackToRoutes();
            return;
        }
        bool ok = false;
        // A value that does not convert to uint is reported as Unknown.
        const uint state = reply.value().variant().toUInt(&ok);
        report(ok ? fromState(state) : Reachability::Unknown);
    });
}

NetworkManagerReachability::~NetworkManagerReachability()
{
    // Only a subscription still held is undone, since fallBackToRoutes() may already have dropped
    // it.
    if (m_subscribed)
        m_bus.disconnect(
            kService, kPath, kInterface, QStringLiteral("StateChanged"), this, SLOT(stateChanged(uint)));
}

NetworkReachability::Reachability NetworkManagerReachability::reachability() const
{
    // Once the routing-table watcher exists, it decides, whatever m_reachability last held.
    return m_routes ? m_routes->reachability() : m_reachability;
}

NetworkReachability::Reachability NetworkManagerReachability::fromState(uint state)
{
    switch (state) {
    case 20: // NM_STATE_DISCONNECTED
    case 30: // NM_STATE_DISCONNECTING
        return Reachability::Disconnected;
    case 50: // NM_STATE_CONNECTED_LOCAL
        return Reachability::Local;
    case 60: // NM_STATE_CONNECTED_SITE
        return Reachability::Site;
    case 70: // NM_STATE_CONNECTED_GLOBAL
        return Reachability::Online;
    default: // unknown, asleep, connecting: no verdict
        return Reachability::Unknown;
    }
}

void NetworkManagerReachability::stateChanged(uint state)
{
    if (!m_routes)
        report(fromState(state));
}

void NetworkManagerReachability::fallBackToRoutes()
{
    if (m_subscribed) {
        m_bus.disconnect(
            kService, kPath, kInterface, QStringLiteral("StateChanged"), this, SLOT(stateChanged(uint)));
        m_subscribed = false;
    }
    m_routes = NetlinkNetworkReachability::open();
    if (!m_routes) {
        // m_routes stays null here, so reachability() keeps returning m_reachability.
        velLog(QStringLiteral("网络状态：无法监测网络可达性，按可达处理"));
        return;
    }
    connect(m_routes.get(), &NetworkReachability::reachabilityChanged, this,
        &NetworkReachability::reachabilityChanged);
    // The watcher's constructor read the tables before its signal was connected here, so a known
    // state is emitted once by hand; Unknown is not emitted.
    if (m_routes->reachability() != Reachability::Unknown)
        emit reachabilityChanged(m_routes->reachability());
}

void NetworkManagerReachability::report(Reachability reachability)
{
    // Duplicate states emit once; for example, two StateChanged signals both carrying 70 produce a
    // single Online.
    if (reachability == m_reachability)
        return;
    m_reachability = reachability;
    emit reachabilityChanged(reachability);
}
