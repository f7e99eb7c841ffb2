#pragma once

#include "voice/VelTextHistory.h"
#include "voice/VelVoiceSession.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

// What a session's text becomes, by the session's kind: pasted (typing),
// translated and pasted (translation), run as a command or a web search
// (search), shown as captions with their translations, or kept with the
// recording and handed to the cloud save once the session has it all.
class VelVoiceResults : public QObject
{
    Q_OBJECT
public:
    // Translates a caption sentence into the target language; exactly one of
    // the two blocks is called, on the main thread.
    using Translator = std::function<void(const QString &text, const QString &target,
        std::function<void(const QString &translation)> success,
        std::function<void(const QString &why)> failure)>;
    // Hands an ended recording to the cloud save: the record dictionary and
    // the WAV file it describes.
    using RecordSaver
        = std::function<void(const QVariantMap &record, const QString &fileName, const QString &filePath)>;
    // The session running now, if any (a newer caption session owns the window).
    using CurrentSession = std::function<std::shared_ptr<VelVoiceSession>()>;

    explicit VelVoiceResults(QObject *parent = nullptr);

    void setCurrentSession(CurrentSession current) { m_currentSession = std::move(current); }
    void setRecordSaver(RecordSaver saver) { m_recordSaver = std::move(saver); }
    void setCaptionTranslator(Translator translator) { m_captionTranslator = std::move(translator); }
    void setFinishDelay(double seconds) { m_finishDelay = seconds; }
    void setClipboardNoticeDelay(double seconds) { m_clipboardNoticeDelay = seconds; }

    // A result of the session (1 partial, 2 sentence, 3 final).
    void dealWithFinalAsrResult(
        const std::shared_ptr<VelVoiceSession> &session, const QString &text, qint64 asrResultType);
    // The session needs nothing more from its recognizer. A recording or
    // caption session whose final never came is saved with what it knows.
    void sessionRetired(const std::shared_ptr<VelVoiceSession> &session);

    // Pastes the text and keeps it in the history with what became of it;
    // anything but a confirmed paste is told on the HUD.
    void copyAndPasteResult(const QString &text, VelTextHistory::Kind kind = VelTextHistory::Kind::Typing);
    void requestTranslateTextFoVoiceTrans(const QString &text);
    void requestMatchingCmd(const QString &text);
    // The translation of a confirmed caption sentence; it belongs to that
    // caption session whenever it arrives.
    void requestTranslateText(const std::shared_ptr<VelVoiceSession> &session, const QString &text);
    // Saves the ended recording or caption session to the cloud with the
    // file and texts it kept.
    void httpSaveRecord(const std::shared_ptr<VelVoiceSession> &session);
    // The record dictionary for an ended session.
    static QVariantMap recordDictionary(
        const VelVoiceSession &session, const QString &userId, const QString &duration);
    // The URL of a web search for the text with the engine of that index.
    static QString searchUrlForText(quint64 engine, const QString &text);

signals:
    void resultPasted(const QString &text, bool pasted);
    void searchOpened(const QString &target, bool opened);
    void voiceTranslationFailed(const QString &reason);

private:
    void dealWithCaptionResult(
        const std::shared_ptr<VelVoiceSession> &session, const QString &text, qint64 type);
    void saveWhenComplete(const std::shared_ptr<VelVoiceSession> &session);
    bool captionWindowTakenOver(const std::shared_ptr<VelVoiceSession> &session) const;

    CurrentSession m_currentSession;
    RecordSaver m_recordSaver;
    Translator m_captionTranslator;
    double m_finishDelay = 0.5;
    double m_clipboardNoticeDelay = 3.0;
};
