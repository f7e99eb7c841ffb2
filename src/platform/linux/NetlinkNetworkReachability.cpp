/*
 * Decides whether the machine has a usable default route by dumping the kernel's routing tables
 * over netlink, and keeps that verdict current. open() binds a non-blocking socket to link and
 * route notifications. The constructor watches that socket, and each wakeup has drain() empty
 * every pending message and start a settle timer. When the timer fires, refresh() asks
 * hasDefaultRoute() for a fresh dump on a separate socket. hasDefaultRoute() feeds each received
 * block to scanRouteMessages(), and refresh() emits reachabilityChanged only when the verdict
 * differs.
 */
#include "NetlinkNetworkReachability.h"

#include "util/VelLog.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr int kSettleMs = 200;
constexpr std::size_t kBufferSize = 64 * 1024;

// A default route that can carry traffic: unicast (not "unreachable" or
// "blackhole"), not a cached copy, its link neither down nor dead.
bool leadsSomewhere(const rtmsg &route)
{
    return (route.rtm_family == AF_INET || route.rtm_family == AF_INET6) && route.rtm_dst_len == 0
        && route.rtm_type == RTN_UNICAST
        && !(route.rtm_flags & (RTM_F_CLONED | RTNH_F_LINKDOWN | RTNH_F_DEAD));
}
} // namespace

void NetlinkNetworkReachability::scanRouteMessages(const char *data, std::size_t size, Scan &scan)
{
    // NLMSG_OK and NLMSG_NEXT count with an int, so a size beyond INT32_MAX is clamped.
    int remaining = int(std::min<std::size_t>(size, std::size_t(INT32_MAX)));
    // NLMSG_OK checks each header's length against what is left.
    for (auto *header = reinterpret_cast<const nlmsghdr *>(data); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        switch (header->nlmsg_type) {
        // This is the dump's terminator: later messages in the block are not looked at, and the
        // caller's loop stops.
        case NLMSG_DONE:
            scan.done = true;
            return;
        // An error message ends the scan as failed, and hasDefaultRoute then returns nullopt.
        case NLMSG_ERROR:
            scan.failed = true;
            return;
        case RTM_NEWROUTE:
            // A message too short to hold an rtmsg is skipped rather than read past its end.
            if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
                rtmsg route;
                std::memcpy(&route, NLMSG_DATA(header), sizeof route);
                // One usable default route is enough, and later routes never clear it. For
                // example, an unreachable IPv6 default that follows a unicast IPv4 default leaves
                // defaultRoute true.
                if (leadsSomewhere(route))
                    scan.defaultRoute = true;
            }
            break;
        default:
            break;
        }
    }
}

std::optional<bool> NetlinkNetworkReachability::hasDefaultRoute()
{
    // This socket is separate from the notification socket, so the dump's replies never mix with
    // the notifications that drain() throws away.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    // The kernel answers a dump at once; the bound only guards against a
    // kernel that never does.
    timeval timeout {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtmsg route;
    } request {};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    // NLM_F_DUMP asks for every route, and AF_UNSPEC covers both IPv4 and IPv6.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_UNSPEC;
    // An nl_pid of zero addresses the kernel.
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    // After a short or failed send there is nothing to read, so the socket is closed and the
    // answer is unknown.
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        != ssize_t(sizeof request)) {
        close(fd);
        return std::nullopt;
    }
    Scan scan;
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    // A dump can span several recv calls, each holding many messages, until NLMSG_DONE or
    // NLMSG_ERROR appears.
    while (!scan.done && !scan.failed) {
        const ssize_t received = recv(fd, buffer.get(), kBufferSize, 0);
        // An interrupted recv is retried. A timeout, any other error, or a zero-length read marks
        // the scan failed.
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0) {
            scan.failed = true;
            break;
        }
        scanRouteMessages(buffer.get(), std::size_t(received), scan);
    }
    close(fd);
    if (scan.failed)
        return std::nullopt;
    return scan.defaultRoute;
}

std::unique_ptr<NetlinkNetworkReachability> NetlinkNetworkReachability::open()
{
    // The socket is non-blocking so that drain() can read until the queue is empty without
    // stalling the event loop.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        velLog(
            QStringLiteral("网络状态：无法打开路由通知（%1）").arg(QString::fromLocal8Bit(strerror(errno))));
        return nullptr;
    }
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    // Link changes, IPv4 route changes and IPv6 route changes each wake drain().
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        velLog(
            QStringLiteral("网络状态：无法订阅路由通知（%1）").arg(QString::fromLocal8Bit(strerror(errno))));
        close(fd);
        return nullptr;
    }
    // The object takes over the descriptor, and its destructor closes it.
    return std::unique_ptr<NetlinkNetworkReachability>(new NetlinkNetworkReachability(fd));
}

NetlinkNetworkReachability::NetlinkNetworkReachability(int socket)
    : m_socket(socket)
{
    m_notifier = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NetlinkNetworkReachability::drain);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &NetlinkNetworkReachability::refresh);
    // Subscribed first, read second: a change in between is not lost.
    refresh();
}

NetlinkNetworkReachability::~NetlinkNetworkReachability()
{
    // The notifier is deleted first, so it stops watching before the descriptor is closed.
    delete m_notifier;
    close(m_socket);
}

void NetlinkNetworkReachability::drain()
{
    // What changed does not matter: the tables are read again once the burst
    // is over. An overflow (ENOBUFS) only means more changes than kept.
    char buffer[8192];
    for (;;) {
        const ssize_t received = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received > 0 || (received < 0 && (errno == EINTR || errno == ENOBUFS)))
            continue;
        break;
    }
    // A running timer is left alone, so a burst of messages leads to one refresh, kSettleMs (200
    // ms) after the first message of the burst.
    if (!m_settle.isActive())
        m_settle.start();
}

void NetlinkNetworkReachability::refresh()
{
    // The dump runs on the calling thread, and each recv blocks for at most the one-second receive
    // timeout.
    const std::optional<bool> route = hasDefaultRoute();
    // Nullopt reads as Unknown, true as Online, and false as Disconnected.
    const Reachability now
        = !route ? Reachability::Unknown : (*route ? Reachability::Online : Reachability::Disconnected);
    // A repeated verdict emits nothing.
    if (now == m_reachability)
        return;
    m_reachability = now;
    emit reachabilityChanged(now);
}
