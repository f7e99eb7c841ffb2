// Reachability from the kernel's routing tables: which route messages count
// as a way out, then the real kernel in a network namespace of the test's
// own, where routes can be added and removed without touching the machine's.
#include "cloud/VelHttpRequestManager.h"
#include "platform/linux/NetlinkNetworkReachability.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {
using Reachability = QNetworkInformation::Reachability;

// Builds one netlink message. The buffer is NLMSG_SPACE(size) zero bytes, while nlmsg_len is
// NLMSG_LENGTH(size), which leaves out the alignment padding. Messages joined with + then start at
// aligned offsets, as they would from the kernel. For a 12-byte rtmsg, both are 16 + 12 = 28
// bytes. For the 4-byte status of done(), both are 20.
QByteArray message(quint16 type, const void *payload, std::size_t size)
{
    QByteArray bytes(int(NLMSG_SPACE(size)), '\0');
    auto *header = reinterpret_cast<nlmsghdr *>(bytes.data());
    header->nlmsg_len = NLMSG_LENGTH(size);
    header->nlmsg_type = type;
    std::memcpy(NLMSG_DATA(header), payload, size);
    return bytes;
}

// Builds one route message. dstLen 0 makes it a default route, and rtm_table is the main table.
// flags carries RTNH_F_* or RTM_F_* bits, and messageType lets a row send RTM_DELROUTE.
QByteArray route(unsigned char family, unsigned char dstLen, unsigned char type, unsigned flags = 0,
    quint16 messageType = RTM_NEWROUTE)
{
    rtmsg payload {};
    payload.rtm_family = family;
    payload.rtm_dst_len = dstLen;
    payload.rtm_table = RT_TABLE_MAIN;
    payload.rtm_type = type;
    payload.rtm_flags = flags;
    return message(messageType, &payload, sizeof payload);
}

// NLMSG_DONE ends a multi-part dump. Its payload is a zero int status.
QByteArray done()
{
    const int status = 0;
    return message(NLMSG_DONE, &status, sizeof status);
}

// NLMSG_ERROR carries a negative errno, here -EPERM, as netlink reports a refusal.
QByteArray failure()
{
    nlmsgerr error {};
    error.error = -EPERM;
    return message(NLMSG_ERROR, &error, sizeof error);
}

// The test's own network namespace (as root, or in a user namespace of its
// own where unprivileged ones are allowed). Before any thread exists.
bool enterPrivateNetwork()
{
    // As root, a new network namespace alone succeeds. Otherwise a user namespace is needed to
    // gain the right to make one.
    if (unshare(CLONE_NEWNET) == 0)
        return true;
    // The ids are read before the unshare. Inside a new user namespace they read as the overflow
    // id until the maps are written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // Returns true only if the whole text goes out in one write. The proc map files take each map
    // in a single write.
    const auto write = [](const char *path, const QByteArray &text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        return written;
    };
    // setgroups must be set to "deny" before an unprivileged process may write gid_map. Each map
    // then makes namespace id 0 the caller's id, one id long: uid 1000 gives "0 1000 1".
    return write("/proc/self/setgroups", "deny")
        && write("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
        && write("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1");
}
// Set once in main before any thread exists. followsTheKernelsRoutes skips itself when this is
// false.
bool g_isolated = false;

// The loopback device of a new namespace starts down. Its flags are read, IFF_UP is added and they
// are written back, and both ioctls must succeed.
bool bringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// "default dev lo", or "unreachable default" with `reject`.
bool changeDefaultRoute(unsigned long operation, bool reject = false)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    rtentry entry {};
    auto *destination = reinterpret_cast<sockaddr_in *>(&entry.rt_dst);
    destination->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in *>(&entry.rt_genmask)->sin_family = AF_INET;
    entry.rt_flags = RTF_UP | (reject ? RTF_REJECT : 0);
    char device[] = "lo";
    entry.rt_dev = reject ? nullptr : device;
    // errno is reported before close() so the warning shows why the ioctl failed.
    const bool changed = ioctl(fd, operation, &entry) == 0;
    if (!changed)
        qWarning("route change failed: %s", strerror(errno));
    close(fd);
    return changed;
}
} // namespace

class tst_network_reachability : public QObject
{
    Q_OBJECT
private slots:
    // Test mode keeps any paths the request manager uses away from the user's real locations.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void routeMessages_data()
    {
        // The three expected columns mirror the Scan fields: a default route was seen, the dump
        // ended, and the kernel reported an error.
        QTest::addColumn<QByteArray>("messages");
        QTest::addColumn<bool>("defaultRoute");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("failed");
        QTest::newRow("IPv4 default route")
            << route(AF_INET, 0, RTN_UNICAST) + done() << true << true << false;
        QTest::newRow("IPv6 default route")
            << route(AF_INET6, 0, RTN_UNICAST) + done() << true << true << false;
        // A default route counts wherever it falls among other routes of either family.
        QTest::newRow("default among other routes") << route(AF_INET, 24, RTN_UNICAST)
                + route(AF_INET6, 64, RTN_UNICAST) + route(AF_INET, 0, RTN_UNICAST)
                + done() << true << true << false;
        QTest::newRow("only a subnet") << route(AF_INET, 24, RTN_UNICAST) + done() << false << true << false;
        // Only unicast defaults lead somewhere. Unreachable and blackhole types do not count.
        QTest::newRow("the kernel's unreachable IPv6 default")
            << route(AF_INET6, 0, RTN_UNREACHABLE) + done() << false << true << false;
        QTest::newRow("blackhole default")
            << route(AF_INET, 0, RTN_BLACKHOLE) + done() << false << true << false;
        // A unicast default still does not count when its flags mark the link down, the next hop
        // dead, or the route a cloned cache entry.
        QTest::newRow("default on a link without carrier")
            << route(AF_INET, 0, RTN_UNICAST, RTNH_F_LINKDOWN) + done() << false << true << false;
        QTest::newRow("default through a dead next hop")
            << route(AF_INET, 0, RTN_UNICAST, RTNH_F_DEAD) + done() << false << true << false;
        QTest::newRow("cached copy") << route(AF_INET6, 0, RTN_UNICAST, RTM_F_CLONED) + done() << false
                                     << true << false;
        // RTM_DELROUTE describes a route going away, so it never sets defaultRoute.
        QTest::newRow("a removal is no route")
            << route(AF_INET, 0, RTN_UNICAST, 0, RTM_DELROUTE) + done() << false << true << false;
        QTest::newRow("not a route's family")
            << route(AF_PACKET, 0, RTN_UNICAST) + done() << false << true << false;
        // The scan stops at NLMSG_DONE, so a default route placed after it is not counted.
        QTest::newRow("nothing read after the end")
            << done() + route(AF_INET, 0, RTN_UNICAST) << false << true << false;
        // An error message sets failed but not done.
        QTest::newRow("the kernel refused") << failure() << false << false << true;
        // A block without NLMSG_DONE leaves done false, since more of the dump is still to come.
        QTest::newRow("first block of a longer dump")
            << route(AF_INET, 24, RTN_UNICAST) << false << false << false;
        // Lengths that lie are not followed past what arrived.
        QByteArray longer = route(AF_INET, 0, RTN_UNICAST);
        // The header claims 4096 bytes where only 28 arrived. The scan must stop rather than read
        // the payload.
        reinterpret_cast<nlmsghdr *>(longer.data())->nlmsg_len = 4096;
        QTest::newRow("length beyond what arrived") << longer << false << false << false;
        const quint32 stub = 0;
        // A 4-byte payload is too short to hold an rtmsg, so it is skipped without being read as a
        // route, while the DONE after it is still seen.
        QTest::newRow("shorter than a route")
            << message(RTM_NEWROUTE, &stub, sizeof stub) + done() << false << true << false;
        // Eight bytes are only half of a 16-byte header, so nothing is parsed.
        QTest::newRow("a torn header") << route(AF_INET, 0, RTN_UNICAST).left(8) << false << false << false;
    }
    void routeMessages()
    {
        QFETCH(QByteArray, messages);
        QFETCH(bool, defaultRoute);
        QFETCH(bool, done);
        QFETCH(bool, failed);
        // Aligned as a received block is.
        std::unique_ptr<char[]> block(new char[std::size_t(messages.size())]);
        std::memcpy(block.get(), messages.constData(), std::size_t(messages.size()));
        NetlinkNetworkReachability::Scan scan;
        // The exact byte count is passed, so the scan's bounds checks are tested against the end
        // of real data.
        NetlinkNetworkReachability::scanRouteMessages(block.get(), std::size_t(messages.size()), scan);
        QCOMPARE(scan.defaultRoute, defaultRoute);
        QCOMPARE(scan.done, done);
        QCOMPARE(scan.failed, failed);
    }

    // The real kernel: only a default route that leads somewhere counts, each
    // change is reported, and the request manager's offline short cut
    // follows it.
    void followsTheKernelsRoutes()
    {
        // Changing routes needs a namespace of the test's own, so that the machine's real routes
        // are never touched.
        if (!g_isolated)
            QSKIP("no network namespace of the test's own can be made here");
        QVERIFY(bringLoopbackUp());
        std::unique_ptr<NetlinkNetworkReachability> monitor = NetlinkNetworkReachability::open();
        QVERIFY(monitor);
        // A fresh namespace has no default route, so the monitor starts Disconnected.
        QCOMPARE(monitor->reachability(), Reachability::Disconnected);
        QSignalSpy changes(monitor.get(), &NetworkReachability::reachabilityChanged);

        VelHttpRequestManager &manager = VelHttpRequestManager::sharedVelHttpRequestManager();
        // The call is made only so the manager sets up its reachability watching; its result is
        // not needed.
        manager.networkReachabilityManager();
        // The manager asks NetworkManager first; with none on the bus here the
        // routing tables answer.
        QTRY_VERIFY(manager.validNetworkIsNotReable());
        QSignalSpy reported(&manager, &VelHttpRequestManager::reachabilityReported);

        // An unreachable default must change nothing. The 600 ms wait lets any notification arrive
        // before the spy is checked for emptiness.
        QVERIFY(changeDefaultRoute(SIOCADDRT, true));
        QTest::qWait(600);
        QCOMPARE(monitor->reachability(), Reachability::Disconnected);
        QVERIFY(changes.isEmpty());
        // The reject route is removed so the table holds only the route under test next.
        QVERIFY(changeDefaultRoute(SIOCDELRT, true));

        // A default route through lo is enough to count as Online. It must cause exactly one
        // change signal and clear the manager's offline state.
        QVERIFY(changeDefaultRoute(SIOCADDRT));
        QTRY_COMPARE(monitor->reachability(), Reachability::Online);
        QTRY_VERIFY(!manager.validNetworkIsNotReable());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(reported.last().first().value<Reachability>(), Reachability::Online);

        // Removing that route brings the monitor back to Disconnected with a second change signal.
        QVERIFY(changeDefaultRoute(SIOCDELRT));
        QTRY_COMPARE(monitor->reachability(), Reachability::Disconnected);
        QTRY_VERIFY(manager.validNetworkIsNotReable());
        QCOMPARE(changes.size(), 2);
    }
};

int main(int argc, char **argv)
{
    // This runs before QCoreApplication creates any thread, because unshare with CLONE_NEWUSER
    // fails in a multithreaded process. Threads started later share the namespace.
    g_isolated = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    tst_network_reachability test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_network_reachability.moc"
