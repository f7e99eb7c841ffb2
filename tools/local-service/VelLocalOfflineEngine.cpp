#include "VelLocalOfflineEngine.h"

#include "VelLocalSphinxPool.h"

VelLocalOfflineEngine::VelLocalOfflineEngine(VelLocalSphinxPool *pool, const QString &scene, QObject *parent)
    : VelLocalSpeechEngine(parent)
    , m_pool(pool)
    , m_scene(scene)
    , m_slot(pool->attach(this))
{
}

VelLocalOfflineEngine::~VelLocalOfflineEngine()
{
    m_pool->detach(m_slot);
}

QString VelLocalOfflineEngine::asSentence(const QString &hypothesis)
{
    // A confirmed English sentence starts with a capital and ends with a full stop,
    // so a client can tell that it is complete.
    QString sentence = hypothesis.trimmed();
    if (sentence.isEmpty())
        return sentence;
    sentence[0] = sentence.at(0).toUpper();
    if (!sentence.endsWith(u'.') && !sentence.endsWith(u'?'))
        sentence += u'.';
    return sentence;
}

void VelLocalOfflineEngine::publishSentence(const QString &sentence)
{
    if (sentence.isEmpty())
        return;
    if (m_scene == QLatin1String("english")) {
        emit result(QStringLiteral("apd"), sentence, false);
    } else {
        emit result(QStringLiteral("rpl"), sentence, false);
        emit result(QStringLiteral("apd"), QString(), false);
    }
}

void VelLocalOfflineEngine::feedAudio(const QByteArray &pcm)
{
    if (m_ended || m_pool->feed(m_slot, pcm))
        return;
    m_ended = true;
    emit overloaded(QStringLiteral("audio comes faster than it can be recognized: more than %1 s wait")
                        .arg(VelLocalSphinxPool::kMaxQueuedAudioBytes / 32000));
}

void VelLocalOfflineEngine::endOfAudio()
{
    if (m_ended)
        return;
    m_ended = true;
    m_pool->end(m_slot);
}
