#include "VelLocalSpeechServer.h"

#include "VelBuildConstants.h"
#include "VelLocalHttpFront.h"
#include "VelLocalOfflineEngine.h"
#include "VelLocalRequestLog.h"
#include "VelLocalScriptedEngine.h"
#include "VelLocalSpeechSession.h"
#include "VelLocalSphinxPool.h"
#include "VelLocalWhisperEngine.h"
#include "VelLocalWhisperRecognizer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Watches the frames a client sends, before the WebSocket reads them: every
// client frame must be masked (RFC 6455, 5.1); the first that is not fails the
// connection with 1002 before its payload is taken as audio. Where the unread
// bytes start in the stream is known from the kernel's count of bytes
// received less what it still holds.
class FrameWatch : public QObject
{
public:
    explicit FrameWatch(QTcpSocket *socket)
        : QObject(socket)
        , m_socket(socket)
    {
        // Connected before the WebSocket's own reader, so it runs first.
        connect(socket, &QTcpSocket::readyRead, this, &FrameWatch::check);
    }

    // From the end of the handshake on.
    void start()
    {
        const qint64 taken = takenFromKernel();
        if (taken < 0)
            return;  // no count: nothing is watched
        m_active = true;
        m_walked = taken - m_socket->bytesAvailable();
        check();
    }

private:
    // Bytes Qt has read from the kernel so far, or -1.
    qint64 takenFromKernel() const
    {
        const int fd = int(m_socket->socketDescriptor());
        for (int attempt = 0; attempt < 4; ++attempt) {
            tcp_info before{};
            tcp_info after{};
            socklen_t length = sizeof before;
            int queued = 0;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &before, &length) != 0 || ::ioctl(fd, FIONREAD, &queued) != 0)
                return -1;
            length = sizeof after;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &after, &length) != 0)
                return -1;
            if (before.tcpi_bytes_received == after.tcpi_bytes_received)
                return qint64(after.tcpi_bytes_received) - queued;
        }
        return -1;
    }

    void check()
    {
        if (!m_active || m_failed)
            return;
        const qint64 taken = takenFromKernel();
        const qint64 available = m_socket->bytesAvailable();
        const qint64 bufferStart = taken - available;
        if (taken < 0 || m_walked < bufferStart) {
            m_active = false;  // lost track: stop watching rather than guess
            return;
        }
        const QByteArray unread = m_socket->peek(available);
        for (qint64 i = m_walked - bufferStart; i < unread.size(); ++i) {
            if (!walk(quint8(unread.at(i)))) {
                fail();
                return;
            }
        }
        m_walked = taken;
    }

    // One byte of the stream; false at an unmasked frame.
    bool walk(quint8 byte)
    {
        if (m_payloadLeft > 0) {
            --m_payloadLeft;
            return true;
        }
        m_header.append(char(byte));
        if (m_header.size() < 2)
            return true;
        const quint8 second = quint8(m_header.at(1));
        if (!(second & 0x80))
            return false;
        const int lengthBytes = (second & 0x7F) == 126 ? 2 : (second & 0x7F) == 127 ? 8 : 0;
        if (m_header.size() < 2 + lengthBytes + 4)
            return true;
        quint64 length = second & 0x7F;
        if (lengthBytes > 0) {
            length = 0;
            for (int i = 0; i < lengthBytes; ++i)
                length = (length << 8) | quint8(m_header.at(2 + i));
        }
        m_payloadLeft = qint64(std::min<quint64>(length, quint64(std::numeric_limits<qint64>::max())));
        m_header.clear();
        return true;
    }

    void fail()
    {
        m_failed = true;
        VelLocalRequestLog::line(QStringLiteral("speech: an unmasked client frame; closing with 1002"));
        // Nothing more of this client is read: the close goes out and the connection ends.
        m_socket->readAll();
        const QByteArray reason = "client frames must be masked";
        QByteArray close;
        close.append(char(0x88));
        close.append(char(2 + reason.size()));
        close.append(char(0x03));
        close.append(char(0xEA));  // 1002
        close.append(reason);
        m_socket->write(close);
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    bool m_active = false;
    bool m_failed = false;
    qint64 m_walked = 0;  // stream offset up to which frames were followed
    QByteArray m_header;
    qint64 m_payloadLeft = 0;
};

}  // namespace

VelLocalSpeechServer::VelLocalSpeechServer(VelLocalRequestLog *log, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_server(QStringLiteral("travik-vazade-local-service"), QWebSocketServer::NonSecureMode)
{
    connect(&m_server, &QWebSocketServer::newConnection, this, &VelLocalSpeechServer::onNewConnection);
    m_server.setHandshakeTimeout(kHandshakeTimeoutMs);
    m_pool = new VelLocalSphinxPool(this);
    m_whisper = new VelLocalWhisperRecognizer(this);
}

quint16 VelLocalSpeechServer::listen(quint16 port)
{
    // Connections are accepted here, so they can be counted and watched from
    // the handshake on, and handed to the WebSocket server.
    m_tcp = new QTcpServer(this);
    if (!m_tcp->listen(QHostAddress::LocalHost, port))
        return 0;
    connect(m_tcp, &QTcpServer::newConnection, this, &VelLocalSpeechServer::onTcpConnection);
    return m_tcp->serverPort();
}

quint16 VelLocalSpeechServer::listenPassed(qintptr descriptor)
{
    m_tcp = new QTcpServer(this);
    if (!m_tcp->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        return 0;
    }
    connect(m_tcp, &QTcpServer::newConnection, this, &VelLocalSpeechServer::onTcpConnection);
    return m_tcp->serverPort();
}

void VelLocalSpeechServer::onTcpConnection()
{
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        if (m_pending >= kMaxPendingHandshakes || !VelLocalHttpFront::takeConnection()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_pending;
        auto pending = std::make_shared<bool>(true);
        auto settle = [this, pending] {
            if (std::exchange(*pending, false))
                --m_pending;
        };
        // Found again by the client's port when its handshake is done.
        const quint16 peerPort = socket->peerPort();
        auto *watch = new FrameWatch(socket);
        m_handshakes.insert(peerPort, [settle, watch] {
            settle();
            watch->start();
        });
        // Whichever comes first ends the count: the socket closing (a failed or
        // timed-out handshake may leave it undeleted) or going.
        auto counted = std::make_shared<bool>(true);
        auto release = [this, settle, peerPort, counted] {
            settle();
            if (!std::exchange(*counted, false))
                return;
            m_handshakes.remove(peerPort);
            VelLocalHttpFront::releaseConnection();
        };
        connect(socket, &QObject::destroyed, this, release);
        connect(socket, &QTcpSocket::disconnected, this, release);
        // Should the WebSocket server not end a handshake in time, this does.
        QTimer::singleShot(kHandshakeTimeoutMs + 1000, socket, [socket, pending] {
            if (*pending)
                socket->abort();
        });
        // A handshake needs a few hundred bytes; header lines beyond this never complete one.
        socket->setReadBufferSize(kMaxHandshakeBytes);
        // After what the client sent is handled: a client that does not read
        // what it is sent (pongs to its pings, results) is dropped.
        connect(
            socket, &QTcpSocket::readyRead, this,
            [socket] {
                if (socket->bytesToWrite() > kMaxUnsentBytes) {
                    VelLocalRequestLog::line(
                        QStringLiteral("speech: dropped a connection that does not read its answers"));
                    socket->abort();
                }
            },
            Qt::QueuedConnection);
        m_server.handleConnection(socket);
    }
}

QString VelLocalSpeechServer::setDefaultScript(const QString &script)
{
    QList<VelLocalScriptedEngine::Step> steps;
    QString error;
    if (!script.isEmpty() && !VelLocalScriptedEngine::parse(script, &steps, &error))
        return error;
    m_defaultScript = script;
    return {};
}

QString VelLocalSpeechServer::enqueueScript(const QString &script)
{
    if (m_queued.size() >= kMaxQueuedScripts)
        return QStringLiteral(
            "%1 scripts are already queued; clear them (DELETE) or wait for sessions to take them")
            .arg(kMaxQueuedScripts);
    QList<VelLocalScriptedEngine::Step> steps;
    QString error;
    if (!VelLocalScriptedEngine::parse(script, &steps, &error))
        return error;
    m_queued.append(script);
    return {};
}

void VelLocalSpeechServer::clearScripts()
{
    m_queued.clear();
    m_defaultScript.clear();
}

QJsonObject VelLocalSpeechServer::scriptState() const
{
    QJsonArray queued;
    for (const QString &script : m_queued)
        queued.append(script);
    return QJsonObject{{QStringLiteral("queued"), queued},
                       {QStringLiteral("default"), m_defaultScript},
                       {QStringLiteral("sessions"), m_sessions}};
}

QJsonArray VelLocalSpeechServer::sessionDigests() const
{
    QJsonArray sessions;
    for (const auto &digest : m_digests) {
        sessions.append(QJsonObject{{QStringLiteral("id"), digest->id},
                                    {QStringLiteral("sid"), digest->sid},
                                    {QStringLiteral("bytes"), digest->bytes},
                                    {QStringLiteral("sha256"), QString::fromLatin1(digest->sha256.result().toHex())},
                                    {QStringLiteral("ended"), digest->ended},
                                    {QStringLiteral("engine"), digest->engine},
                                    {QStringLiteral("model"), digest->model}});
    }
    return sessions;
}

VelLocalSpeechServer::Refusal VelLocalSpeechServer::check(QWebSocket *socket, QString *scene, bool *translate) const
{
    const QUrl url = socket->requestUrl();
    if (url.path() != QLatin1String("/v1/aiui"))
        return {10106, QStringLiteral("unknown path %1").arg(url.path())};
    const QUrlQuery query(url);
    auto value = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    const QString appId = value("appid");
    const QString checksum = value("checksum");
    const QString curtime = value("curtime");
    const QString param = value("param");
    const QString signtype = value("signtype");

    if (appId.isEmpty() || checksum.isEmpty() || curtime.isEmpty() || param.isEmpty() || signtype.isEmpty())
        return {10106, QStringLiteral("appid, checksum, curtime, param and signtype are all required")};
    if (appId != QLatin1String(VelBuild::kSpeechAppId))
        return {10105, QStringLiteral("illegal access: unknown appid")};
    if (signtype != QLatin1String("sha256"))
        return {10106, QStringLiteral("signtype must be sha256")};
    bool ok = false;
    const qint64 sentAt = curtime.toLongLong(&ok);
    if (!ok)
        return {10106, QStringLiteral("curtime must be whole seconds since 1970")};
    if (std::abs(QDateTime::currentSecsSinceEpoch() - sentAt) > kMaxClockSkewSeconds)
        return {10107, QStringLiteral("curtime is more than five minutes away from the server's clock")};
    const QByteArray expected = QCryptographicHash::hash(
                                    (QLatin1String(VelBuild::kSpeechApiKey) + curtime + param).toUtf8(),
                                    QCryptographicHash::Sha256)
                                    .toHex();
    if (checksum.toLatin1() != expected)
        return {10110, QStringLiteral("checksum verification failed")};

    const auto decoded = QByteArray::fromBase64Encoding(param.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QJsonDocument document = decoded ? QJsonDocument::fromJson(*decoded) : QJsonDocument();
    if (!document.isObject())
        return {10106, QStringLiteral("param is not Base64 of a JSON object")};
    *scene = document.object().value(QStringLiteral("scene")).toString();
    // Mandarin speech written as English, where the engine can (Whisper's translate task).
    *translate = document.object().value(QStringLiteral("task")).toString() == QLatin1String("translate");
    if (scene->isEmpty())
        return {10106, QStringLiteral("param has no scene")};
    return {};
}

void VelLocalSpeechServer::onNewConnection()
{
    while (QWebSocket *socket = m_server.nextPendingConnection()) {
        if (const auto settle = m_handshakes.take(socket->peerPort()))
            settle();
        // Past the handshake: a frame may be up to kMaxMessageBytes.
        socket->setReadBufferSize(2 * kMaxMessageBytes);
        // Audio chunks are 1,280 bytes; nothing a client sends needs more than this.
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        const int id = ++m_sessions;
        const QString sid = QStringLiteral("lsv%1%2").arg(QDateTime::currentSecsSinceEpoch()).arg(id);
        QList<QPair<QByteArray, QByteArray>> headers;
        for (const QByteArray &name : socket->request().rawHeaderList())
            headers.append({name, socket->request().rawHeader(name)});
        const QByteArray rawQuery = socket->requestUrl().query(QUrl::FullyEncoded).toLatin1();

        QString scene;
        bool translate = false;
        const Refusal refusal = check(socket, &scene, &translate);
        if (refusal.code != 0) {
            m_log->recordSpeech(socket->requestUrl().path(), rawQuery, headers,
                                QStringLiteral("refused %1 (%2)").arg(refusal.code).arg(refusal.desc));
            socket->sendTextMessage(QString::fromUtf8(VelLocalSpeechSession::errorMessage(sid, refusal.code, refusal.desc)));
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal.desc);
            continue;
        }

        if (m_active >= kMaxSessions) {
            const QString desc = QStringLiteral("too many speech sessions at once (%1); try again when one has ended")
                                     .arg(kMaxSessions);
            m_log->recordSpeech(socket->requestUrl().path(), rawQuery, headers, QStringLiteral("refused (%1)").arg(desc));
            socket->sendTextMessage(QString::fromUtf8(VelLocalSpeechSession::errorMessage(sid, 10800, desc)));
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(kCloseTooManySessions, desc);
            continue;
        }

        auto digest = std::make_shared<VelLocalSpeechAudioDigest>();
        digest->id = id;
        digest->sid = sid;
        VelLocalSpeechEngine *engine = nullptr;
        QString engineName;
        const QString script = !m_queued.isEmpty() ? m_queued.takeFirst() : m_defaultScript;
        if (!script.isEmpty()) {
            QList<VelLocalScriptedEngine::Step> steps;
            QString error;
            VelLocalScriptedEngine::parse(script, &steps, &error);  // checked when it was set
            auto *scripted = new VelLocalScriptedEngine(steps);
            engine = scripted;
            engineName = QStringLiteral("scripted, %1 steps").arg(steps.size());
            digest->engine = QStringLiteral("script");
        } else {
            // "english" is English; every other scene ("main" among them) is Mandarin.
            const QString language = scene == QLatin1String("english") ? QStringLiteral("en") : QStringLiteral("zh");
            const VelLocalWhisperRecognizer::Choice choice = m_whisper->currentChoice();
            if (!choice.path.isEmpty() && choice.languages.contains(language)) {
                engine = new VelLocalWhisperEngine(m_whisper, choice.path, scene, language, translate);
                engineName = QStringLiteral("Whisper %1%2").arg(language, translate ? QStringLiteral(" into English") : QString());
                digest->engine = QStringLiteral("whisper");
                digest->model = choice.path;
            } else if (language == QLatin1String("en")) {
                engine = new VelLocalOfflineEngine(m_pool, scene);
                engineName = QStringLiteral("offline English");
                digest->engine = QStringLiteral("pocketsphinx");
            } else {
                // What is wrong with a chosen file was logged once, when it was found.
                const QString why = !choice.path.isEmpty() ? QStringLiteral("the chosen speech model knows English only")
                                                           : QStringLiteral("no usable speech model");
                const QString desc = QString::fromLatin1(kNoRecognizerDesc);
                m_log->recordSpeech(socket->requestUrl().path(), rawQuery, headers,
                                    QStringLiteral("refused %1 (scene %2: %3)").arg(kNoRecognizerCode).arg(scene, why));
                VelLocalRequestLog::line(QStringLiteral("speech %1: no Mandarin recognizer (%2)").arg(sid, why));
                socket->sendTextMessage(QString::fromUtf8(VelLocalSpeechSession::errorMessage(sid, kNoRecognizerCode, desc)));
                connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
                socket->close(QWebSocketProtocol::CloseCodeNormal, desc);
                continue;
            }
        }
        m_log->recordSpeech(socket->requestUrl().path(), rawQuery, headers,
                            QStringLiteral("accepted %1 (scene %2, %3)").arg(sid, scene, engineName));

        m_digests.push_back(digest);
        if (m_digests.size() > kKeptSessionDigests)
            m_digests.pop_front();
        auto *session = new VelLocalSpeechSession(socket, engine, sid, std::move(digest), this);
        ++m_active;
        connect(session, &VelLocalSpeechSession::finished, this, [this, session] {
            --m_active;
            session->deleteLater();
        });
        socket->sendTextMessage(QString::fromUtf8(VelLocalSpeechSession::startedMessage(sid)));
        if (auto *scripted = qobject_cast<VelLocalScriptedEngine *>(engine))
            scripted->start();
    }
}
