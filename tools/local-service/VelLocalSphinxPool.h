#pragma once

#include "VelLocalSphinxDecoder.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class VelLocalOfflineEngine;

// One session's place in the pool. `cancelled` is set on the main thread when
// the engine goes; everything else is touched on the pool's thread only.
struct VelLocalSphinxSlot {
    VelLocalOfflineEngine *engine = nullptr;  // main thread only, valid while !cancelled
    std::atomic<bool> cancelled{false};
    VelLocalSphinxDecoder *decoder = nullptr;
    QByteArray waitingAudio;  // audio that came while every decoder was busy
    std::atomic<qint64> queuedBytes {0}; // audio handed over but not yet decoded or kept
    bool waiting = false;
    bool ended = false;
};

// The offline recognizer's decoders, shared by every speech session: they run
// on one thread of their own, at most kMaxDecoders are loaded (each holds the
// whole English model, ~90 MB), a decoder goes back to the pool when its
// session ends, and all but one are freed once no session needs them. A
// session that finds every decoder busy keeps its audio (up to
// kMaxWaitingAudioBytes) until one is free.
class VelLocalSphinxPool : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxDecoders = 2;
    static constexpr qsizetype kMaxWaitingAudioBytes = 8 * 1024 * 1024;
    // Audio on its way to the decoder, per session: 20 seconds. A client that
    // sends much faster than real time, or than the decoder keeps up, is closed.
    static constexpr qint64 kMaxQueuedAudioBytes = 20 * 16000 * 2;

    explicit VelLocalSphinxPool(QObject *parent = nullptr);
    ~VelLocalSphinxPool() override;  // waits for the thread: only at exit

    std::shared_ptr<VelLocalSphinxSlot> attach(VelLocalOfflineEngine *engine);
    // False, and nothing fed, when the session's audio waiting for the decoder
    // would pass kMaxQueuedAudioBytes or the service's memory budget is spent.
    bool feed(const std::shared_ptr<VelLocalSphinxSlot> &slot, const QByteArray &pcm);
    void end(const std::shared_ptr<VelLocalSphinxSlot> &slot);
    void detach(const std::shared_ptr<VelLocalSphinxSlot> &slot);  // from the engine's destructor

private:
    void onWorker(std::function<void()> work);
    // The rest run on the pool's thread.
    bool takeDecoder(const std::shared_ptr<VelLocalSphinxSlot> &slot);
    void decode(const std::shared_ptr<VelLocalSphinxSlot> &slot, const QByteArray &pcm);
    void finish(const std::shared_ptr<VelLocalSphinxSlot> &slot);
    void release(const std::shared_ptr<VelLocalSphinxSlot> &slot);
    void toEngine(const std::shared_ptr<VelLocalSphinxSlot> &slot, std::function<void(VelLocalOfflineEngine *)> call);

    QThread m_thread;
    QObject *m_workerContext = nullptr;
    int m_loaded = 0;
    std::deque<VelLocalSphinxDecoder *> m_free;
    std::deque<std::shared_ptr<VelLocalSphinxSlot>> m_waiting;
};
