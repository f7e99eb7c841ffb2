#pragma once

#include "platform/AudioInput.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QTimer;
class QWebSocket;
class VelAudioQueueCapture;

// What the recognizer reads from one text message of the speech service.
// Anything missing or of the wrong type reads as empty (a code as 0); a
// numeric "code" beyond 64 bits counts as an error.
struct VelAsrMessage {
    qint64 code = 0;
    QString codeText;   // the code as logged: the service's text, or the number
    QString action;     // null when absent
    bool isFinish = false;
    QString pgs;        // "rpl" (replace the sentence in progress) or "apd" (append)
    QString words;      // the first candidate of every word group, joined

    static VelAsrMessage parse(const QString &message);
};

// The session's text as results come in: the sentence in progress and the
// confirmed text, put together the Mandarin way (a confirmation completes the
// sentence in progress) or the English way (a confirmation is the sentence).
class VelAsrTextAssembly
{
public:
    struct Step {
        qint64 type = 0;   // 1 partial, 2 sentence; 0 nothing to report
        QString report;    // the text the callback receives
        QString logged;    // the text the log line shows
    };

    Step apply(bool english, const QString &pgs, const QString &words);
    // The final text: the confirmed text, completed with the sentence in
    // progress unless it already ends with punctuation.
    QString finish();
    void clear();

    QString continued() const { return m_continued; }
    QString complete() const { return m_complete; }

private:
    QString m_continued;
    QString m_complete;
};

// The streaming recognizer: one web-socket connection to the speech service
// per voice session. Audio goes out as binary messages while the user speaks;
// partial (1), sentence (2) and final (3) texts, failures (4) and refusals
// the service explained (5, with words for the user), come back
// through the callback, always on the main thread.
class VelAIUIWebApiAsrService : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(bool success, const QString &text, bool flag, qint64 asrResultType)>;
    using DevicePcmBlock = std::function<void(const QByteArray &pcm)>;
    // Installs (or, with an empty block, removes) the receiver of the mouse's PCM.
    using DevicePcmRegistrar = std::function<void(DevicePcmBlock block)>;

    enum Status : int { StatusFirst = 0, StatusStreaming = 1, StatusEnding = 2 };

    static VelAIUIWebApiAsrService &sharedVelAIUIWebApiAsrService();
    ~VelAIUIWebApiAsrService() override;

    // Start, end and audio may come from any thread: each call does its
    // whole work on the main thread, in the order the calls were made, so a
    // status written by one cannot be lost to another.
    void beginAsrWithRecognitionLanguage(const QString &language, const QString &engine, Callback callback);
    void endAsr();
    // Every audio chunk of the session, from the audio source's thread.
    void pcmDataWorkWithPcm(const QByteArray &pcm);

    // The signed address for a connection made at `curtime` (seconds since 1970).
    QUrl requestUrl(qint64 curtime) const;
    // The session parameters, pretty-printed JSON in Base64.
    QString sessionParam() const;

    QString recognizationLanguage() const { return m_recognizationLanguage; }
    QString continuedResult() const { return m_text.continued(); }
    QString completeResult() const { return m_text.complete(); }
    int status() const { return m_status.load(); }
    bool isConnectionOpen() const { return m_open.load(); }

    void setDevicePcmRegistrar(DevicePcmRegistrar registrar) { m_devicePcmRegistrar = std::move(registrar); }
    // A voice session's own audio path feeds this recognizer (from the press
    // on, through pcmDataWorkWithPcm on the main thread): no source is started
    // at the connection, and the end marker goes out at endAsr. What arrives
    // while the connection is still being made waits (up to
    // kUnsentAudioLimitBytes, the oldest dropped beyond) and goes out first,
    // in order, once it opens; a session ended by then still sends it and
    // its end marker.
    void setAudioFedBySession(bool fed) { m_audioFedBySession = fed; }

    // The address as the log shows it: signature and time stamp masked.
    static QString loggableUrl(const QUrl &url);
    // Where microphone sessions take their input from (the computer's
    // default input unless set; tests and --mic-wav replace it).
    void setAudioInputFactory(std::function<std::unique_ptr<AudioInput>()> factory);

    // When no audio arrives this long after endAsr, the end marker goes out
    // on its own, so a source that falls silent cannot hold the final back.
    static constexpr int kEndMarkerFallbackMs = 200;
    static constexpr int kReconnectDelayMs = 300;
    // The service has no recognizer for the session's language (Mandarin
    // without a model): a reconnection cannot help, the user must act.
    static constexpr qint64 kNoRecognizerCode = 10701;
    static constexpr int kConnectTimeoutMs = 60000;
    // Two seconds of 16 kHz mono 16-bit PCM.
    static constexpr qsizetype kUnsentAudioLimitBytes = 2 * AudioInput::kSampleRate * 2;

signals:
    // For observers and benchmarks: a binary message was written to the socket.
    void binaryMessageSent(qint64 bytes, bool endMarker);

protected:
    VelAIUIWebApiAsrService();

private:
    // Runs the work at once on the main thread, else queues it there (it is
    // dropped if this object is gone by then).
    void onMainThread(std::function<void()> work);
    void requestWebSocket();
    void reConnectWebSocket();
    void dropSocket();
    void webSocketDidOpen();
    void didReceiveMessage(const QString &message);
    void didFailWithError(const QString &error);
    void didClose();
    void startAudioSource();
    void sendChunk(const QByteArray &pcm);
    // One audio message; the first of the session is logged.
    void writeAudio(const QByteArray &pcm);
    void keepUnsent(const QByteArray &pcm);
    void sendUnsent();
    void dropUnsent();
    void sendEndMarker();
    void resultTypeWorkWithType(qint64 type);
    // The session's one failure report (type 4).
    // type 4: a failure; 5: a refusal the service explained (text: its words).
    void reportFailure(const QString &text, qint64 type = 4);

    // Guarded by m_lock: the session's end and the reconnection flag. They
    // and the status are written on the main thread only.
    mutable QMutex m_lock;
    bool m_isEnd = false;
    bool m_reConnect = false;

    std::atomic<int> m_status{StatusFirst};
    std::atomic<bool> m_open{false};
    std::atomic<quint64> m_chunksSinceEnd{0};

    QString m_recognizationLanguage;
    Callback m_audioResultBlock;
    VelAsrTextAssembly m_text;
    QPointer<QWebSocket> m_webSocket;
    bool m_failureReported = false;
    // An error code arrived and its reconnection is due: the close of the
    // failed connection is not reported.
    bool m_reconnectPending = false;
    bool m_audioFedBySession = false;
    // A connection for the session is being made (or remade after an error
    // code): the session's audio waits for it. Main thread, like the queue.
    bool m_connecting = false;
    std::deque<QByteArray> m_unsent;
    qsizetype m_unsentBytes = 0;
    bool m_unsentOverflowLogged = false;
    QTimer *m_connectTimeout = nullptr;
    QTimer *m_endMarkerFallback = nullptr;
    std::shared_ptr<VelAudioQueueCapture> m_audioQueueCapture;
    DevicePcmRegistrar m_devicePcmRegistrar;
    std::function<std::unique_ptr<AudioInput>()> m_audioInputFactory;
};
