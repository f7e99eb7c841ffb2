#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <QCryptographicHash>
#include <array>
#include <memory>

class VelLocalSpeechEngine;

// What a session's audio was, for tests that compare it with what the client
// recorded: the binary bytes before the end marker, in order.
struct VelLocalSpeechAudioDigest {
    int id = 0;
    QString sid;
    qint64 bytes = 0;
    QCryptographicHash sha256 {QCryptographicHash::Sha256};
    bool ended = false; // the end marker came or the connection closed: no more audio counts
    QString engine;     // "whisper", "pocketsphinx" or "script"
    QString model;      // the Whisper model file, when that engine answers
};

// One recognizer connection: binary messages are audio (or the "--end--"
// marker) for the engine; the engine's results go back as the service's JSON
// messages ("action", "code", "data"."is_finish", "data"."text"."pgs"/"ws").
// A session that sends less than a tenth of real-time audio (16 kHz mono
// 16-bit) over the last kIdleWindowMs is idle and closed with 1000, one older
// than kMaxAgeMs with 1008, so silent, trickling or endless clients cannot keep
// the sessions' places. Only audio before the end marker counts: the marker,
// its repeats and anything after them keep nothing open, except that a
// session waiting for its final after the marker is never idle (the age
// limit still holds).
class VelLocalSpeechSession : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIdleWindowMs = 15 * 1000;
    static constexpr qint64 kRealTimeBytesPerSecond = 16000 * 2;
    // A tenth of real time over the window: 48,000 bytes in 15 s.
    static constexpr qint64 kMinAudioBytesPerWindow = kRealTimeBytesPerSecond * (kIdleWindowMs / 1000) / 10;
    static constexpr int kMaxAgeMs = 10 * 60 * 1000;

    // Takes ownership of both.
    VelLocalSpeechSession(QWebSocket *socket, VelLocalSpeechEngine *engine, const QString &sid,
        std::shared_ptr<VelLocalSpeechAudioDigest> digest, QObject *parent = nullptr);

    static QByteArray resultMessage(
        const QString &sid, int serial, const QString &pgs, const QString &text, bool isFinish);
    static QByteArray errorMessage(const QString &sid, int code, const QString &desc);
    static QByteArray startedMessage(const QString &sid);

    // Closes the connection with a code and a reason, after an error message.
    void closeWith(QWebSocketProtocol::CloseCode code, const QString &reason);

signals:
    void finished();

private:
    void onBinary(const QByteArray &message);
    void onIdleTick();
    void sendText(const QByteArray &message);

    QWebSocket *m_socket;
    VelLocalSpeechEngine *m_engine;
    QString m_sid;
    std::shared_ptr<VelLocalSpeechAudioDigest> m_digest;
    int m_serial = 0;
    int m_chunks = 0;
    bool m_endSeen = false;
    bool m_finalSent = false;
    bool m_closing = false;
    // Audio bytes of each of the last seconds, the current one at m_second.
    std::array<qint64, kIdleWindowMs / 1000> m_audioPerSecond {};
    int m_second = 0;
    int m_ticks = 0;
    QTimer m_idle;
    QTimer m_age;
};
