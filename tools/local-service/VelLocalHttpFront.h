#pragma once

#include "VelLocalHttp.h"
#include "VelLocalHttpParser.h"

#include <QObject>
#include <functional>

class QTcpServer;
class VelLocalRequestLog;

// One HTTP listener of the service (the service API, the semantic service, …).
// It reads requests with VelLocalHttpParser, refuses peers that are not on
// loopback, malformed framing and bodies over the limit, hands the rest to its
// handler, writes the reply and logs one line for it. Connections that send
// nothing time out, and accepting pauses while the process is near its limit
// of open files, so a flood of idle connections cannot starve the service.
class VelLocalHttpFront : public QObject
{
    Q_OBJECT
public:

    using Handler = std::function<VelLocalReply(const VelLocalRequest &)>;
    // The reply a service gives for errors the front detects itself, in that
    // service's own form (envelope, XML error, …).
    using ErrorReply = std::function<VelLocalReply(int status, const QString &message)>;

    VelLocalHttpFront(const QString &service, Handler handler, ErrorReply errorReply, VelLocalRequestLog *log,
                      qsizetype maxBodyBytes, QObject *parent = nullptr);
    ~VelLocalHttpFront() override;

    // headMs: from a request's first byte (or the connection's start) to the end
    // of its head; idleMs: a kept-alive connection with no request, or a stalled body.
    void setTimeouts(int headMs, int idleMs);

    // Listens on 127.0.0.1 (and, when asked, on ::1 as well); returns the port or 0.
    quint16 listenLoopback(quint16 port, bool alsoIpv6);
    // Serves sockets the service manager opened (already bound and listening),
    // and ::1 as well when asked and none of them is on it; returns the port or 0.
    quint16 listenPassed(const QList<qintptr> &descriptors, bool alsoIpv6);

    // The handlers' view of a parsed request; `error` says why it cannot be answered.
    static VelLocalRequest convert(const QString &service, VelLocalHttpParser::Request &&parsed,
                                   const QHostAddress &peer, QString *error);

    // Connections open over all fronts, and how many may be before accepting pauses.
    static int openConnections();
    // Connections accepted since start, over all fronts and the speech server.
    static quint64 takenConnections();
    static int connectionLimit();
    // For the speech server's connections, which share the limit: false when it is reached.
    static bool takeConnection();
    static void releaseConnection();

private:
    class Connection;
    friend class Connection;

    void watch(QTcpServer *server);
    void onNewConnection(QTcpServer *server);
    void connectionClosed();
    VelLocalReply answer(const VelLocalRequest &request) const;
    static void updateAccepting();

    QString m_service;
    Handler m_handler;
    ErrorReply m_errorReply;
    VelLocalRequestLog *m_log;
    VelLocalHttpParser::Limits m_limits;
    int m_headTimeoutMs = 10 * 1000;
    int m_idleTimeoutMs = 60 * 1000;
    QList<QTcpServer *> m_servers;
};
