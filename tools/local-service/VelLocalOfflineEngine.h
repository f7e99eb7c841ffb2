#pragma once

#include "VelLocalSpeechEngine.h"

#include <memory>

class VelLocalSphinxPool;
struct VelLocalSphinxSlot;

// English recognition of the streamed PCM with a decoder from the shared pool:
// partials go out as "rpl" when the hypothesis changes, each sentence when the
// speaker pauses, the rest and the final message after the end marker. With
// the "english" scene a sentence is one "apd"; for other scenes it is an "rpl"
// of the whole sentence followed by an empty "apd", which is how a client that
// appends confirmed text to the partial assembles it. Destroying the engine
// never waits for the decoder: audio still queued for it is dropped.
class VelLocalOfflineEngine : public VelLocalSpeechEngine
{
    Q_OBJECT
public:
    VelLocalOfflineEngine(VelLocalSphinxPool *pool, const QString &scene, QObject *parent = nullptr);
    ~VelLocalOfflineEngine() override;

    void feedAudio(const QByteArray &pcm) override;
    void endOfAudio() override;

private:
    friend class VelLocalSphinxPool;
    void publishSentence(const QString &sentence);
    static QString asSentence(const QString &hypothesis);

    VelLocalSphinxPool *m_pool;
    QString m_scene;
    std::shared_ptr<VelLocalSphinxSlot> m_slot;
    bool m_ended = false;
};
