#include "VelLocalSphinxDecoder.h"

#include <QDir>
#include <QFile>

#include <pocketsphinx.h>

QString VelLocalSphinxDecoder::modelDir()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

VelLocalSphinxDecoder::~VelLocalSphinxDecoder()
{
    if (m_decoder)
        ps_free(m_decoder);
#ifdef VEL_HAVE_PS_CONFIG
    if (m_endpointer)
        ps_endpointer_free(m_endpointer);
#endif
    if (m_config) {
#ifdef VEL_HAVE_PS_CONFIG
        ps_config_free(m_config);
#else
        cmd_ln_free_r(m_config);
#endif
    }
}

bool VelLocalSphinxDecoder::open(QString *error)
{
    const QDir dir(modelDir());
    const QByteArray hmm = QFile::encodeName(dir.filePath(QStringLiteral("en-us")));
    const QByteArray lm = QFile::encodeName(dir.filePath(QStringLiteral("en-us.lm.bin")));
    const QByteArray dict = QFile::encodeName(dir.filePath(QStringLiteral("cmudict-en-us.dict")));
    if (!QFile::exists(QString::fromLocal8Bit(lm)) || !QFile::exists(QString::fromLocal8Bit(dict))) {
        *error = QStringLiteral("the English model is missing in %1 (install pocketsphinx-en-us)").arg(modelDir());
        return false;
    }
#ifdef VEL_HAVE_PS_CONFIG
    m_config = ps_config_init(nullptr);
    if (m_config
        && (!ps_config_set_str(m_config, "hmm", hmm.constData()) || !ps_config_set_str(m_config, "lm", lm.constData())
            || !ps_config_set_str(m_config, "dict", dict.constData())
            || !ps_config_set_str(m_config, "logfn", "/dev/null"))) {
        ps_config_free(m_config);
        m_config = nullptr;
    }
#else
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                           dict.constData(), "-logfn", "/dev/null", nullptr);
#endif
    if (!m_config) {
        *error = QStringLiteral("the recognizer configuration was refused");
        return false;
    }
    m_decoder = ps_init(m_config);
    if (!m_decoder) {
        *error = QStringLiteral("the recognizer could not load its model from %1").arg(modelDir());
        return false;
    }
#ifdef VEL_HAVE_PS_CONFIG
    m_endpointer = ps_endpointer_init(0, 0, PS_VAD_LOOSE, 16000, 0);
    if (!m_endpointer) {
        *error = QStringLiteral("the recognizer's speech detector could not be made");
        return false;
    }
#endif
    return true;
}

QString VelLocalSphinxDecoder::hypothesis() const
{
    int32 score = 0;
    const char *text = ps_get_hyp(m_decoder, &score);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

QList<VelLocalSphinxDecoder::Event> VelLocalSphinxDecoder::feed(const QByteArray &pcm)
{
    QList<Event> events;
    if (!m_decoder)
        return events;
#ifdef VEL_HAVE_PS_CONFIG
    if (!m_endpointer)
        return events;
#endif
    QByteArray samples = m_oddByte + pcm;
    m_oddByte.clear();
    if (samples.size() % 2) {
        m_oddByte = samples.right(1);
        samples.chop(1);
    }
    if (samples.isEmpty())
        return events;

#ifdef VEL_HAVE_PS_CONFIG
    // Whole frames go to the endpointer; what it calls speech goes on to the
    // decoder, and the end of a speech region closes the sentence.
    m_frame += samples;
    const qsizetype frameBytes = qsizetype(ps_endpointer_frame_size(m_endpointer)) * 2;
    qsizetype offset = 0;
    for (; m_frame.size() - offset >= frameBytes; offset += frameBytes) {
        const int16 *speech =
            ps_endpointer_process(m_endpointer, reinterpret_cast<const int16 *>(m_frame.constData() + offset));
        if (!speech)
            continue;
        feedSpeech(QByteArray::fromRawData(reinterpret_cast<const char *>(speech), frameBytes), &events);
        if (!ps_endpointer_in_speech(m_endpointer)) {
            const QString sentence = endUtterance();
            if (!sentence.isEmpty())
                events.append({true, sentence});
        }
    }
    m_frame.remove(0, offset);
#else
    feedSpeech(samples, &events);
    if (!ps_get_in_speech(m_decoder) && m_sawSpeech) {
        // Speech stopped: the pause closes the sentence.
        const QString sentence = endUtterance();
        if (!sentence.isEmpty())
            events.append({true, sentence});
    }
#endif
    return events;
}

void VelLocalSphinxDecoder::feedSpeech(const QByteArray &samples, QList<Event> *events)
{
    if (!m_inUtterance) {
        ps_start_utt(m_decoder);
        m_inUtterance = true;
    }
    ps_process_raw(m_decoder, reinterpret_cast<const int16 *>(samples.constData()), size_t(samples.size() / 2), FALSE,
                   FALSE);
#ifndef VEL_HAVE_PS_CONFIG
    if (!ps_get_in_speech(m_decoder))
        return;
#endif
    m_sawSpeech = true;
    const QString partial = hypothesis();
    if (partial != m_lastPartial && !partial.isEmpty())
        events->append({false, partial});
    m_lastPartial = partial;
}

QString VelLocalSphinxDecoder::finish()
{
#ifdef VEL_HAVE_PS_CONFIG
    if (m_endpointer) {
        // The endpointer holds back the last moments of speech until it sees
        // the pause after them; at the end of the audio they are decoded too,
        // and the next utterance starts from a fresh endpointer.
        size_t count = 0;
        const int16 *speech = ps_endpointer_end_stream(m_endpointer, reinterpret_cast<const int16 *>(m_frame.constData()),
                                                       size_t(m_frame.size() / 2), &count);
        if (speech && count > 0 && m_inUtterance)
            ps_process_raw(m_decoder, speech, count, FALSE, FALSE);
        m_frame.clear();
        ps_endpointer_free(m_endpointer);
        m_endpointer = ps_endpointer_init(0, 0, PS_VAD_LOOSE, 16000, 0);
    }
#endif
    return endUtterance();
}

QString VelLocalSphinxDecoder::endUtterance()
{
    if (!m_decoder || !m_inUtterance)
        return {};
    ps_end_utt(m_decoder);
    m_inUtterance = false;
    m_sawSpeech = false;
    m_lastPartial.clear();
    return hypothesis();
}
