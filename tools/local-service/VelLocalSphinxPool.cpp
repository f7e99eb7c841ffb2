#include "VelLocalSphinxPool.h"

#include "VelLocalMemoryBudget.h"
#include "VelLocalOfflineEngine.h"
#include "VelLocalRequestLog.h"

#include <QScopeGuard>

#include <malloc.h>

VelLocalSphinxPool::VelLocalSphinxPool(QObject *parent)
    : QObject(parent)
{
    m_workerContext = new QObject;
    m_workerContext->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("offline-recognizer"));
    m_thread.start();
}

VelLocalSphinxPool::~VelLocalSphinxPool()
{
    m_thread.quit();
    m_thread.wait();
    delete m_workerContext;
    for (VelLocalSphinxDecoder *decoder : m_free)
        delete decoder;
}

void VelLocalSphinxPool::onWorker(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_workerContext, std::move(work), Qt::QueuedConnection);
}

void VelLocalSphinxPool::toEngine(const std::shared_ptr<VelLocalSphinxSlot> &slot,
                                  std::function<void(VelLocalOfflineEngine *)> call)
{
    // The pool outlives every engine and lives on the main thread, where the
    // slot's cancelled flag is set: checked there, the engine is still alive.
    QMetaObject::invokeMethod(this, [slot, call = std::move(call)] {
        if (!slot->cancelled)
            call(slot->engine);
    }, Qt::QueuedConnection);
}

std::shared_ptr<VelLocalSphinxSlot> VelLocalSphinxPool::attach(VelLocalOfflineEngine *engine)
{
    auto slot = std::make_shared<VelLocalSphinxSlot>();
    slot->engine = engine;
    return slot;
}

bool VelLocalSphinxPool::feed(const std::shared_ptr<VelLocalSphinxSlot> &slot, const QByteArray &pcm)
{
    if (slot->queuedBytes + pcm.size() > kMaxQueuedAudioBytes || VelLocalMemoryBudget::over())
        return false;
    slot->queuedBytes += pcm.size();
    VelLocalMemoryBudget::change(pcm.size());
    onWorker([this, slot, pcm] {
        const auto done = qScopeGuard([&] {
            slot->queuedBytes -= pcm.size();
            VelLocalMemoryBudget::change(-pcm.size());
        });
        if (slot->cancelled || slot->ended)
            return;
        if (!slot->decoder && !takeDecoder(slot)) {
            if (slot->waitingAudio.size() + pcm.size() > kMaxWaitingAudioBytes)
                return;  // the session is far behind; what it says meanwhile is lost
            slot->waitingAudio += pcm;
            return;
        }
        decode(slot, pcm);
    });
    return true;
}

void VelLocalSphinxPool::end(const std::shared_ptr<VelLocalSphinxSlot> &slot)
{
    onWorker([this, slot] {
        if (slot->cancelled)
            return;
        slot->ended = true;
        if (slot->waiting)
            return;  // finished when a decoder frees up and its audio is decoded
        finish(slot);
    });
}

void VelLocalSphinxPool::detach(const std::shared_ptr<VelLocalSphinxSlot> &slot)
{
    slot->cancelled = true;
    onWorker([this, slot] { release(slot); });
}

bool VelLocalSphinxPool::takeDecoder(const std::shared_ptr<VelLocalSphinxSlot> &slot)
{
    if (!m_free.empty()) {
        slot->decoder = m_free.front();
        m_free.pop_front();
        return true;
    }
    if (m_loaded < kMaxDecoders) {
        auto decoder = std::make_unique<VelLocalSphinxDecoder>();
        QString error;
        if (!decoder->open(&error)) {
            VelLocalRequestLog::line(QStringLiteral("speech: offline recognizer unavailable: %1").arg(error));
            slot->ended = true;
            toEngine(slot, [error](VelLocalOfflineEngine *engine) {
                emit engine->failure(10500, QStringLiteral("offline recognizer unavailable: ") + error, true);
            });
            return false;
        }
        ++m_loaded;
        slot->decoder = decoder.release();
        return true;
    }
    if (!slot->waiting) {
        slot->waiting = true;
        m_waiting.push_back(slot);
    }
    return false;
}

void VelLocalSphinxPool::decode(const std::shared_ptr<VelLocalSphinxSlot> &slot, const QByteArray &pcm)
{
    const QList<VelLocalSphinxDecoder::Event> events = slot->decoder->feed(pcm);
    if (events.isEmpty())
        return;
    toEngine(slot, [events](VelLocalOfflineEngine *engine) {
        for (const auto &event : events) {
            if (event.sentence)
                engine->publishSentence(VelLocalOfflineEngine::asSentence(event.text));
            else
                emit engine->result(QStringLiteral("rpl"), event.text, false);
        }
    });
}

void VelLocalSphinxPool::finish(const std::shared_ptr<VelLocalSphinxSlot> &slot)
{
    const QString rest = slot->decoder ? slot->decoder->finish() : QString();
    toEngine(slot, [rest](VelLocalOfflineEngine *engine) {
        engine->publishSentence(VelLocalOfflineEngine::asSentence(rest));
        emit engine->result(QString(), QString(), true);
    });
    release(slot);
}

void VelLocalSphinxPool::release(const std::shared_ptr<VelLocalSphinxSlot> &slot)
{
    slot->waitingAudio.clear();
    if (slot->waiting) {
        slot->waiting = false;
        std::erase(m_waiting, slot);
    }
    VelLocalSphinxDecoder *decoder = std::exchange(slot->decoder, nullptr);
    if (!decoder)
        return;
    decoder->finish();  // drop what the utterance in progress held
    // The next waiting session takes the decoder over, with the audio it kept.
    while (!m_waiting.empty()) {
        std::shared_ptr<VelLocalSphinxSlot> next = m_waiting.front();
        m_waiting.pop_front();
        next->waiting = false;
        if (next->cancelled)
            continue;
        next->decoder = decoder;
        decode(next, std::exchange(next->waitingAudio, QByteArray()));
        if (next->ended)
            finish(next);
        return;
    }
    // Nobody needs it: keep one loaded for the next session, free the rest.
    if (m_free.empty()) {
        m_free.push_back(decoder);
    } else {
        delete decoder;
        --m_loaded;
        // The model's tens of megabytes go back to the system, not to the heap's free lists.
        malloc_trim(0);
    }
}
