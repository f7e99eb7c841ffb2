#include "VelSingleInstance.h"

#include "util/VelLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray kActivate = "activate\n";
}

VelSingleInstance::VelSingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
}

VelSingleInstance::~VelSingleInstance() = default;

QString VelSingleInstance::defaultName()
{
    // One app per login session: the session's runtime folder where there is
    // one. Never a shared folder such as /tmp, where another user could take
    // the name first: without a runtime folder, a folder of our own (0700)
    // under the cache folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/travik-vazade.instance");
    const QString folder
        = privateFolder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/travik-vazade-runtime"));
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/travik-vazade.instance");
}

QString VelSingleInstance::privateFolder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    struct stat info {
    };
    // Ours, a real folder (not a link to one), and closed to everyone else.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        velLog(QStringLiteral("单实例：%1 不是本用户的文件夹，不使用").arg(path));
        return QString();
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    return path;
}

bool VelSingleInstance::peerIsThisUser(qintptr descriptor)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    if (peer.uid == ::getuid())
        return true;
    velLog(QStringLiteral("单实例：对方属于另一个用户（uid %1），不理会").arg(peer.uid));
    return false;
}

bool VelSingleInstance::notifyRunningInstance(int timeoutMs)
{
    if (m_name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Only an instance of this same user may make us step aside.
    if (!peerIsThisUser(socket.socketDescriptor()))
        return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Wait for the acknowledgement so we know the request was taken.
    if (!socket.waitForReadyRead(timeoutMs))
        return false;
    return socket.readAll().startsWith("ok");
}

bool VelSingleInstance::listen()
{
    if (m_name.isEmpty()) {
        velLog(QStringLiteral("单实例：没有可用的运行时文件夹，不监听"));
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A stale socket from a crashed instance: nobody answered above.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
            velLog(QStringLiteral("单实例：无法监听 %1：%2").arg(m_name, m_server->errorString()));
            return false;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == kActivate) {
                    socket->write("ok\n");
                    socket->flush();
                    emit activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}
