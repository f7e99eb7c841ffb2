#include "VelLocalHttpFront.h"

#include "VelLocalMemoryBudget.h"
#include "VelLocalRequestLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QList<VelLocalHttpFront *> &allFronts()
{
    static QList<VelLocalHttpFront *> fronts;
    return fronts;
}

int g_openConnections = 0;
quint64 g_takenConnections = 0; // ever, over all fronts and the speech server

const QString kBudgetSpent
    = QStringLiteral("the service holds too much data for other clients; try again later");

// Replies being made or waiting for the worker thread; past the limit the
// request gets 503 at once, so a flood of slow requests cannot make everyone
// else's wait without end.
int g_laterReplies = 0;
constexpr int kMaxLaterReplies = 16;

// Makes the replies that are made away from the main thread, one at a time, so
// that what they hold while being made is bounded too.
QThreadPool &worker()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
    }
}

bool isUtf8(const QByteArray &bytes)
{
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

// A single "Range: bytes=…" on a reply of `total` bytes. Several ranges, or
// a header that does not parse, are ignored (the whole reply is sent).
struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    qint64 first = 0;
    qint64 length = 0;
};

ByteRange byteRange(const QByteArray &header, qint64 total)
{
    ByteRange range;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return range;
    const QByteArray bounds = value.mid(6).trimmed();
    const qsizetype dash = bounds.indexOf('-');
    if (dash < 0)
        return range;
    const QByteArray from = bounds.left(dash).trimmed();
    const QByteArray to = bounds.mid(dash + 1).trimmed();
    auto number = [](const QByteArray &text, qint64 *out) {
        if (text.isEmpty() || text.size() > 18)
            return false;
        for (const char c : text) {
            if (c < '0' || c > '9')
                return false;
        }
        *out = text.toLongLong();
        return true;
    };
    qint64 first = 0;
    qint64 last = total - 1;
    if (from.isEmpty()) {
        qint64 suffix = 0;
        if (!number(to, &suffix))
            return range;
        if (suffix == 0) {
            range.kind = ByteRange::Unsatisfiable;
            return range;
        }
        first = std::max<qint64>(0, total - suffix);
    } else {
        if (!number(from, &first))
            return range;
        if (!to.isEmpty()) {
            qint64 end = 0;
            if (!number(to, &end) || end < first)
                return range;
            last = std::min(end, total - 1);
        }
    }
    if (first >= total) {
        range.kind = ByteRange::Unsatisfiable;
        return range;
    }
    range.kind = ByteRange::Part;
    range.first = first;
    range.length = last - first + 1;
    return range;
}

} // namespace

// One client connection: reads requests in order, answers each, and closes on
// a framing error, on "Connection: close" or when the client stays silent.
// While more than kOutputBound bytes of answers wait to be sent, no further
// request is read, so a client that sends requests but does not read the
// answers holds at most that much; stored files go out in pieces as the
// client takes them. Every time-out measures the client's inactivity: an
// answer the client is still reading is never cut. A reply that would take
// the memory budget past its limit is refused with 503 and the connection
// closed. Replies made on the worker thread hold the connection's reading
// until they are written.
class VelLocalHttpFront::Connection : public QObject
{
public:
    static constexpr qint64 kOutputBound = 1024 * 1024;
    static constexpr qint64 kFilePiece = 256 * 1024;
    static constexpr int kRateWindowMs = 10 * 1000;
    static constexpr qint64 kMinBodyBytesPerWindow = 10 * 1024; // 1 KiB/s over the window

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
        m_rateTimer.setInterval(kRateWindowMs);
        connect(&m_rateTimer, &QTimer::timeout, this, &Connection::onRateWindow);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onBytesWritten);
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::finish);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                finish();
        });
        m_timer.start(m_front->m_headTimeoutMs);
        m_headTimerRunning = true;
        all().append(this);
    }

    ~Connection() override
    {
        VelLocalMemoryBudget::change(-m_held);
        all().removeOne(this);
    }

    static QList<Connection *> &all()
    {
        static QList<Connection *> connections; // oldest first
        return connections;
    }

    // At the limit of connections, one that is only waiting for its client
    // makes room, so slow or silent clients cannot keep everyone else out: the
    // oldest that waits for a request, else the oldest in a head or in a body
    // that comes slower than the minimum rate. A body arriving at the allowed
    // rate, and a connection being answered, keep their place.
    enum Eviction { Keep, Waiting, Late };

    Eviction eviction() const
    {
        if (m_finished || m_closing || m_busy || m_paused || m_file || m_socket->bytesToWrite() > 0)
            return Keep;
        if (m_parser.idle() && !m_sawBytes)
            return Waiting;
        if (m_parser.inHead())
            return Late;
        const qint64 due = kMinBodyBytesPerWindow * m_windowClock.elapsed() / kRateWindowMs;
        return m_windowBytes < due ? Late : Keep;
    }

    static bool anyEvictable()
    {
        return std::any_of(
            all().cbegin(), all().cend(), [](const Connection *c) { return c->eviction() != Keep; });
    }

    static bool evictOldest()
    {
        for (const Eviction kind : {Waiting, Late}) {
            for (Connection *connection : std::as_const(all())) {
                if (connection->eviction() != kind)
                    continue;
                VelLocalRequestLog::line(
                    QStringLiteral("%1: the connection limit is reached; closed the oldest %2 connection")
                        .arg(connection->m_front->m_service,
                            kind == Waiting ? QStringLiteral("idle") : QStringLiteral("late")));
                connection->m_socket->abort();
                connection->finish();
                return true;
            }
        }
        return false;
    }

private:
    void onReadyRead()
    {
        if (m_closing) {
            m_socket->readAll(); // after the last answer: read and forget, so closing sends no reset
            return;
        }
        if (m_paused || m_busy)
            return; // read once the answers before have gone out
        const QByteArray bytes = m_socket->readAll();
        if (bytes.isEmpty())
            return;
        m_sawBytes = true;
        m_windowBytes += bytes.size();
        process(m_parser.feed(bytes));
    }

    // Bodies held and answers waiting count against the service's memory budget.
    void account()
    {
        const qint64 held = m_parser.bufferedBytes() + (m_finished ? 0 : m_socket->bytesToWrite());
        VelLocalMemoryBudget::change(held - m_held);
        m_held = held;
    }

    bool outputBlocked() const { return m_file || m_socket->bytesToWrite() > kOutputBound; }

    void process(VelLocalHttpParser::State state)
    {
        for (;;) {
            account();
            switch (state) {
            case VelLocalHttpParser::State::NeedMore:
                if (!m_parser.inHead()) {
                    // In a body: it must keep coming, and at a minimum rate.
                    if (VelLocalMemoryBudget::over())
                        return refuse(503, kBudgetSpent);
                    m_timer.start(m_front->m_idleTimeoutMs);
                } else if (m_parser.idle() && !m_sawBytes) {
                    m_headTimerRunning = false;
                    m_timer.start(m_front->m_idleTimeoutMs);
                } else if (!m_headTimerRunning) {
                    // The head deadline runs from the first byte after the last
                    // request; empty lines before a request do not restart it.
                    m_timer.start(m_front->m_headTimeoutMs);
                    m_headTimerRunning = true;
                }
                return;
            case VelLocalHttpParser::State::HeadComplete:
                m_headTimerRunning = false;
                if (m_parser.head().expectsContinue)
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                m_windowBytes = 0;
                m_windowClock.start();
                m_rateTimer.start();
                state = m_parser.feed({});
                break;
            case VelLocalHttpParser::State::Complete: {
                m_headTimerRunning = false;
                m_sawBytes = false;
                m_rateTimer.stop();
                VelLocalHttpParser::Request parsed = m_parser.takeRequest();
                // Bytes already here after the request start the next one's head deadline.
                m_sawBytes = m_parser.hasBufferedInput();
                Exchange exchange;
                exchange.keepAlive = parsed.keepAlive;
                exchange.minorVersion = parsed.minorVersion;
                QString error;
                exchange.request
                    = convert(m_front->m_service, std::move(parsed), m_socket->peerAddress(), &error);
                // HEAD is answered as GET, without the body.
                exchange.head = exchange.request.method == "HEAD";
                if (exchange.head)
                    exchange.request.method = "GET";
                VelLocalReply reply
                    = error.isEmpty() ? m_front->answer(exchange.request) : m_front->m_errorReply(400, error);
                if (exchange.head)
                    exchange.request.method = "HEAD";
                if (reply.later)
                    return answerLater(std::move(reply.later), std::move(exchange));
                if (!respond(std::move(reply), exchange))
                    return;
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
                write(m_front->m_errorReply(status, message), false, false, 1, {});
                return closeAfterWriting();
            }
            }
        }
    }

    // What a reply is written with, kept while it is made on the worker thread.
    struct Exchange {
        VelLocalRequest request;
        bool head = false;
        bool keepAlive = true;
        int minorVersion = 1;
    };

    // Writes a request's reply and logs it; false when no further request is
    // to be read for now.
    bool respond(VelLocalReply reply, const Exchange &exchange)
    {
        bool keepAlive = exchange.keepAlive && !reply.close;
        const qint64 size = reply.filePath.isEmpty() && !exchange.head ? reply.body.size() : 0;
        if (size > 0 && VelLocalMemoryBudget::heldBytes() + size > VelLocalMemoryBudget::limitBytes()) {
            VelLocalRequestLog::line(
                QStringLiteral("%1 refused an answer of %2 bytes: the memory budget is spent")
                    .arg(m_front->m_service)
                    .arg(size));
            reply = m_front->m_errorReply(503, kBudgetSpent);
            keepAlive = false;
        }
        write(reply, exchange.head, keepAlive, exchange.minorVersion, exchange.request.header("range"));
        m_front->m_log->record(exchange.request, reply.status);
        if (!keepAlive) {
            closeAfterWriting();
            return false;
        }
        if (outputBlocked()) {
            // The next request waits until the client has taken this answer.
            m_paused = true;
            m_headTimerRunning = false;
            m_timer.start(m_front->m_idleTimeoutMs);
            account();
            return false;
        }
        return true;
    }

    // The reply is made on the worker thread; nothing more is read meanwhile,
    // and the client, waiting for us, is not timed out.
    void answerLater(std::function<VelLocalReply()> make, Exchange exchange)
    {
        if (g_laterReplies >= kMaxLaterReplies) {
            VelLocalRequestLog::line(QStringLiteral("%1 refused a request: %2 others wait for the worker")
                                         .arg(m_front->m_service)
                                         .arg(g_laterReplies));
            VelLocalReply busy = m_front->m_errorReply(
                503, QStringLiteral("the service is busy with other clients' requests; try again later"));
            busy.close = true;
            respond(busy, exchange);
            return;
        }
        ++g_laterReplies;
        m_busy = true;
        m_timer.stop();
        m_headTimerRunning = false;
        QPointer<Connection> self(this);
        worker().start([self, make = std::move(make), exchange = std::move(exchange)] {
            VelLocalReply reply = make();
            if (QCoreApplication *app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [self, reply = std::move(reply), exchange] {
                        --g_laterReplies;
                        if (self)
                            self->onLaterReply(reply, exchange);
                    },
                    Qt::QueuedConnection);
            }
        });
    }

    void onLaterReply(const VelLocalReply &reply, const Exchange &exchange)
    {
        m_busy = false;
        if (m_finished)
            return;
        if (!respond(reply, exchange))
            return;
        const QByteArray more = m_socket->readAll();
        m_sawBytes = m_sawBytes || !more.isEmpty();
        process(m_parser.feed(more));
    }

    void refuse(int status, const QString &message)
    {
        VelLocalRequestLog::line(
            QStringLiteral("%1 refused a request: %2 %3").arg(m_front->m_service).arg(status).arg(message));
        m_parser = VelLocalHttpParser(m_front->m_limits); // drop what was held of the body
        write(m_front->m_errorReply(status, message), false, false, 1, {});
        closeAfterWriting();
    }

    void write(const VelLocalReply &given, bool headOnly, bool keepAlive, int minorVersion,
        const QByteArray &rangeHeader)
    {
        VelLocalReply reply = given;
        std::unique_ptr<QFile> file;
        qint64 total = reply.body.size();
        if (!reply.filePath.isEmpty()) {
            file = std::make_unique<QFile>(reply.filePath);
            if (!file->open(QIODevice::ReadOnly)) {
                reply = m_front->m_errorReply(500, QStringLiteral("the stored file cannot be read"));
                file.reset();
                total = reply.body.size();
            } else {
                total = file->size();
            }
        }
        qint64 first = 0;
        qint64 length = total;
        QByteArray contentRange;
        if (reply.ranges && reply.status == 200) {
            reply.headers.append({QByteArray("Accept-Ranges"), QByteArray("bytes")});
            const ByteRange range = rangeHeader.isEmpty() ? ByteRange {} : byteRange(rangeHeader, total);
            if (range.kind == ByteRange::Part) {
                reply.status = 206;
                first = range.first;
                length = range.length;
                contentRange = "bytes " + QByteArray::number(first) + '-'
                    + QByteArray::number(first + length - 1) + '/' + QByteArray::number(total);
            } else if (range.kind == ByteRange::Unsatisfiable) {
                reply.status = 416;
                reply.contentType = "text/plain;charset=utf-8";
                reply.body.clear();
                file.reset();
                length = 0;
                contentRange = "bytes */" + QByteArray::number(total);
            }
        }
        // Every answer is HTTP/1.1 (a 1.0 client gets a 1.1 answer and reads it as 1.0).
        QByteArray out
            = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        if (!contentRange.isEmpty())
            out += "Content-Range: " + contentRange + "\r\n";
        for (const auto &header : reply.headers)
            out += header.first + ": " + header.second + "\r\n";
        if (!keepAlive)
            out += "Connection: close\r\n";
        else if (minorVersion == 0)
            out += "Connection: keep-alive\r\n";
        out += "\r\n";
        QByteArray large;
        if (!headOnly && length > 0) {
            if (file) {
                file->seek(first);
                m_file = std::move(file);
                m_fileRemaining = length;
                m_dropAfter = reply.dropAfterBytes;
            } else if (length >= kFilePiece) {
                // Goes out as it is, without a second copy behind the head.
                large = first == 0 && length == total ? reply.body : reply.body.mid(first, length);
            } else {
                out += reply.body.mid(first, length);
            }
        }
        m_socket->write(out);
        if (!large.isEmpty())
            m_socket->write(large);
        pump();
    }

    // Sends the next pieces of a stored file while the client keeps up.
    void pump()
    {
        while (m_file && m_socket->bytesToWrite() < kOutputBound) {
            qint64 want = std::min(kFilePiece, m_fileRemaining);
            if (m_dropAfter >= 0)
                want = std::min(want, m_dropAfter);
            if (want == 0) {
                // A download a test asked to drop: what was written goes out,
                // then the connection ends short of its length.
                VelLocalRequestLog::line(QStringLiteral("%1: dropped a file download as asked").arg(m_front->m_service));
                m_file.reset();
                m_dropAfter = -1;
                m_socket->disconnectFromHost();
                return;
            }
            const QByteArray piece = m_file->read(want);
            if (piece.isEmpty()) {
                // The file shrank under us: the answer cannot be completed.
                VelLocalRequestLog::line(
                    QStringLiteral("%1: a stored file ended early").arg(m_front->m_service));
                m_file.reset();
                m_socket->abort();
                return;
            }
            m_fileRemaining -= piece.size();
            if (m_dropAfter >= 0)
                m_dropAfter -= piece.size();
            m_socket->write(piece);
            if (m_fileRemaining <= 0)
                m_file.reset();
        }
    }

    void closeAfterWriting()
    {
        m_closing = true;
        m_rateTimer.stop();
        m_timer.start(std::max(2000, m_front->m_idleTimeoutMs)); // time for the client to take the answer
        account();
        onBytesWritten();
    }

    void onBytesWritten()
    {
        if (m_finished)
            return;
        pump();
        account();
        if (m_file || m_socket->bytesToWrite() > 0) {
            // The client is taking the answer: it is not idle.
            if (!m_shutDown)
                m_timer.start(m_front->m_idleTimeoutMs);
            return;
        }
        if (m_paused) {
            m_paused = false;
            process(m_parser.feed(m_socket->readAll()));
            return;
        }
        if (!m_closing || m_shutDown)
            return;
        // Half-close: the client sees the end of the answer, and what it is
        // still sending is read and dropped until it closes too.
        m_shutDown = true;
        m_timer.start(2000); // for the client to close its side
        m_socket->flush();
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        onReadyRead();
    }

    void onRateWindow()
    {
        if (m_closing || m_parser.inHead()) {
            m_rateTimer.stop();
            return;
        }
        if (m_windowBytes < kMinBodyBytesPerWindow) {
            VelLocalRequestLog::line(
                QStringLiteral("%1 closed a connection whose body came slower than 1 KiB/s")
                    .arg(m_front->m_service));
            return refuse(408, QStringLiteral("the request body arrives too slowly"));
        }
        m_windowBytes = 0;
        m_windowClock.start();
    }

    void onTimeout()
    {
        if (!m_closing && !m_paused && (m_sawBytes || !m_parser.idle())) {
            VelLocalRequestLog::line(
                QStringLiteral("%1 closed a connection that sent no complete request in time")
                    .arg(m_front->m_service));
            m_parser = VelLocalHttpParser(m_front->m_limits);
            write(m_front->m_errorReply(408, QStringLiteral("the request did not arrive in time")), false,
                false, 1, {});
            closeAfterWriting();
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
        m_rateTimer.stop();
        m_file.reset();
        m_front->connectionClosed();
        deleteLater();
    }

    VelLocalHttpFront *m_front;
    QTcpSocket *m_socket;
    VelLocalHttpParser m_parser;
    QTimer m_timer;
    QTimer m_rateTimer;
    std::unique_ptr<QFile> m_file; // the rest of a stored file being sent
    qint64 m_fileRemaining = 0;
    qint64 m_dropAfter = -1; // body bytes still sent before a cut asked for, or -1
    qint64 m_held = 0; // counted against the memory budget
    qint64 m_windowBytes = 0; // body bytes in the current rate window
    QElapsedTimer m_windowClock; // since the current rate window began
    bool m_headTimerRunning = false;
    bool m_sawBytes = false; // bytes came since the last request
    bool m_paused = false; // waiting for answers to go out before reading on
    bool m_busy = false; // the reply is being made on the worker thread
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

quint64 VelLocalHttpFront::takenConnections()
{
    return g_takenConnections;
}

bool VelLocalHttpFront::takeConnection()
{
    if (g_openConnections >= connectionLimit() && !Connection::evictOldest())
        return false;
    ++g_openConnections;
    ++g_takenConnections;
    updateAccepting();
    return true;
}

void VelLocalHttpFront::releaseConnection()
{
    --g_openConnections;
    updateAccepting();
}

int VelLocalHttpFront::connectionLimit()
{
    // Leave room for the database, stored objects, the speech model and the
    // speech connections, whatever the process's limit of open files is.
    static const int limit = [] {
        rlimit files {};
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
        watch(listening);
    return bound;
}

quint16 VelLocalHttpFront::listenPassed(const QList<qintptr> &descriptors, bool alsoIpv6)
{
    quint16 bound = 0;
    bool ipv6 = false;
    for (const qintptr descriptor : descriptors) {
        auto *server = new QTcpServer(this);
        if (!server->setSocketDescriptor(descriptor)) {
            delete server;
            ::close(int(descriptor));
            return 0;
        }
        m_servers.append(server);
        watch(server);
        bound = server->serverPort();
        ipv6 = ipv6 || server->serverAddress().protocol() == QAbstractSocket::IPv6Protocol;
    }
    if (alsoIpv6 && !ipv6 && bound != 0) {
        // The manager was given 127.0.0.1 alone; ::1 is served while this
        // process runs, as when it listens by itself.
        auto *v6 = new QTcpServer(this);
        if (v6->listen(QHostAddress::LocalHostIPv6, bound)) {
            m_servers.append(v6);
            watch(v6);
        } else {
            delete v6;
        }
    }
    return bound;
}

void VelLocalHttpFront::watch(QTcpServer *server)
{
    connect(server, &QTcpServer::newConnection, this, [this, server] { onNewConnection(server); });
}

void VelLocalHttpFront::onNewConnection(QTcpServer *server)
{
    while (server->hasPendingConnections()) {
        if (g_openConnections >= connectionLimit() && !Connection::evictOldest())
            break;
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        ++g_openConnections;
        ++g_takenConnections;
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
    // While a waiting connection can make room, new ones are still accepted.
    const bool full = g_openConnections >= connectionLimit() && !Connection::anyEvictable();
    static bool paused = false;
    if (full == paused)
        return;
    paused = full;
    if (full)
        VelLocalRequestLog::line(
            QStringLiteral("%1 connections are open: no new ones until some close").arg(g_openConnections));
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
                    QMetaObject::invokeMethod(
                        front, [front, server] { front->onNewConnection(server); }, Qt::QueuedConnection);
            }
        }
    }
}

VelLocalRequest VelLocalHttpFront::convert(
    const QString &service, VelLocalHttpParser::Request &&parsed, const QHostAddress &peer, QString *error)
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
