// Session lifecycle of the voice-session controller: the start guard, starts
// and ends by kind, the wait for an ended session's final, unplugging.
#include "VelAudioMonitorService.h"

#include "overlays/VelRecordingOverlayHook.h"
#include "overlays/VelVoiceHudHook.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelAudioObjectManager.h"
#include "speech/VelLanguageRecord.h"
#include "speech/VelLanguageZhimuUtils.h"
#include "util/VelLog.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {
QString localized(const char *key)
{
    return RakLocalizedString::rakAppLocalizedString(QString::fromUtf8(key));
}
} // namespace

bool VelAudioMonitorService::asrSafeWork(qint64 code)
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
        VelVoiceHudHook::dismissSpeechView(m_delays.tooFast);
        return false;
    }
    m_startTime = t;
    return true;
}

bool VelAudioMonitorService::startSession(qint64 kind, const QString &hudKey, const QString &language)
{
    if (!microphoneAllowsStart())
        return false;
    if (!asrSafeWork(kind))
        return false;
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
    QPointer<VelAudioMonitorService> self(this);
    std::weak_ptr<VelVoiceSession> weak = session;
    session->recognizer->begin(language, [self, weak](bool success, const QString &text, bool, qint64 type) {
        const std::shared_ptr<VelVoiceSession> owner = weak.lock();
        if (self && owner)
            self->recognizerCallback(owner, success, text, type);
    });
    return true;
}

std::shared_ptr<VelVoiceSession> VelAudioMonitorService::endSession(bool (VelVoiceSession::*family)() const)
{
    if (!m_current || !((*m_current).*family)())
        return nullptr;
    std::shared_ptr<VelVoiceSession> session = std::exchange(m_current, nullptr);
    session->ended = true;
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
    QPointer<VelAudioMonitorService> self(this);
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

void VelAudioMonitorService::recognizerCallback(
    const std::shared_ptr<VelVoiceSession> &session, bool success, const QString &text, qint64 type)
{
    if (success && !text.isEmpty())
        dealWithFinalAsrResult(session, text, type);
    const bool over = type == 3 || !success;
    if (!over)
        return;
    if (session->ended)
        retire(session);
    else if (!success)
        session->failed = true;
}

void VelAudioMonitorService::retire(const std::shared_ptr<VelVoiceSession> &session)
{
    m_finishing.erase(std::remove(m_finishing.begin(), m_finishing.end(), session), m_finishing.end());
    // A recording whose final never came (the connection failed, or the wait
    // ran out) is still the user's audio: it is saved with the text known so
    // far rather than dropped from the cloud without a word.
    if (session->isRecording() && !session->saveWanted) {
        velLog(QStringLiteral("录音没有最终结果，按已识别的文字保存：%1").arg(session->knownText));
        session->recordText = session->knownText;
        session->saveWanted = true;
        saveWhenComplete(session);
    }
}

void VelAudioMonitorService::saveWhenComplete(const std::shared_ptr<VelVoiceSession> &session)
{
    if (!session->saveWanted || session->saveRequested || session->pendingTranslations > 0)
        return;
    session->saveRequested = true;
    httpSaveRecord(session);
}

void VelAudioMonitorService::beginAsrOfRecord(qint64 code)
{
    if (!loginAllowsStart())
        return;
    const VelLanguageRecord &languages = VelLanguageRecord::sharedVelLanguageRecord();
    startSession(code, QString(), languages.getRecLanguageCodeWithIndex(languages.languageIndexOfRecord()));
}

void VelAudioMonitorService::endAsrOfRecord()
{
    endRecordingOrCaptions();
}

void VelAudioMonitorService::endRecordingOrCaptions()
{
    // Either release ends whichever of the two runs; what closes on screen
    // follows the session, not the key.
    const std::shared_ptr<VelVoiceSession> session = endSession(&VelVoiceSession::isRecordingOrCaptions);
    if (!session)
        return;
    if (session->isRecording())
        VelRecordingOverlayHook::finishRecordView(localized("处理中..."));
    else
        VelRecordingOverlayHook::dismissCaption();
}

void VelAudioMonitorService::beginAsrOfZhimu(qint64 code)
{
    if (!loginAllowsStart())
        return;
    const VelLanguageZhimuUtils &languages = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
    startSession(
        code, QString(), languages.getRecLanguageCodeWithIndex(languages.languageIndexOfAiZhiMuSource()));
}

void VelAudioMonitorService::endAsrOfZhimu()
{
    endRecordingOrCaptions();
}

bool VelAudioMonitorService::beginAsrOfTyping()
{
    const VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    return startSession(
        133, QStringLiteral("语音打字..."), settings.getRecLanguageCodeWithIndex(settings.indexOfSource()));
}

void VelAudioMonitorService::beginAsrOfSearching()
{
    // Voice typing's language and HUD look, its own kind and result handling.
    const VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    startSession(
        135, QStringLiteral("语音搜索..."), settings.getRecLanguageCodeWithIndex(settings.indexOfSource()));
}

void VelAudioMonitorService::beginAsrOfTrans()
{
    const VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    startSession(137, QStringLiteral("语音翻译..."),
        settings.getRecLanguageCodeWithIndex(settings.indexOfTransSource()));
}

void VelAudioMonitorService::endAsr()
{
    if (endSession(&VelVoiceSession::isVoiceFunction))
        VelVoiceHudHook::dismissWithFinishString(localized("处理中..."), m_delays.finish);
}

void VelAudioMonitorService::hidProtectWhenUSBDidconnted()
{
    // Whatever runs ends as if its key had been released; its final is still
    // handled when it arrives.
    if (!m_current)
        return;
    if (m_current->isVoiceFunction())
        endAsr();
    else
        endAsrOfRecord();
}
