#pragma once

#include "platform/MicrophoneAccess.h"
#include "platform/TextOutput.h"
#include "voice/VelAudioMonitorService.h"
#include "voice/VelVoiceRecognizer.h"

#include <QStringList>

#include <memory>
#include <vector>

// A recognizer connection the test drives by hand: it logs begin and end and
// hands out its callback.
struct FakeRecognizer : VelVoiceRecognizer {
    explicit FakeRecognizer(QStringList *log)
        : log(log)
    {
    }
    void begin(const QString &language, Callback cb) override
    {
        *log << QStringLiteral("begin");
        this->language = language;
        callback = std::move(cb);
    }
    void end() override { *log << QStringLiteral("end"); }
    void sendAudio(const QByteArray &pcm) override { audio += pcm; }
    void deliver(bool success, const QString &text, qint64 type)
    {
        if (callback)
            callback(success, text, true, type);
    }
    QStringList *log;
    QString language;
    Callback callback;
    QByteArray audio; // every chunk the session's path handed over
};

struct FakeMicrophone : MicrophoneAccess {
    Authorization status = Authorization::Authorized;
    QString input = QStringLiteral("Built-in microphone");
    Authorization authorizationStatus() override { return status; }
    void requestAccess(std::function<void(bool)> answer) override { answer(false); }
    QString defaultInputName() override { return input; }
};

// A controller with a hand-set clock whose recognizer connections are fakes;
// `connections` keeps every one it made, in order (alive while the session
// holds it).
struct TestController : VelAudioMonitorService {
    explicit TestController(QStringList *log)
    {
        setClock([this] { return clock; });
        // Recordings stay here: nothing goes to a service.
        setRecordSaver([](const QVariantMap &, const QString &, const QString &) {});
        setRecognizerFactory([this, log] {
            auto recognizer = std::make_unique<FakeRecognizer>(log);
            connections.push_back(recognizer.get());
            return recognizer;
        });
        // The mouse's PCM as the test plays it (device kind 2); no real
        // microphone and no report manager.
        setAudioPathFactory([this](const VelVoiceSession &session, VelSessionAudioPath::Chunk toRecognizer) {
            VelSessionAudioPath::Source source;
            source.device = true;
            source.registrar = [this](VelSessionAudioPath::Chunk block) { deviceAudio = std::move(block); };
            return VelSessionAudioPath::create(
                source, session.isRecordingOrCaptions(), std::move(toRecognizer));
        });
    }
    ~TestController() override
    {
        // A session still held lets go of the test's source while it exists.
        if (const auto session = currentSession(); session && session->audio)
            session->audio->stop();
    }
    // Hands a chunk to whichever session's path is registered, as the report
    // manager does with the mouse's audio.
    void playAudio(const QByteArray &pcm)
    {
        if (deviceAudio)
            deviceAudio(pcm);
    }
    VelSessionAudioPath::Chunk deviceAudio;
    double clock = 1000;
    std::vector<FakeRecognizer *> connections;
};
