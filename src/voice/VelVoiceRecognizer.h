#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// One session's connection to the streaming recognizer. Each session gets its
// own, so the previous session's final can still arrive on its connection
// while the next session streams on another.
class VelVoiceRecognizer
{
public:
    // (success, text, flag, result type): 1 partial, 2 sentence, 3 final, 4 failure,
    // 5 a refusal the service explained (the text is its words for the user).
    using Callback = std::function<void(bool success, const QString &text, bool flag, qint64 asrResultType)>;

    virtual ~VelVoiceRecognizer() = default;
    virtual void begin(const QString &language, Callback callback) = 0;
    virtual void end() = 0;
    // One chunk of the session's audio, on the main thread, in order; the
    // connection sends what it can.
    virtual void sendAudio(const QByteArray &pcm) { Q_UNUSED(pcm); }

    // A fresh connection to the speech service.
    static std::unique_ptr<VelVoiceRecognizer> create();
};
