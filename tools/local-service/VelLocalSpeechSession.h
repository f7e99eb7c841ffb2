#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <QCryptographicHash>
#include <memory>

class VelLocalSpeechEngine;

// What a session's audio was, for tests that compare it with what the client
// recorded: the binary bytes before the end marker, in order.
struct VelLocalSpeechAudioDigest {
    int id = 0;
    QString sid;
    qint64 bytes = 0;
    QCryptographicHash sha256{QCryptographicHash::Sha256};
    bool ended = false;  // the end marker came or the connection closed: no more audio counts
};

// One recognizer connection: binary messages are audio (or the "--end--"
// marker) for the engine; the engine's results go back as the service's JSON
// messages ("action", "code", "data"."is_finish", "data"."text"."pgs"/"ws").
// A session that sends nothing for kSilenceMs is closed with 1000, one older
// than kMaxAgeMs with 1008, so silent or endless clients cannot keep the
// sessions' places.
class VelLocalSpeechSession : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSilenceMs = 15 * 1000;
    static constexpr int kMaxAgeMs = 10 * 60 * 1000;

    // Takes ownership of both.
    VelLocalSpeechSession(QWebSocket *socket, VelLocalSpeechEngine *engine, const QString &sid,
                          std::shared_ptr<VelLocalSpeechAudioDigest> digest, QObject *parent = nullptr);

    static QByteArray resultMessage(const QString &sid, int serial, const QString &pgs, const QString &text,
                                    bool isFinish);
    static QByteArray errorMessage(const QString &sid, int code, const QString &desc);
    static QByteArray startedMessage(const QString &sid);

    // Closes the connection with a code and a reason, after an error message.
    void closeWith(QWebSocketProtocol::CloseCode code, const QString &reason);

signals:
    void finished();

private:
    void onBinary(const QByteArray &message);
    void sendText(const QByteArray &message);

    QWebSocket *m_socket;
    VelLocalSpeechEngine *m_engine;
    QString m_sid;
    std::shared_ptr<VelLocalSpeechAudioDigest> m_digest;
    int m_serial = 0;
    int m_chunks = 0;
    bool m_endSeen = false;
    bool m_closing = false;
    QTimer m_silence;
    QTimer m_age;
};
