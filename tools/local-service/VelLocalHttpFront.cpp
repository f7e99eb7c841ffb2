#include "VelLocalHttpFront.h"

#include "VelLocalRequestLog.h"

#include <QPointer>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

QList<VelLocalHttpFront *> &allFronts()
{
    static QList<VelLocalHttpFront *> fronts;
    return fronts;
}

int g_openConnections = 0;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
    }
}

bool isUtf8(const QByteArray &bytes)
{
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

}  // namespace

// One client connection: reads requests in order, answers each, and closes on
// a framing error, on "Connection: close" or when the client stays silent.
class VelLocalHttpFront::Connection : public QObject
{
public:
    Connection(VelLocalHttpFront *front, QTcpSocket *socket)
        : QObject(front)
        , m_front(front)
        , m_socket(socket)
        , m_parser(front->m_limits)
    {
        m_socket->setParent(this);
        // Qt would otherwise buffer whatever the client sends; the parser
        // decides how much is read.
        m_socket->setReadBufferSize(256 * 1024);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Connection::onTimeout);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onBytesWritten);
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::finish);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                finish();
        });
        m_timer.start(m_front->m_headTimeoutMs);
        m_headTimerRunning = true;
    }

private:
    void onReadyRead()
    {
        if (m_closing) {
            m_socket->readAll();  // after the last answer: read and forget, so closing sends no reset
            return;
        }
        process(m_parser.feed(m_socket->readAll()));
    }

    void process(VelLocalHttpParser::State state)
    {
        for (;;) {
            switch (state) {
            case VelLocalHttpParser::State::NeedMore:
                if (m_parser.idle())
                    m_timer.start(m_front->m_idleTimeoutMs);
                else if (m_parser.inHead() && !m_headTimerRunning) {
                    m_timer.start(m_front->m_headTimeoutMs);
                    m_headTimerRunning = true;
                }
                else if (!m_parser.inHead())
                    m_timer.start(m_front->m_idleTimeoutMs);
                return;
            case VelLocalHttpParser::State::HeadComplete:
                m_headTimerRunning = false;
                if (m_parser.head().expectsContinue)
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                state = m_parser.feed({});
                break;
            case VelLocalHttpParser::State::Complete: {
                m_headTimerRunning = false;
                VelLocalHttpParser::Request parsed = m_parser.takeRequest();
                const bool keepAlive = parsed.keepAlive;
                const int minorVersion = parsed.minorVersion;
                QString error;
                VelLocalRequest request = convert(m_front->m_service, std::move(parsed), m_socket->peerAddress(), &error);
                VelLocalReply reply = error.isEmpty() ? m_front->answer(request) : m_front->m_errorReply(400, error);
                m_front->m_log->record(request, reply.status);
                write(reply, request.method == "HEAD", keepAlive, minorVersion);
                if (!keepAlive)
                    return closeAfterWriting();
                state = m_parser.feed({});
                break;
            }
            case VelLocalHttpParser::State::Failed: {
                const int status = m_parser.errorStatus();
                QString message = QString::fromLatin1(m_parser.errorReason());
                if (status == 413)
                    message = QStringLiteral("the request body is larger than the limit of %1 bytes")
                                  .arg(m_front->m_limits.body);
                VelLocalRequestLog::line(QStringLiteral("%1 refused a malformed request: %2 %3")
                                             .arg(m_front->m_service)
                                             .arg(status)
                                             .arg(QString::fromLatin1(m_parser.errorReason())));
                write(m_front->m_errorReply(status, message), false, false, 1);
                return closeAfterWriting();
            }
            }
        }
    }

    void write(const VelLocalReply &reply, bool headOnly, bool keepAlive, int minorVersion)
    {
        QByteArray out = "HTTP/1." + QByteArray::number(minorVersion) + ' ' + QByteArray::number(reply.status) + ' '
                         + reasonPhrase(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto &header : reply.headers)
            out += header.first + ": " + header.second + "\r\n";
        if (!keepAlive)
            out += "Connection: close\r\n";
        else if (minorVersion == 0)
            out += "Connection: keep-alive\r\n";
        out += "\r\n";
        if (!headOnly)
            out += reply.body;
        m_socket->write(out);
    }

    void closeAfterWriting()
    {
        m_closing = true;
        m_timer.start(2000);  // time for the client to read the answer
        onBytesWritten();
    }

    void onBytesWritten()
    {
        if (!m_closing || m_socket->bytesToWrite() > 0 || m_shutDown)
            return;
        // Half-close: the client sees the end of the answer, and what it is
        // still sending is read and dropped until it closes too.
        m_shutDown = true;
        m_socket->flush();
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        onReadyRead();
    }

    void onTimeout()
    {
        if (!m_closing && !m_parser.idle()) {
            VelLocalRequestLog::line(QStringLiteral("%1 closed a connection that sent no complete request in time")
                                         .arg(m_front->m_service));
            write(m_front->m_errorReply(408, QStringLiteral("the request did not arrive in time")), false, false, 1);
            m_closing = true;
            m_timer.start(2000);
            onBytesWritten();
            return;
        }
        m_socket->abort();
        finish();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        m_front->connectionClosed();
        deleteLater();
    }

    VelLocalHttpFront *m_front;
    QTcpSocket *m_socket;
    VelLocalHttpParser m_parser;
    QTimer m_timer;
    bool m_headTimerRunning = false;
    bool m_closing = false;
    bool m_shutDown = false;
    bool m_finished = false;
};

VelLocalHttpFront::VelLocalHttpFront(const QString &service, Handler handler, ErrorReply errorReply,
                                     VelLocalRequestLog *log, qsizetype maxBodyBytes, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_handler(std::move(handler))
    , m_errorReply(std::move(errorReply))
    , m_log(log)
{
    m_limits.body = maxBodyBytes;
    allFronts().append(this);
}

VelLocalHttpFront::~VelLocalHttpFront()
{
    allFronts().removeOne(this);
}

void VelLocalHttpFront::setTimeouts(int headMs, int idleMs)
{
    m_headTimeoutMs = headMs;
    m_idleTimeoutMs = idleMs;
}

int VelLocalHttpFront::openConnections()
{
    return g_openConnections;
}

int VelLocalHttpFront::connectionLimit()
{
    // Leave room for the database, stored objects, the speech model and the
    // speech connections, whatever the process's limit of open files is.
    static const int limit = [] {
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
            return 1000;
        return std::max(16, int(std::min<rlim_t>(files.rlim_cur, 100000)) - 128);
    }();
    return limit;
}

quint16 VelLocalHttpFront::listenLoopback(quint16 port, bool alsoIpv6)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        delete server;
        return 0;
    }
    m_servers.append(server);
    const quint16 bound = server->serverPort();
    if (alsoIpv6) {
        // Names under .localhost resolve to ::1 first; serve it too so clients
        // need not fall back. Failure (no IPv6 loopback) is harmless.
        auto *v6 = new QTcpServer(this);
        if (v6->listen(QHostAddress::LocalHostIPv6, bound))
            m_servers.append(v6);
        else
            delete v6;
    }
    for (QTcpServer *listening : std::as_const(m_servers))
        connect(listening, &QTcpServer::newConnection, this, [this, listening] { onNewConnection(listening); });
    return bound;
}

void VelLocalHttpFront::onNewConnection(QTcpServer *server)
{
    while (g_openConnections < connectionLimit()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        ++g_openConnections;
        new Connection(this, socket);
    }
    updateAccepting();
}

void VelLocalHttpFront::connectionClosed()
{
    --g_openConnections;
    updateAccepting();
}

void VelLocalHttpFront::updateAccepting()
{
    const bool full = g_openConnections >= connectionLimit();
    static bool paused = false;
    if (full == paused)
        return;
    paused = full;
    if (full)
        VelLocalRequestLog::line(QStringLiteral("%1 connections are open: no new ones until some close").arg(g_openConnections));
    for (VelLocalHttpFront *front : std::as_const(allFronts())) {
        for (QTcpServer *server : std::as_const(front->m_servers)) {
            if (full)
                server->pauseAccepting();
            else
                server->resumeAccepting();
        }
        // Connections that were accepted before the pause wait in the queue.
        if (!full) {
            for (QTcpServer *server : std::as_const(front->m_servers)) {
                if (server->hasPendingConnections())
                    QMetaObject::invokeMethod(front, [front, server] { front->onNewConnection(server); }, Qt::QueuedConnection);
            }
        }
    }
}

VelLocalRequest VelLocalHttpFront::convert(const QString &service, VelLocalHttpParser::Request &&parsed,
                                           const QHostAddress &peer, QString *error)
{
    VelLocalRequest converted;
    converted.service = service;
    converted.method = parsed.method;
    converted.headers = std::move(parsed.headers);
    converted.body = std::move(parsed.body);
    converted.peer = peer;

    const QByteArray rawTarget = parsed.target;
    const QUrl url = QUrl::fromEncoded(rawTarget);
    const qsizetype queryStart = rawTarget.indexOf('?');
    const QByteArray rawTargetPath = rawTarget.left(queryStart < 0 ? rawTarget.size() : queryStart);
    converted.rawPath = url.path(QUrl::FullyEncoded).toLatin1();
    converted.path = url.path(QUrl::FullyDecoded);
    converted.rawQuery = url.query(QUrl::FullyEncoded).toLatin1();
    converted.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    if (!url.isValid())
        *error = QStringLiteral("the request target is not a valid address");
    // Paths name objects: two byte strings must never decode to the same name.
    else if (!isUtf8(QByteArray::fromPercentEncoding(rawTargetPath)))
        *error = QStringLiteral("the path is not valid UTF-8 once decoded");
    if (converted.rawPath.isEmpty())
        converted.rawPath = rawTargetPath.left(1024);
    return converted;
}

VelLocalReply VelLocalHttpFront::answer(const VelLocalRequest &request) const
{
    if (!request.peer.isLoopback())
        return m_errorReply(403, QStringLiteral("this service answers loopback clients only"));
    return m_handler(request);
}
