#pragma once

#include <QHostAddress>
#include <QList>

// Listening sockets the service manager opened for us (socket activation):
// when LISTEN_PID is this process and LISTEN_FDS is set, descriptors 3 to
// 3 + LISTEN_FDS - 1 are sockets already bound and listening. Each is known by
// the address it is bound to, so a service takes the ones on its port and
// listens by itself where none was passed.
class VelLocalPassedSockets
{
public:
    struct Socket {
        qintptr descriptor = -1;
        QHostAddress address;
        quint16 port = 0;
    };

    // Reads the variables and always unsets them (LISTEN_FDNAMES too), so no
    // program this one starts takes the sockets for its own. Descriptors that
    // are not listening TCP sockets are logged and closed at once.
    static VelLocalPassedSockets takeFromEnvironment();

    VelLocalPassedSockets() = default;
    VelLocalPassedSockets(const VelLocalPassedSockets &) = delete;
    VelLocalPassedSockets &operator=(const VelLocalPassedSockets &) = delete;
    VelLocalPassedSockets(VelLocalPassedSockets &&other) noexcept;
    VelLocalPassedSockets &operator=(VelLocalPassedSockets &&other) noexcept;
    // Sockets nobody took are logged and closed.
    ~VelLocalPassedSockets();

    // Whether the service manager passed any socket.
    bool fromManager() const { return m_fromManager; }
    // Hands over (and forgets) the sockets bound to this port.
    QList<Socket> take(quint16 port);
    // Logs and closes the sockets nobody took.
    void closeUntaken();

private:
    bool m_fromManager = false;
    QList<Socket> m_sockets;
};
