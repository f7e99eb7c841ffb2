#pragma once

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QWebSocketServer>

#include <deque>
#include <functional>
#include <memory>

class VelLocalRequestLog;
class QWebSocket;
struct VelLocalSpeechAudioDigest;
class VelLocalSphinxPool;
class VelLocalWhisperRecognizer;

// The speech WebSocket ("/v1/aiui" on its own port). A connection is accepted
// only with the configured "appid", "signtype" sha256, a "curtime" no more than
// five minutes away and a "checksum" equal to SHA-256(API key + curtime + param);
// "param" must be Base64 of a JSON object with a "scene". Refusals get an error
// message and a close. An accepted connection gets the next queued script, else
// the default script, else the offline English recognizer (decoders shared by
// all sessions). At most kMaxSessions run at once, and a client's frames and
// messages are capped at kMaxMessageBytes. Connections still in their
// handshake count towards the service's connection limit and get
// kHandshakeTimeoutMs; a connection whose unsent output (pongs, results)
// passes kMaxUnsentBytes does not read what it is sent and is dropped.
class VelLocalSpeechServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxClockSkewSeconds = 5 * 60;
    static constexpr int kKeptSessionDigests = 32;
    static constexpr int kMaxSessions = 8;                  // at once; the next is refused with error 10800
    // A Mandarin session with no model that knows Mandarin: the app shows its own words for the code.
    static constexpr int kNoRecognizerCode = 10701;
    static constexpr const char *kNoRecognizerDesc = "no Mandarin recognizer: download a model in Settings";
    static constexpr qsizetype kMaxMessageBytes = 1 << 20;  // frame and message; larger closes with 1009
    static constexpr int kMaxQueuedScripts = 64; // more are refused
    static constexpr int kHandshakeTimeoutMs = 3000;
    static constexpr int kMaxPendingHandshakes = 32; // more are dropped at once
    static constexpr qint64 kMaxHandshakeBytes = 64 * 1024;
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;
    // Qt clients take 1013 (try again later) as a protocol error; the reason says it instead.
    static constexpr auto kCloseTooManySessions = QWebSocketProtocol::CloseCodePolicyViolated;

    explicit VelLocalSpeechServer(VelLocalRequestLog *log, QObject *parent = nullptr);

    quint16 listen(quint16 port);
    // Serves a socket the service manager opened (bound and listening); the port or 0.
    quint16 listenPassed(qintptr descriptor);
    // Sessions running now.
    int activeSessions() const { return m_active; }

    // Returns an error text when the script does not parse.
    QString setDefaultScript(const QString &script);
    QString enqueueScript(const QString &script);
    void clearScripts();
    QJsonObject scriptState() const;
    // The latest accepted sessions, newest last: {"id", "sid", "bytes", "sha256", "ended", "engine", "model"}.
    QJsonArray sessionDigests() const;
    VelLocalWhisperRecognizer *whisper() const { return m_whisper; }

private:
    struct Refusal {
        int code = 0;
        QString desc;
    };

    void onTcpConnection();
    void onNewConnection();
    Refusal check(QWebSocket *socket, QString *scene, bool *translate) const;

    VelLocalRequestLog *m_log;
    QWebSocketServer m_server;
    QTcpServer *m_tcp = nullptr;
    QList<QString> m_queued;
    QString m_defaultScript;
    int m_sessions = 0;
    int m_active = 0;
    int m_pending = 0; // connections in their handshake
    QHash<quint16, std::function<void()>> m_handshakes; // by the client's port: ends the count
    VelLocalSphinxPool *m_pool = nullptr;
    VelLocalWhisperRecognizer *m_whisper = nullptr;
    std::deque<std::shared_ptr<VelLocalSpeechAudioDigest>> m_digests;
};
