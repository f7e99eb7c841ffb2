#include "VelVoiceResults.h"

#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelRecordSaveQueue.h"
#include "cloud/VelSemanticAnalysisScene.h"
#include "device/VelKeyCode.h"
#include "device/VelKeyboardEventManager.h"
#include "overlays/VelRecordingOverlayHook.h"
#include "overlays/VelVoiceHudHook.h"
#include "platform/TextOutput.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "settings/VelUserInfoData.h"
#include "settings/VelUserInfoItem.h"
#include "speech/VelAudioObjectManager.h"
#include "speech/VelLanguageZhimuUtils.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelServiceConfig.h"
#include "util/VelTextHelpers.h"
#include "voice/VelCmdService.h"

#include "VelBuildConstants.h"

#include <QPointer>
#include <QUrl>

namespace {
VelTextHistory::Outcome outcomeOfPaste(TextOutput::Result result)
{
    switch (result) {
    case TextOutput::Result::Pasted:
        return VelTextHistory::Outcome::Pasted;
    case TextOutput::Result::ClipboardOnly:
        return VelTextHistory::Outcome::OnClipboard;
    case TextOutput::Result::Sent:
        return VelTextHistory::Outcome::Sent;
    case TextOutput::Result::Failed:
        break;
    }
    return VelTextHistory::Outcome::Failed;
}

TextOutput &textOutput()
{
    static std::unique_ptr<TextOutput> output = TextOutput::create([](uint16_t key, uint64_t flags,
                                                                       bool down) {
        return VelKeyboardEventManager::sharedVelKeyboardEventManager().postKeyboardEvent(key, flags, down);
    });
    return *output;
}

// Path and query before the text, by search engine index.
// One leading punctuation mark is dropped from a caption: a sentence the
// service splits often starts with the previous one's mark.
QString withoutLeadingPunctuation(const QString &text)
{
    static const QString marks = QStringLiteral("，。？！,.?!");
    if (!text.isEmpty() && marks.contains(text.front()))
        return text.mid(1);
    return text;
}

const char *const kSearchPaths[3] = {
    "/s?ie=utf-8&wd=",
    "/search?ei=Qm3TnRk7VhPz2LdYe9Sa&q=",
    "/search;_ylt=Kc4mWqT9eRbN2xHs5GvYu8Lj?ei=UTF-8&p=",
};
} // namespace

VelVoiceResults::VelVoiceResults(QObject *parent)
    : QObject(parent)
{
}

QString VelVoiceResults::searchUrlForText(quint64 engine, const QString &text)
{
    const quint64 index = engine > 2 ? 0 : engine;
    // The text is one query value: "&", "#" and "+" in it must not end it.
    return QStringLiteral("https://%1%2%3")
        .arg(QLatin1String(VelBuild::kSearchHosts[index]), QLatin1String(kSearchPaths[index]),
            QString::fromLatin1(QUrl::toPercentEncoding(text)));
}

void VelVoiceResults::dealWithFinalAsrResult(
    const std::shared_ptr<VelVoiceSession> &session, const QString &text, qint64 asrResultType)
{
    if (session->isCaptions()) {
        dealWithCaptionResult(session, text, asrResultType);
        return;
    }
    if (session->isRecording() && asrResultType != 3) {
        session->knownText = text;
        return;
    }
    if (asrResultType != 3)
        return; // partial and sentence results only matter to captions and recordings
    switch (session->kind) {
    case VelKeyCode::RecordingStart:
    case VelKeyCode::RecordingStartAlt:
        // Kept with the session; the recording is saved with it.
        session->recordText = text;
        velLog(QStringLiteral("录音识别结果：%1").arg(text));
        session->saveWanted = true;
        saveWhenComplete(session);
        break;
    case VelKeyCode::VoiceTypingStart:
        copyAndPasteResult(text);
        break;
    case VelKeyCode::VoiceSearchStart:
        session->searchString = VelTextHelpers::deleteCharacters(session->searchString + text);
        velLog(QStringLiteral("开始匹配指令搜索1:%1").arg(session->searchString));
        requestMatchingCmd(session->searchString);
        break;
    case VelKeyCode::VoiceTranslationStart:
        if (VelLangugeMKey::sharedVelLangugeMKey().indexOfTransTarget() == 0)
            copyAndPasteResult(text, VelTextHistory::Kind::Translation);
        else
            requestTranslateTextFoVoiceTrans(text);
        break;
    default:
        break;
    }
}

void VelVoiceResults::dealWithCaptionResult(
    const std::shared_ptr<VelVoiceSession> &session, const QString &text, qint64 type)
{
    const QString shown = withoutLeadingPunctuation(text);
    if (shown.isEmpty())
        return; // nothing to show or keep (an empty final: the session is saved
                // with what it knows when it retires)
    if (type == 1)
        session->knownText = session->confirmedCaptions + shown;
    else if (type == 2)
        session->knownText = session->confirmedCaptions += shown;
    if (type == 3) {
        session->recordText = shown;
        velLog(QStringLiteral("字幕识别结果：%1").arg(shown));
        session->saveWanted = true;
        saveWhenComplete(session);
        return;
    }
    // Once its session has ended, the window closes on its own: a late text
    // may change what is still visible, but never brings the window back.
    if (!session->ended)
        VelRecordingOverlayHook::showCaption(shown, QString());
    else if (!captionWindowTakenOver(session))
        VelRecordingOverlayHook::updateVisibleCaption(shown, QString());
    if (type == 2 && VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().languageIndexOfAiZhiMuTarget() != 0)
        requestTranslateText(session, shown);
}

void VelVoiceResults::requestTranslateText(
    const std::shared_ptr<VelVoiceSession> &session, const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(" ")) {
        velLog(QStringLiteral("参数不能为空"));
        return;
    }
    const VelLanguageZhimuUtils &settings = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
    const QString target = settings.getTransLanguageCodeWithIndex(settings.languageIndexOfAiZhiMuTarget());
    ++session->pendingTranslations;
    QPointer<VelVoiceResults> self(this);
    // The reply belongs to this caption session whatever runs by then: it is
    // shown with its sentence and kept for the saved record, never pasted.
    auto success = [self, session, text](const QString &translation) {
        velLog(QStringLiteral("文本翻译结果1：%1").arg(translation));
        VelMainThread::run([self, session, text, translation] {
            --session->pendingTranslations;
            session->transText += translation;
            if (!session->ended)
                VelRecordingOverlayHook::showCaption(text, translation);
            else if (!self || !self->captionWindowTakenOver(session))
                VelRecordingOverlayHook::updateVisibleCaption(text, translation);
            if (self)
                self->saveWhenComplete(session);
        });
    };
    auto failure = [self, session](const QString &why) {
        velLog(QStringLiteral("文本翻译失败！%1").arg(why));
        VelMainThread::run([self, session] {
            --session->pendingTranslations;
            if (self)
                self->saveWhenComplete(session);
        });
    };
    if (m_captionTranslator) {
        m_captionTranslator(text, target, success, failure);
        return;
    }
    VelHttpRequestManager::sharedVelHttpRequestManager().httpBaiduTranslateRequestWithQ(text,
        QStringLiteral("auto"), target, success,
        [failure](const VelNetError &error) { failure(error.localizedDescription()); });
}

void VelVoiceResults::sessionRetired(const std::shared_ptr<VelVoiceSession> &session)
{
    // A recording or caption session whose final never came (the connection
    // failed, or the wait ran out) is still the user's audio: it is saved
    // with the text known so far rather than dropped from the cloud without a word.
    if (!session->isRecordingOrCaptions() || session->saveWanted)
        return;
    velLog(QStringLiteral("%1没有最终结果，按已识别的文字保存：%2")
               .arg(session->isRecording() ? QStringLiteral("录音") : QStringLiteral("字幕"),
                   session->knownText));
    session->recordText = session->knownText;
    session->saveWanted = true;
    saveWhenComplete(session);
}

void VelVoiceResults::saveWhenComplete(const std::shared_ptr<VelVoiceSession> &session)
{
    if (!session->saveWanted || session->saveRequested || session->pendingTranslations > 0)
        return;
    session->saveRequested = true;
    httpSaveRecord(session);
}

bool VelVoiceResults::captionWindowTakenOver(const std::shared_ptr<VelVoiceSession> &session) const
{
    // A newer caption session shows its own texts in the one caption window.
    const std::shared_ptr<VelVoiceSession> current = m_currentSession ? m_currentSession() : nullptr;
    return current && current != session && current->isCaptions();
}

QVariantMap VelVoiceResults::recordDictionary(
    const VelVoiceSession &session, const QString &userId, const QString &duration)
{
    QVariantMap record;
    const auto put = [&record](const char *key, const QString &value) {
        if (!value.isNull())
            record.insert(QString::fromLatin1(key), value);
    };
    put("filename", session.fileName);
    put("recordTitle", session.recordTitle);
    put("content", session.recordText.isNull() ? QString(QLatin1String("")) : session.recordText);
    put("userid", userId);
    put("attr2", QStringLiteral("9"));
    put("duration", duration);
    put("channalname", QStringLiteral("暂无经销商渠道"));
    put("productname", QStringLiteral("Travik Vazade"));
    if (!session.transText.isEmpty())
        put("translatedText", session.transText);
    return record;
}

void VelVoiceResults::httpSaveRecord(const std::shared_ptr<VelVoiceSession> &session)
{
    const std::optional<VelUserInfoItem> user = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
    const QString userId = user ? user->userid : QString();
    const QString duration = session->filePath.isEmpty()
        ? QString()
        : VelAudioObjectManager::sharedManager().getAudioDurationWithFilePath(session->filePath);
    const QVariantMap record = recordDictionary(*session, userId, duration);
    velLog(QStringLiteral("保存录音：%1").arg(session->fileName));
    if (m_recordSaver)
        m_recordSaver(record, session->fileName, session->filePath);
    else
        VelRecordSaveQueue::sharedVelRecordSaveQueue().saveRecord(
            record, session->fileName, session->filePath);
}

void VelVoiceResults::copyAndPasteResult(const QString &text, VelTextHistory::Kind kind)
{
    if (text.isEmpty())
        return;
    VelMainThread::run([this, text, kind] {
        velLog(QStringLiteral("---开始将内容复制到粘贴板---"));
        // The answer may come later (a desktop asking the user first), when
        // the HUD has closed: the notice then opens it again.
        QPointer<VelVoiceResults> self(this);
        auto returned = std::make_shared<bool>(false);
        textOutput().pasteThen(text, [self, text, kind, returned](TextOutput::Result result) {
            if (!self)
                return;
            VelTextHistory &history = VelTextHistory::sharedVelTextHistory();
            history.add(kind, outcomeOfPaste(result), text);
            // Anything but a paste the window took is said, with where the text is now.
            QString notice;
            if (result == TextOutput::Result::ClipboardOnly)
                notice = localized("已复制到剪贴板，请按 Ctrl+V 粘贴");
            else if (result == TextOutput::Result::Failed)
                notice = history.isEnabled() ? localized("粘贴失败，文字在“最近的文字”中")
                                             : localized("粘贴失败");
            if (!notice.isEmpty()) {
                if (*returned)
                    VelVoiceHudHook::showSpeechView(notice, 0, 0);
                VelVoiceHudHook::dismissWithFinishString(notice, self->m_clipboardNoticeDelay);
            }
            emit self->resultPasted(text, result == TextOutput::Result::Pasted);
        });
        *returned = true;
    });
}

void VelVoiceResults::requestTranslateTextFoVoiceTrans(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(" ")) {
        velLog(QStringLiteral("参数不能为空"));
        return;
    }
    const VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    const QString target = settings.getTransLanguageCodeWithIndex(settings.indexOfTransTarget());
    QPointer<VelVoiceResults> self(this);
    VelHttpRequestManager::sharedVelHttpRequestManager().httpBaiduTranslateRequestWithQ(
        text, QStringLiteral("auto"), target,
        [self](const QString &translation) {
            velLog(QStringLiteral("文本翻译结果2：%1").arg(translation));
            if (self)
                self->copyAndPasteResult(translation, VelTextHistory::Kind::Translation);
        },
        [self, text](const VelNetError &error) {
            velLog(QStringLiteral("文本翻译失败！%1").arg(error.localizedDescription()));
            // What was said is kept even though it could not be translated.
            VelTextHistory::sharedVelTextHistory().add(
                VelTextHistory::Kind::Translation, VelTextHistory::Outcome::Failed, text);
            if (self)
                emit self->voiceTranslationFailed(error.localizedDescription());
        });
}

void VelVoiceResults::requestMatchingCmd(const QString &text)
{
    velLog(QStringLiteral("进入语义分析"));
    auto scene = std::make_shared<VelSemanticAnalysisScene>();
    scene->setMyParameters({{QStringLiteral("question"), text},
        {QStringLiteral("engineid"), VelServiceConfig::current().semanticEngineId}});
    QPointer<VelVoiceResults> self(this);
    VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(
        scene, [self, text](bool success, const QVariant &result) {
            if (!self)
                return;
            QString target;
            // A command's value is text; an empty "semantic" array (or a
            // command without parameters) means nothing matched.
            if (success && result.metaType().id() == QMetaType::QString && !result.toString().isEmpty()) {
                velLog(QStringLiteral("语义分析成功"));
                target = result.toString();
            } else {
                velLog(success ? QStringLiteral("语义分析成功：没有匹配的指令")
                               : QStringLiteral("语义分析失败！"));
                target = searchUrlForText(VelLangugeMKey::sharedVelLangugeMKey().indexOfSearch(), text);
            }
            const bool opened = VelCmdService::sharedVelCmdService().openFileWithCmdPath(target, QString());
            VelTextHistory::sharedVelTextHistory().add(VelTextHistory::Kind::Search,
                opened ? VelTextHistory::Outcome::Opened : VelTextHistory::Outcome::NotOpened, text);
            if (opened)
                VelVoiceHudHook::dismissSpeechView(0);
            else
                VelVoiceHudHook::dismissWithFinishString(localized("打开失败"), self->m_finishDelay);
            emit self->searchOpened(target, opened);
        });
}
