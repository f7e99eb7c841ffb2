#include "VelLocalPassedSockets.h"

#include "VelLocalRequestLog.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

// The protocol's first descriptor, after standard input, output and error.
constexpr int kFirstDescriptor = 3;
// A socket unit of this service lists a handful; more is a mistake, not sockets.
constexpr int kMostDescriptors = 256;

// The address a listening TCP socket is bound to; false for anything else.
bool boundAddress(int fd, QHostAddress *address, quint16 *port)
{
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return false;
    sockaddr_storage bound {};
    length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return false;
    if (bound.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&bound);
        address->setAddress(reinterpret_cast<const sockaddr *>(v4));
        *port = ntohs(v4->sin_port);
        return true;
    }
    if (bound.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&bound);
        address->setAddress(reinterpret_cast<const sockaddr *>(v6));
        *port = ntohs(v6->sin6_port);
        return true;
    }
    return false;
}

QString describe(const VelLocalPassedSockets::Socket &socket)
{
    const QString address = socket.address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(socket.address.toString())
        : socket.address.toString();
    return QStringLiteral("%1:%2 (descriptor %3)").arg(address).arg(socket.port).arg(socket.descriptor);
}

} // namespace

VelLocalPassedSockets VelLocalPassedSockets::takeFromEnvironment()
{
    const QByteArray pid = qgetenv("LISTEN_PID");
    const QByteArray count = qgetenv("LISTEN_FDS");
    for (const char *name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
        ::unsetenv(name);

    VelLocalPassedSockets passed;
    if (pid.isEmpty() || count.isEmpty())
        return passed;
    bool ok = false;
    const qint64 addressee = pid.toLongLong(&ok);
    if (!ok || addressee != qint64(::getpid()))
        return passed; // meant for another process (a parent that did not unset them)
    const int descriptors = count.toInt(&ok);
    if (!ok || descriptors < 0 || descriptors > kMostDescriptors) {
        VelLocalRequestLog::line(QStringLiteral("LISTEN_FDS=%1 is not a count of sockets; none taken")
                                     .arg(QString::fromLatin1(count.left(32))));
        return passed;
    }
    for (int fd = kFirstDescriptor; fd < kFirstDescriptor + descriptors; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0)
            continue; // not open: nothing to take or close
        Socket socket;
        socket.descriptor = fd;
        if (!boundAddress(fd, &socket.address, &socket.port)) {
            VelLocalRequestLog::line(
                QStringLiteral("passed descriptor %1 is not a listening TCP socket; closed").arg(fd));
            ::close(fd);
            continue;
        }
        // The service answers this machine only, however its socket unit reads.
        if (!socket.address.isLoopback()) {
            VelLocalRequestLog::line(
                QStringLiteral("passed socket %1 is not on loopback; closed").arg(describe(socket)));
            ::close(fd);
            continue;
        }
        // Ours alone: a program this one starts must not hold the port open.
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        passed.m_sockets.append(socket);
    }
    passed.m_fromManager = !passed.m_sockets.isEmpty();
    return passed;
}

VelLocalPassedSockets::VelLocalPassedSockets(VelLocalPassedSockets &&other) noexcept
    : m_fromManager(other.m_fromManager)
    , m_sockets(std::exchange(other.m_sockets, {}))
{
}

VelLocalPassedSockets &VelLocalPassedSockets::operator=(VelLocalPassedSockets &&other) noexcept
{
    if (this != &other) {
        closeUntaken();
        m_fromManager = other.m_fromManager;
        m_sockets = std::exchange(other.m_sockets, {});
    }
    return *this;
}

VelLocalPassedSockets::~VelLocalPassedSockets()
{
    closeUntaken();
}

QList<VelLocalPassedSockets::Socket> VelLocalPassedSockets::take(quint16 port)
{
    QList<Socket> taken;
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
        if (it->port == port) {
            taken.append(*it);
            it = m_sockets.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void VelLocalPassedSockets::closeUntaken()
{
    for (const Socket &socket : std::as_const(m_sockets)) {
        VelLocalRequestLog::line(
            QStringLiteral("passed socket %1 is on no service's port; closed").arg(describe(socket)));
        ::close(int(socket.descriptor));
    }
    m_sockets.clear();
}
