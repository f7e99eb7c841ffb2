#include "VelLocalWhisperEngine.h"

#include "VelLocalMemoryBudget.h"
#include "VelLocalWhisperRecognizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Quieter than this is never speech, whatever the room: the hiss of a good
// microphone or the silence of a file.
constexpr double kMinSpeechRms = 300.0;
// Speech stands this far above the room's own noise.
constexpr double kSpeechOverNoise = 3.0;

std::vector<float> asFloat(const std::vector<qint16> &samples)
{
    std::vector<float> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](qint16 s) { return float(s) / 32768.0f; });
    return out;
}

}  // namespace

VelLocalWhisperEngine::VelLocalWhisperEngine(VelLocalWhisperRecognizer *recognizer, const QString &modelPath,
                                             const QString &scene, const QString &language, bool translate,
                                             QObject *parent)
    : VelLocalSpeechEngine(parent)
    , m_recognizer(recognizer)
    , m_modelPath(modelPath)
    , m_scene(scene)
    , m_language(language)
    , m_translate(translate)
{
}

VelLocalWhisperEngine::~VelLocalWhisperEngine()
{
    // Decodes of this session still waiting are skipped; one running is cut short.
    *m_cancelled = true;
    VelLocalMemoryBudget::change(-m_waitingSamples * 2);
}

void VelLocalWhisperEngine::feedAudio(const QByteArray &pcm)
{
    if (m_ended)
        return;
    m_pending += pcm;
    constexpr qsizetype frameBytes = kFrameSamples * 2;
    qsizetype offset = 0;
    qint16 frame[kFrameSamples];
    for (; offset + frameBytes <= m_pending.size(); offset += frameBytes) {
        std::memcpy(frame, m_pending.constData() + offset, frameBytes);
        onFrame(frame);
        if (m_ended)
            return;
    }
    m_pending.remove(0, offset);
}

bool VelLocalWhisperEngine::isSpeech(const qint16 *frame)
{
    double energy = 0;
    for (int i = 0; i < kFrameSamples; ++i)
        energy += double(frame[i]) * double(frame[i]);
    const double rms = std::sqrt(energy / kFrameSamples);
    const bool speech = rms > std::max(kMinSpeechRms, m_noiseFloor * kSpeechOverNoise);
    // The floor follows the quiet frames: falls at once, rises slowly, so
    // that a steady hum or fan becomes the room and not speech.
    if (!speech)
        m_noiseFloor = rms < m_noiseFloor ? rms : m_noiseFloor * 0.95 + rms * 0.05;
    return speech;
}

void VelLocalWhisperEngine::onFrame(const qint16 *frame)
{
    const bool speech = isSpeech(frame);
    if (!m_inUtterance) {
        m_lead.insert(m_lead.end(), frame, frame + kFrameSamples);
        constexpr size_t leadSamples = kLeadMs * 16;
        if (m_lead.size() > leadSamples)
            m_lead.erase(m_lead.begin(), m_lead.end() - leadSamples);
        if (!speech)
            return;
        m_inUtterance = true;
        ++m_utteranceId;
        m_utterance = std::exchange(m_lead, {});
        m_speechEnd = m_utterance.size();
        m_quietMs = 0;
        m_msSincePartial = 0;
        return;
    }
    m_utterance.insert(m_utterance.end(), frame, frame + kFrameSamples);
    m_quietMs = speech ? 0 : m_quietMs + 20;
    if (speech)
        m_speechEnd = m_utterance.size();
    m_msSincePartial += 20;
    if (m_quietMs >= kPauseMs || qint64(m_utterance.size()) >= qint64(kMaxUtteranceMs) * 16) {
        closeUtterance(false);
        return;
    }
    maybePartial(m_quietMs == kQuietDecodeMs);
}

void VelLocalWhisperEngine::maybePartial(bool quietNow)
{
    if (m_partialInFlight)
        return;
    // While the user speaks, at the cadence; once more when they fall
    // quiet, so that the text of all the speech is ready when the key is
    // let go, unless a decode already has it.
    const qint64 every = std::max<qint64>(kPartialEveryMs, 2 * m_lastDecodeMs);
    const bool due = m_quietMs == 0 && m_msSincePartial >= every;
    const bool quietAndNew = m_quietMs >= kQuietDecodeMs
                             && !(m_bestUtterance == m_utteranceId && m_bestCovers >= m_speechEnd);
    if (!due && !(quietNow || quietAndNew))
        return;
    m_msSincePartial = 0;
    m_partialInFlight = true;
    m_inFlightCovers = m_utterance.size();
    submit(VelLocalWhisperJob::Kind::Partial, m_utterance,
           [this, utterance = m_utteranceId, covered = m_utterance.size()](
               const QString &text, qint64 decodeMs, const QString &error) {
               onPartial(utterance, covered, text, decodeMs, error);
           });
}

void VelLocalWhisperEngine::onPartial(int utterance, size_t covered, const QString &text, qint64 decodeMs,
                                      const QString &error)
{
    m_partialInFlight = false;
    m_lastDecodeMs = decodeMs;
    if (m_promotedSerial >= 0) {
        // Its utterance has closed, and this decode has all of its speech:
        // it is the sentence.
        onSentence(std::exchange(m_promotedSerial, -1), text, error);
        return;
    }
    if (!error.isEmpty() || m_finished)
        return;
    m_bestUtterance = utterance;
    m_bestCovers = covered;
    m_bestText = text;
    // A partial of an utterance that has closed meanwhile is old news: its
    // sentence is on its way.
    if (m_ended || !m_inUtterance || utterance != m_utteranceId)
        return;
    if (!text.isEmpty())
        emit result(QStringLiteral("rpl"), text, false);
    maybePartial(false);
}

void VelLocalWhisperEngine::closeUtterance(bool last)
{
    if (!m_inUtterance)
        return;
    m_inUtterance = false;
    const int serial = m_nextSerial++;
    // A decode that had all the speech of this utterance gives its sentence.
    if (m_bestUtterance == m_utteranceId && m_bestCovers >= m_speechEnd) {
        m_utterance.clear();
        QMetaObject::invokeMethod(this, [this, serial, text = m_bestText] { onSentence(serial, text, {}); },
                                  Qt::QueuedConnection);
        return;
    }
    if (m_partialInFlight && m_inFlightCovers >= m_speechEnd) {
        m_utterance.clear();
        m_promotedSerial = serial;
        return;
    }
    // Keep a little of the pause: the model hears the last word end.
    const size_t keep = std::min(m_utterance.size(), m_speechEnd + 200 * 16);
    if (!last)
        m_utterance.resize(keep);
    std::vector<qint16> utterance = std::exchange(m_utterance, {});
    m_lead.clear();
    if (m_waitingSamples + qint64(utterance.size()) > kMaxWaitingSamples || VelLocalMemoryBudget::over()) {
        m_ended = true;
        m_finished = true;
        emit overloaded(QStringLiteral("audio comes faster than it can be recognized: more than %1 s wait")
                            .arg(kMaxWaitingSamples / 16000));
        return;
    }
    const qint64 samples = qint64(utterance.size());
    m_waitingSamples += samples;
    VelLocalMemoryBudget::change(samples * 2);
    submit(VelLocalWhisperJob::Kind::Sentence, utterance,
           [this, serial, samples](const QString &text, qint64, const QString &error) {
               m_waitingSamples -= samples;
               VelLocalMemoryBudget::change(-samples * 2);
               onSentence(serial, text, error);
           });
}

void VelLocalWhisperEngine::submit(VelLocalWhisperJob::Kind kind, const std::vector<qint16> &utterance,
                                   std::function<void(const QString &, qint64, const QString &)> done)
{
    VelLocalWhisperJob job;
    job.kind = kind;
    job.modelPath = m_modelPath;
    job.samples = asFloat(utterance);
    job.language = m_language;
    job.translate = m_translate;
    job.cancelled = m_cancelled;
    job.done = std::move(done);
    m_recognizer->submit(std::move(job));
}

void VelLocalWhisperEngine::onSentence(int serial, const QString &text, const QString &error)
{
    if (m_finished)
        return;
    if (!error.isEmpty()) {
        m_finished = true;
        emit failure(10500, error, true);
        return;
    }
    m_done.insert(serial, text);
    // Two decoders may finish a session's sentences out of order.
    while (m_done.contains(m_nextToPublish))
        publishSentence(m_done.take(m_nextToPublish++));
    finishIfDone();
}

void VelLocalWhisperEngine::publishSentence(const QString &text)
{
    if (text.isEmpty())
        return;
    if (m_scene == QLatin1String("english")) {
        emit result(QStringLiteral("apd"), text, false);
    } else {
        emit result(QStringLiteral("rpl"), text, false);
        emit result(QStringLiteral("apd"), QString(), false);
    }
}

void VelLocalWhisperEngine::endOfAudio()
{
    if (m_ended)
        return;
    m_ended = true;
    closeUtterance(true);
    finishIfDone();
}

void VelLocalWhisperEngine::finishIfDone()
{
    if (!m_ended || m_finished || m_nextToPublish < m_nextSerial)
        return;
    m_finished = true;
    emit result(QString(), QString(), true);
}
