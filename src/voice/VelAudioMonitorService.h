#pragma once

#include "voice/VelVoiceRecognizer.h"
#include "voice/VelVoiceResults.h"
#include "voice/VelVoiceSession.h"
#include "voice/VelVoiceSessions.h"

#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class MicrophoneAccess;

// The voice-session controller's front: every key code of the receiver passes
// the entry gate (update check; microphone and login checks at the starts)
// into the dispatcher, whose table turns it into an action: a voice session
// started or ended (VelVoiceSessions), a presenter tool shown or resized.
// What a session's text becomes is VelVoiceResults' business.
class VelAudioMonitorService : public QObject
{
    Q_OBJECT
public:
    using Clock = VelVoiceSessions::Clock;
    using RecognizerFactory = VelVoiceSessions::RecognizerFactory;
    using Translator = VelVoiceResults::Translator;
    using RecordSaver = VelVoiceResults::RecordSaver;

    // Delays of the short notices, in seconds.
    struct Delays {
        double tooFast = 0.3; // "操作太快了"
        double mKeyTooFast = 1.0; // "操作太快啦！"
        double updateNotice = 2.5; // "请更新客户端"
        double finish = 0.5; // "处理中..." and "打开失败"
        double clipboardNotice = 3.0;
    };

    static constexpr double kStartSpacing = VelVoiceSessions::kStartSpacing;
    static constexpr double kDoubleClickInterval = 0.5;
    static constexpr double kClickAfterLongPress = 0.8;
    static constexpr int kFinalTimeoutMs = VelVoiceSessions::kFinalTimeoutMs;

    static VelAudioMonitorService &sharedVelAudioMonitorService();
    ~VelAudioMonitorService() override;

    // The receiver arrived: open it with the entry gate as its key-event block.
    void beginIMouseMonitorVid(uint16_t vid, uint16_t pid);
    // The receiver left: end every session and a held M key's tool, then close.
    void endIMouseMonitor();

    // The key-event block: the update check, then the dispatcher.
    void entryGate(qint64 status, qint64 code);
    // The dispatcher of key codes.
    void hidCallbackType(qint64 code);

    // M key click (0x71): the second of two clicks within 0.5 s is a double
    // click; a click just after a long press is too fast and ignored.
    void mKeyClickAction();
    // M key long press begins (0x72) and ends (0x73). The press remembers the
    // tool or the session it started; the release ends exactly that one,
    // whatever the function is by then.
    void MkeyStarAction();
    void MkeyStopAction();
    // Volume up (YES) or down (NO): resizes the running tool while the M key is held.
    void methodOfRespondingToVolumebuttonWithAdd(bool add);
    // YES unless a recording or caption session is running.
    bool voiceFunctionProtectAction() const;

    // Microphone checks.
    void requestMicroPhoneAuth();
    void TellMeYouDoNotHaveMicrophonePermission();
    void TellMeYouDoNotHaveMicrophoneToUse();

    // Session starts and ends.
    void beginAsrOfRecord(qint64 code);
    void endAsrOfRecord();
    void beginAsrOfZhimu(qint64 code);
    void endAsrOfZhimu();
    bool beginAsrOfTyping();
    void beginAsrOfSearching();
    void beginAsrOfTrans();
    void endAsr();
    // Removal of the receiver: every running session ends as if released.
    void hidProtectWhenUSBDidconnted();
    // The start guard: one session at a time, starts at least 2 s apart.
    bool asrSafeWork(qint64 code) { return m_sessions.asrSafeWork(code); }

    // Result handling, by the kind of the session the result belongs to.
    void dealWithFinalAsrResult(
        const std::shared_ptr<VelVoiceSession> &session, const QString &text, qint64 asrResultType)
    {
        m_results.dealWithFinalAsrResult(session, text, asrResultType);
    }
    void httpSaveRecord(const std::shared_ptr<VelVoiceSession> &session)
    {
        m_results.httpSaveRecord(session);
    }
    static QVariantMap recordDictionary(
        const VelVoiceSession &session, const QString &userId, const QString &duration)
    {
        return VelVoiceResults::recordDictionary(session, userId, duration);
    }

    bool hadPower() const { return m_hadPower; }
    bool denialPermission() const { return m_denialPermission; }
    bool showAlert() const { return m_showAlert; }
    bool MKeyIsON() const { return m_MKeyIsON; }
    // Clock time of the last end of an M-key long press; 0 before the first.
    double mKeyLongPressReleaseTime() const { return m_mKeyLongPressReleaseTime.value_or(0); }
    bool hadStart() const { return bool(m_sessions.current()); }
    // The kind of the last accepted start.
    qint64 pressType() const { return m_sessions.pressType(); }
    std::shared_ptr<VelVoiceSession> currentSession() const { return m_sessions.current(); }
    // Ended sessions still waiting for their final.
    size_t finishingSessionCount() const { return m_sessions.finishingSessionCount(); }

    VelVoiceSessions &sessions() { return m_sessions; }
    VelVoiceResults &results() { return m_results; }

    void setClock(Clock clock);
    void setRecognizerFactory(RecognizerFactory factory)
    {
        m_sessions.setRecognizerFactory(std::move(factory));
    }
    void setAudioPathFactory(VelVoiceSessions::AudioPathFactory factory)
    {
        m_sessions.setAudioPathFactory(std::move(factory));
    }
    void setDelays(const Delays &delays);
    void setFinalTimeoutMs(int ms) { m_sessions.setFinalTimeoutMs(ms); }
    void setRecordSaver(RecordSaver saver) { m_results.setRecordSaver(std::move(saver)); }
    void setCaptionTranslator(Translator translator)
    {
        m_results.setCaptionTranslator(std::move(translator));
    }

    // The URL of a web search for the text with the engine of that index.
    static QString searchUrlForText(quint64 engine, const QString &text)
    {
        return VelVoiceResults::searchUrlForText(engine, text);
    }

    // The monotonic clock the controller uses unless a test sets another.
    static double monotonicNow() { return VelVoiceSessions::monotonicNow(); }

signals:
    // A result went to the focused application (pasted) or only to the clipboard.
    void resultPasted(const QString &text, bool pasted);
    // A voice search opened (or failed to open) its command or web search.
    void searchOpened(const QString &target, bool opened);
    // The translation of a voice translation failed: nothing is pasted.
    void voiceTranslationFailed(const QString &reason);

protected:
    // Reads the microphone authorization of the platform (MicrophoneAccess).
    VelAudioMonitorService();

private:
    bool microphoneAllowsStart();
    bool loginAllowsStart();
    std::shared_ptr<VelVoiceSession> startSession(
        qint64 kind, const QString &hudKey, const QString &language);
    double now() const;

    std::unique_ptr<MicrophoneAccess> m_microphone;
    bool m_hadPower = false;
    bool m_denialPermission = false;
    bool m_showAlert = false;
    bool m_MKeyIsON = false;
    // What the held M key started: a presenter tool (its function) or a voice session.
    std::optional<quint64> m_mKeyTool;
    std::shared_ptr<VelVoiceSession> m_mKeySession;
    std::optional<double> m_mKeyClickTime;
    std::optional<double> m_mKeyLongPressReleaseTime;

    Clock m_clock;
    Delays m_delays;
    VelVoiceSessions m_sessions;
    VelVoiceResults m_results;
};
