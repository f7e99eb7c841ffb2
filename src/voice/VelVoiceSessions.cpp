#include "VelVoiceSessions.h"

#include "overlays/VelRecordingOverlayHook.h"
#include "overlays/VelVoiceHudHook.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelAudioObjectManager.h"
#include "util/VelLog.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

VelVoiceSessions::VelVoiceSessions(QObject *parent)
    : QObject(parent)
    , m_recognizerFactory(&VelVoiceRecognizer::create)
    , m_audioPathFactory([](const VelVoiceSession &session, VelSessionAudioPath::Chunk toRecognizer) {
        return VelSessionAudioPath::create(
            VelSessionAudioPath::defaultSource(), session.isRecordingOrCaptions(), std::move(toRecognizer));
    })
{
}

VelVoiceSessions::~VelVoiceSessions()
{
    // Sources first: no capture may outlive the recognizer it feeds.
    if (m_current && m_current->audio)
        m_current->audio->stop();
}

double VelVoiceSessions::monotonicNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double VelVoiceSessions::now() const
{
    return m_clock ? m_clock() : monotonicNow();
}

bool VelVoiceSessions::asrSafeWork(qint64 code)
{
    if (m_current) {
        velLog(QStringLiteral(">>> 有个语音进行中，不再开启识别，否则前个识别将丢失 <<<"));
        return false;
    }
    const double t = now();
    if (m_startTime && t - *m_startTime < kStartSpacing) {
        // Renewed on refusal too: presses less than 2 s apart keep being refused.
        m_startTime = t;
        VelVoiceHudHook::showSpeechView(localized("操作太快了"), code, 0);
        VelVoiceHudHook::dismissSpeechView(m_tooFastDelay);
        return false;
    }
    m_startTime = t;
    return true;
}

std::shared_ptr<VelVoiceSession> VelVoiceSessions::startSession(
    qint64 kind, const QString &hudKey, const QString &language)
{
    if (!asrSafeWork(kind))
        return nullptr;
    // Only an accepted start decides what the running session is.
    m_pressType = kind;
    auto session = std::make_shared<VelVoiceSession>();
    session->kind = kind;
    session->language = language;
    m_current = session;
    if (session->isRecordingOrCaptions())
        VelAudioObjectManager::sharedManager().beginRecordWithRecordorZhiMu(
            localized(session->isRecording() ? "录音" : "字幕"));
    if (session->isRecording()) {
        if (VelUserInfoData::sharedVelUserInfoData().recordWindowShow() == 1)
            VelRecordingOverlayHook::showRecordView(localized("开始录音..."), kind);
    } else if (session->isCaptions()) {
        VelRecordingOverlayHook::showCaption(QString(), QString());
    } else if (!hudKey.isEmpty()) {
        VelVoiceHudHook::showSpeechView(RakLocalizedString::rakAppLocalizedString(hudKey), kind, 0);
    }

    session->recognizer = m_recognizerFactory();
    QPointer<VelVoiceSessions> self(this);
    std::weak_ptr<VelVoiceSession> weak = session;
    session->recognizer->begin(language, [self, weak](bool success, const QString &text, bool, qint64 type) {
        const std::shared_ptr<VelVoiceSession> owner = weak.lock();
        if (self && owner)
            self->recognizerCallback(owner, success, text, type);
    });
    // The audio runs from the press, whatever the connection does; the
    // recognizer is reached on the main thread only, while the session has it.
    if (m_audioPathFactory) {
        session->audio = m_audioPathFactory(*session, [weak](const QByteArray &pcm) {
            if (const auto owner = weak.lock(); owner && owner->recognizer)
                owner->recognizer->sendAudio(pcm);
        });
        if (session->audio)
            session->audio->start();
    }
    return session;
}

std::shared_ptr<VelVoiceSession> VelVoiceSessions::end(bool (VelVoiceSession::*family)() const)
{
    if (!m_current || !((*m_current).*family)())
        return nullptr;
    std::shared_ptr<VelVoiceSession> session = std::exchange(m_current, nullptr);
    session->ended = true;
    // Every chunk captured under the key reaches the WAV and the recognizer
    // before either hears of the end.
    if (session->audio)
        session->audio->stop();
    session->recognizer->end();
    if (session->isRecordingOrCaptions()) {
        // The file is finished now and belongs to this session from here on.
        VelAudioObjectManager &writer = VelAudioObjectManager::sharedManager();
        writer.endRecord();
        session->fileName = writer.fileName();
        session->filePath = writer.audioFilePath();
        session->recordTitle = writer.recordTitle();
    }
    if (session->failed) {
        retire(session);
        return session;
    }
    // Kept until its final or a failure arrives, however soon the next
    // session starts; a connection that stays silent counts as failed.
    m_finishing.push_back(session);
    std::weak_ptr<VelVoiceSession> weak = session;
    QTimer::singleShot(m_finalTimeoutMs, this, [this, weak] {
        const std::shared_ptr<VelVoiceSession> late = weak.lock();
        if (!late || std::find(m_finishing.begin(), m_finishing.end(), late) == m_finishing.end())
            return;
        velLog(QStringLiteral("识别失败：%1 秒内没有收到最终结果").arg(m_finalTimeoutMs / 1000.0));
        retire(late);
    });
    return session;
}

std::shared_ptr<VelVoiceSession> VelVoiceSessions::endRecordingOrCaptions()
{
    // Either release ends whichever of the two runs; what closes on screen
    // follows the session, not the key.
    const std::shared_ptr<VelVoiceSession> session = end(&VelVoiceSession::isRecordingOrCaptions);
    if (!session)
        return nullptr;
    if (session->isRecording())
        VelRecordingOverlayHook::finishRecordView(localized("处理中..."));
    else
        VelRecordingOverlayHook::dismissCaption();
    return session;
}

std::shared_ptr<VelVoiceSession> VelVoiceSessions::endVoiceFunction()
{
    const std::shared_ptr<VelVoiceSession> session = end(&VelVoiceSession::isVoiceFunction);
    if (session && !session->failureText.isEmpty())
        return session; // the HUD shows why already, and closes by itself
    if (session)
        VelVoiceHudHook::dismissWithFinishString(localized("处理中..."), m_finishDelay);
    return session;
}

void VelVoiceSessions::endSession(const std::shared_ptr<VelVoiceSession> &session)
{
    if (!session || session != m_current)
        return;
    if (session->isVoiceFunction())
        endVoiceFunction();
    else
        endRecordingOrCaptions();
}

void VelVoiceSessions::endRunningSession()
{
    // Whatever runs ends as if its key had been released; its final is still
    // handled when it arrives.
    endSession(m_current);
}

void VelVoiceSessions::recognizerCallback(
    const std::shared_ptr<VelVoiceSession> &session, bool success, const QString &text, qint64 type)
{
    if (success && !text.isEmpty() && m_result)
        m_result(session, text, type);
    const bool over = type == 3 || !success;
    if (!over)
        return;
    if (!success && type == 5 && !text.isEmpty() && session->failureText.isEmpty()) {
        // A refusal the service explained (no recognizer for the language):
        // said once, where the session shows its texts, without taking the focus.
        session->failureText = text;
        velLog(QStringLiteral("识别失败：%1").arg(text));
        if (session->isVoiceFunction())
            VelVoiceHudHook::dismissWithFinishString(text, kFailureTextSeconds);
        else if (session->isRecording())
            VelRecordingOverlayHook::finishRecordView(text);
        else if (session->isCaptions())
            VelRecordingOverlayHook::showCaption(text, QString());
    }
    if (session->ended)
        retire(session);
    else if (!success)
        session->failed = true;
}

void VelVoiceSessions::retire(const std::shared_ptr<VelVoiceSession> &session)
{
    if (session->retired)
        return; // a close after the final, for one
    session->retired = true;
    m_finishing.erase(std::remove(m_finishing.begin(), m_finishing.end(), session), m_finishing.end());
    if (m_retired)
        m_retired(session);
}
