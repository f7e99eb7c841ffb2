#pragma once

#include "speech/VelSessionAudioPath.h"
#include "voice/VelVoiceRecognizer.h"
#include "voice/VelVoiceSession.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The lifetime of voice sessions: the start guard, the start of a session
// (its HUD, its WAV file, its audio path and recognizer connection), its end
// at the release, the wait for its final and its retirement. What a result
// becomes is not decided here: results and retirements go out through the
// hooks, with the session they belong to.
class VelVoiceSessions : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<double()>;
    using RecognizerFactory = std::function<std::unique_ptr<VelVoiceRecognizer>()>;
    // The session's audio path, feeding the block given (the recognizer).
    using AudioPathFactory = std::function<std::shared_ptr<VelSessionAudioPath>(
        const VelVoiceSession &session, VelSessionAudioPath::Chunk toRecognizer)>;
    using Result = std::function<void(
        const std::shared_ptr<VelVoiceSession> &session, const QString &text, qint64 type)>;
    using Retired = std::function<void(const std::shared_ptr<VelVoiceSession> &session)>;

    static constexpr double kStartSpacing = 2.0;
    // How long an ended session waits for its final before it counts as failed.
    static constexpr int kFinalTimeoutMs = 15000;

    explicit VelVoiceSessions(QObject *parent = nullptr);
    ~VelVoiceSessions() override;

    // Every successful result text (partial, sentence, final) of a session.
    void setResultHandler(Result result) { m_result = std::move(result); }
    // A session leaves: its final arrived, failed, or never came in time.
    void setRetiredHandler(Retired retired) { m_retired = std::move(retired); }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setRecognizerFactory(RecognizerFactory factory) { m_recognizerFactory = std::move(factory); }
    void setAudioPathFactory(AudioPathFactory factory) { m_audioPathFactory = std::move(factory); }
    void setTooFastDelay(double seconds) { m_tooFastDelay = seconds; }
    void setFinishDelay(double seconds) { m_finishDelay = seconds; }
    void setFinalTimeoutMs(int ms) { m_finalTimeoutMs = ms; }

    // The start guard: one session at a time, starts at least 2 s apart.
    bool asrSafeWork(qint64 code);
    // Starts a session of that kind once the guard lets it; the voice HUD
    // shows `hudKey` (localized) for the voice functions.
    std::shared_ptr<VelVoiceSession> startSession(
        qint64 kind, const QString &hudKey, const QString &language);
    // Release of a recording or caption key: ends whichever of the two runs.
    std::shared_ptr<VelVoiceSession> endRecordingOrCaptions();
    // Release of a voice function key: ends typing, search or translation.
    std::shared_ptr<VelVoiceSession> endVoiceFunction();
    // Ends exactly that session, if it still runs.
    void endSession(const std::shared_ptr<VelVoiceSession> &session);
    // Removal of the receiver: whatever runs ends as if released.
    void endRunningSession();

    std::shared_ptr<VelVoiceSession> current() const { return m_current; }
    // The kind of the last accepted start.
    qint64 pressType() const { return m_pressType; }
    size_t finishingSessionCount() const { return m_finishing.size(); }

    static double monotonicNow();

private:
    std::shared_ptr<VelVoiceSession> end(bool (VelVoiceSession::*family)() const);
    void recognizerCallback(
        const std::shared_ptr<VelVoiceSession> &session, bool success, const QString &text, qint64 type);
    void retire(const std::shared_ptr<VelVoiceSession> &session);
    double now() const;

    std::shared_ptr<VelVoiceSession> m_current;
    std::vector<std::shared_ptr<VelVoiceSession>> m_finishing;
    qint64 m_pressType = 0;
    std::optional<double> m_startTime;

    Result m_result;
    Retired m_retired;
    Clock m_clock;
    RecognizerFactory m_recognizerFactory;
    AudioPathFactory m_audioPathFactory;
    double m_tooFastDelay = 0.3;
    double m_finishDelay = 0.5;
    // How long the words of a refused session stay on the HUD.
    static constexpr double kFailureTextSeconds = 4.0;
    int m_finalTimeoutMs = kFinalTimeoutMs;
};
