#pragma once

#include "device/VelKeyCode.h"
#include "speech/VelSessionAudioPath.h"
#include "voice/VelVoiceRecognizer.h"

#include <QString>

#include <memory>

// One press-and-release of a voice key and everything that belongs to it:
// its kind (the start code), its language, its recognizer connection and the
// texts it collects. Recognizer callbacks name their session, so a late
// final lands here and nowhere else.
struct VelVoiceSession {
    qint64 kind = 0;
    QString language;
    std::unique_ptr<VelVoiceRecognizer> recognizer;
    // Source → WAV → recognizer, from the press to the release. Declared
    // after the recognizer, so it goes first: its capture is stopped before
    // the recognizer it feeds is deleted.
    std::shared_ptr<VelSessionAudioPath> audio;
    bool ended = false;
    // The connection failed while the key was still held: no final will come.
    bool failed = false;
    // What the service said when it refused the session, in words for the
    // user (empty for a failure it did not explain).
    QString failureText;
    // Its final arrived, failed or timed out: nothing more is waited for.
    bool retired = false;
    QString searchString;
    QString recordText;
    QString transText;

    // Recording and captions: the WAV file as it stood when the session
    // ended. The writer moves on to the next session's file, so the save
    // reads these, never the writer.
    QString fileName;
    QString filePath;
    QString recordTitle;
    // What a recording or caption session is saved with when its final
    // never comes: a recording's latest partial or sentence text; the
    // captions' confirmed sentences and the one in progress.
    QString knownText;
    QString confirmedCaptions;
    // Caption translations asked for and not answered yet; the save waits
    // for them so that each lands in the saved text.
    int pendingTranslations = 0;
    // The final arrived with text to save, and the save went out.
    bool saveWanted = false;
    bool saveRequested = false;

    bool isRecording() const
    {
        return kind == VelKeyCode::RecordingStart || kind == VelKeyCode::RecordingStartAlt;
    }
    bool isCaptions() const
    {
        return kind == VelKeyCode::CaptionsStart || kind == VelKeyCode::CaptionsStartAlt;
    }
    // Either release code of these two ends whichever of them runs.
    bool isRecordingOrCaptions() const { return isRecording() || isCaptions(); }
    // Voice typing, search or translation: ended by any of their release codes.
    bool isVoiceFunction() const
    {
        return kind == VelKeyCode::VoiceTypingStart || kind == VelKeyCode::VoiceSearchStart
            || kind == VelKeyCode::VoiceTranslationStart;
    }
};
