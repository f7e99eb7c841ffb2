#pragma once

#include "VelLocalSpeechEngine.h"
#include "VelLocalWhisperRecognizer.h"

#include <QMap>

#include <atomic>
#include <memory>


// Mandarin or English recognition of the streamed PCM with the shared Whisper
// recognizer. The audio is cut into utterances where the speaker pauses
// (kPauseMs of quiet); while an utterance is open, it is decoded again at a
// cadence the machine keeps up with (every kPartialEveryMs of new audio, or
// twice the last decode's time when that is longer) and the text goes out as
// "rpl"; it is decoded once more as soon as the speaker falls quiet. A
// closed utterance becomes a sentence: the text of a decode that already
// covers all of its speech when there is one (so a user who lets go of the
// key a moment after the last word gets the final at once), else a decode of
// its own. The sentences go out in order as the offline English engine sends
// them ("apd" for the "english" scene; "rpl" of the sentence and an empty
// "apd" otherwise). After the end marker the open utterance becomes the last
// sentence and the final message follows it.
class VelLocalWhisperEngine : public VelLocalSpeechEngine
{
    Q_OBJECT
public:
    static constexpr int kFrameSamples = 320;      // 20 ms
    static constexpr int kPauseMs = 600;           // quiet that ends a sentence
    static constexpr int kLeadMs = 300;            // audio kept before speech starts
    static constexpr int kMaxUtteranceMs = 28000;  // inside the model's 30 s window
    static constexpr int kPartialEveryMs = 1000;
    static constexpr int kQuietDecodeMs = 200;     // quiet after which the utterance is decoded again
    // Audio a session may have waiting for the decoders: more means the
    // machine cannot keep up and the client is closed rather than its
    // sentences delayed without end.
    static constexpr qint64 kMaxWaitingSamples = 60 * 16000;

    // language: "zh" or "en"; translate: into English.
    VelLocalWhisperEngine(VelLocalWhisperRecognizer *recognizer, const QString &modelPath, const QString &scene,
                          const QString &language, bool translate, QObject *parent = nullptr);
    ~VelLocalWhisperEngine() override;

    void feedAudio(const QByteArray &pcm) override;
    void endOfAudio() override;

private:
    void onFrame(const qint16 *frame);
    bool isSpeech(const qint16 *frame);
    void closeUtterance(bool last);
    void maybePartial(bool quietNow);
    void onPartial(int utterance, size_t covered, const QString &text, qint64 decodeMs, const QString &error);
    void submit(VelLocalWhisperJob::Kind kind, const std::vector<qint16> &utterance,
                std::function<void(const QString &, qint64, const QString &)> done);
    void onSentence(int serial, const QString &text, const QString &error);
    void publishSentence(const QString &text);
    void finishIfDone();

    VelLocalWhisperRecognizer *m_recognizer;
    QString m_modelPath;
    QString m_scene;
    QString m_language;
    bool m_translate;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);

    QByteArray m_pending;               // less than a frame, waiting for the rest
    std::vector<qint16> m_lead;         // the last kLeadMs before speech
    std::vector<qint16> m_utterance;    // the open utterance, from just before speech
    bool m_inUtterance = false;
    int m_utteranceId = 0;
    int m_quietMs = 0;
    double m_noiseFloor = 0;
    size_t m_speechEnd = 0;             // samples of the utterance up to its last speech
    int m_msSincePartial = 0;
    qint64 m_lastDecodeMs = 0;
    bool m_partialInFlight = false;
    size_t m_inFlightCovers = 0;        // samples of the utterance the running decode has
    int m_promotedSerial = -1;          // the sentence that takes the running decode's text
    int m_bestUtterance = 0;            // the newest decode's utterance, samples and text
    size_t m_bestCovers = 0;
    QString m_bestText;

    int m_nextSerial = 0;               // sentences handed to the decoders
    int m_nextToPublish = 0;            // the next sentence due to go out
    QMap<int, QString> m_done;          // decoded sentences waiting for earlier ones
    qint64 m_waitingSamples = 0;
    bool m_ended = false;
    bool m_finished = false;
};
