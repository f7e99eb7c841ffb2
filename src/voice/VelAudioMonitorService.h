#pragma once

#include "voice/VelVoiceRecognizer.h"
#include "voice/VelVoiceSession.h"

#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MicrophoneAccess;

// The voice-session controller. Every key code of the receiver passes the
// entry gate (update, microphone and login checks) into the dispatcher, whose
// table turns it into an action: a voice session started or ended, a
// presenter tool shown or resized. Each accepted start makes a session object;
// the recognizer's results come back to that session and are handled by its
// kind (paste, translate, search).
class VelAudioMonitorService : public QObject
{
    Q_OBJECT
public:
    // Seconds on a clock that never jumps back.
    using Clock = std::function<double()>;
    using RecognizerFactory = std::function<std::unique_ptr<VelVoiceRecognizer>()>;
    // Translates a caption sentence into the target language; exactly one of
    // the two blocks is called, on the main thread.
    using Translator = std::function<void(const QString &text, const QString &target,
        std::function<void(const QString &translation)> success, std::function<void(const QString &why)> failure)>;
    // Hands an ended recording to the cloud save: the record dictionary and
    // the WAV file it describes.
    using RecordSaver
        = std::function<void(const QVariantMap &record, const QString &fileName, const QString &filePath)>;

    // Delays of the short notices, in seconds.
    struct Delays {
        double tooFast = 0.3; // "操作太快了"
        double mKeyTooFast = 1.0; // "操作太快啦！"
        double updateNotice = 2.5; // "请更新客户端"
        double finish = 0.5; // "处理中..." and "打开失败"
        double clipboardNotice = 3.0;
    };

    static constexpr double kStartSpacing = 2.0;
    static constexpr double kDoubleClickInterval = 0.5;
    static constexpr double kClickAfterLongPress = 0.8;
    // How long an ended session waits for its final before it counts as failed.
    static constexpr int kFinalTimeoutMs = 15000;

    static VelAudioMonitorService &sharedVelAudioMonitorService();
    ~VelAudioMonitorService() override;

    // The receiver arrived: open it with the entry gate as its key-event block.
    void beginIMouseMonitorVid(uint16_t vid, uint16_t pid);
    // The receiver left: end every session and a held M key's tool, then close.
    void endIMouseMonitor();

    // The key-event block: the update and microphone checks, then the dispatcher.
    void entryGate(qint64 status, qint64 code);
    // The dispatcher of key codes.
    void hidCallbackType(qint64 code);

    // M key click (0x71): the second of two clicks within 0.5 s is a double
    // click; a click just after a long press is too fast and ignored.
    void mKeyClickAction();
    // M key long press begins (0x72) and ends (0x73).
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
    bool asrSafeWork(qint64 code);

    // Result handling, by the kind of the session the result belongs to.
    void dealWithFinalAsrResult(
        const std::shared_ptr<VelVoiceSession> &session, const QString &text, qint64 asrResultType);
    void copyAndPasteResult(const QString &text);
    void requestTranslateTextFoVoiceTrans(const QString &text);
    void requestMatchingCmd(const QString &text);
    // The translation of a confirmed caption sentence; it belongs to that
    // caption session whenever it arrives.
    void requestTranslateText(const std::shared_ptr<VelVoiceSession> &session, const QString &text);
    // Saves the ended recording or caption session to the cloud with the
    // file and texts it kept.
    void httpSaveRecord(const std::shared_ptr<VelVoiceSession> &session);
    // The record dictionary for an ended session.
    static QVariantMap recordDictionary(const VelVoiceSession &session, const QString &userId, const QString &duration);

    bool hadPower() const { return m_hadPower; }
    bool denialPermission() const { return m_denialPermission; }
    bool showAlert() const { return m_showAlert; }
    bool MKeyIsON() const { return m_MKeyIsON; }
    // Clock time of the last end of an M-key long press; 0 before the first.
    double mKeyLongPressReleaseTime() const { return m_mKeyLongPressReleaseTime.value_or(0); }
    bool hadStart() const { return bool(m_current); }
    // The kind of the last accepted start.
    qint64 pressType() const { return m_pressType; }
    std::shared_ptr<VelVoiceSession> currentSession() const { return m_current; }
    // Ended sessions still waiting for their final.
    size_t finishingSessionCount() const { return m_finishing.size(); }

    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setRecognizerFactory(RecognizerFactory factory) { m_recognizerFactory = std::move(factory); }
    void setDelays(const Delays &delays) { m_delays = delays; }
    void setFinalTimeoutMs(int ms) { m_finalTimeoutMs = ms; }
    void setRecordSaver(RecordSaver saver) { m_recordSaver = std::move(saver); }
    void setCaptionTranslator(Translator translator) { m_captionTranslator = std::move(translator); }

    // The URL of a web search for the text with the engine of that index.
    static QString searchUrlForText(quint64 engine, const QString &text);

    // The monotonic clock the controller uses unless a test sets another.
    static double monotonicNow();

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
    bool startSession(qint64 kind, const QString &hudKey, const QString &language);
    std::shared_ptr<VelVoiceSession> endSession(bool (VelVoiceSession::*family)() const);
    void recognizerCallback(
        const std::shared_ptr<VelVoiceSession> &session, bool success, const QString &text, qint64 type);
    void retire(const std::shared_ptr<VelVoiceSession> &session);
    void endRecordingOrCaptions();
    void dealWithCaptionResult(const std::shared_ptr<VelVoiceSession> &session, const QString &text, qint64 type);
    void saveWhenComplete(const std::shared_ptr<VelVoiceSession> &session);
    bool captionWindowTakenOver(const std::shared_ptr<VelVoiceSession> &session) const;
    double now() const;

    std::unique_ptr<MicrophoneAccess> m_microphone;
    bool m_hadPower = false;
    bool m_denialPermission = false;
    bool m_showAlert = false;
    bool m_MKeyIsON = false;
    qint64 m_pressType = 0;
    std::optional<double> m_startTime;
    std::optional<double> m_mKeyClickTime;
    std::optional<double> m_mKeyLongPressReleaseTime;

    std::shared_ptr<VelVoiceSession> m_current;
    std::vector<std::shared_ptr<VelVoiceSession>> m_finishing;

    Clock m_clock;
    RecognizerFactory m_recognizerFactory;
    Delays m_delays;
    int m_finalTimeoutMs = kFinalTimeoutMs;
    RecordSaver m_recordSaver;
    Translator m_captionTranslator;
};
