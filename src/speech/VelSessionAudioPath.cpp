#include "VelSessionAudioPath.h"

#include "device/VelHidapiManager.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelAudioObjectManager.h"
#include "speech/VelAudioQueueCapture.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"

#include <QCoreApplication>

std::shared_ptr<VelSessionAudioPath> VelSessionAudioPath::create(
    Source source, bool tapToWav, Chunk recognizer)
{
    return std::shared_ptr<VelSessionAudioPath>(
        new VelSessionAudioPath(std::move(source), tapToWav, std::move(recognizer)));
}

VelSessionAudioPath::VelSessionAudioPath(Source source, bool tapToWav, Chunk recognizer)
    : m_source(std::move(source))
    , m_tapToWav(tapToWav)
    , m_recognizer(std::move(recognizer))
{
}

VelSessionAudioPath::~VelSessionAudioPath()
{
    // A path dropped without its release (the app quits): the capture must
    // not outlive the block that points here.
    if (m_capture)
        m_capture->stopRecord();
    if (m_source.device && m_source.registrar && isRunning())
        m_source.registrar(nullptr);
}

VelSessionAudioPath::Source VelSessionAudioPath::defaultSource()
{
    Source source;
    source.device = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().devieType() == 2;
    source.registrar = [](Chunk block) {
        VelHidapiManager::PcmBlock pcmBlock;
        if (block)
            pcmBlock = [block](const QByteArray &pcm, qint64) { block(pcm); };
        VelHidapiManager::sharedVelHidapiManager().rowdataPcmAudioCallBack(std::move(pcmBlock));
    };
    source.microphone = [] { return AudioInput::create(); };
    return source;
}

void VelSessionAudioPath::start()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_running || m_stopped)
            return;
        m_running = true;
    }
    // The blocks hold the path weakly: a source that outlives it finds nothing.
    std::weak_ptr<VelSessionAudioPath> weak = weak_from_this();
    if (m_source.device) {
        if (m_source.registrar)
            m_source.registrar([weak](const QByteArray &pcm) {
                if (auto self = weak.lock())
                    self->deliver(pcm);
            });
        else
            velLog(QStringLiteral("设备音频不可用：没有接收器连接"));
        return;
    }
    m_capture = std::make_shared<VelAudioQueueCapture>(
        m_source.microphone ? m_source.microphone() : AudioInput::create());
    // The capture is stopped (synchronously) before the path goes, so the
    // block may hold it plainly.
    m_capture->startRecordWithBlock([this](const QByteArray &pcm) { deliver(pcm); });
}

bool VelSessionAudioPath::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

quint64 VelSessionAudioPath::chunks() const
{
    QMutexLocker lock(&m_mutex);
    return m_chunks;
}

quint64 VelSessionAudioPath::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

void VelSessionAudioPath::deliver(const QByteArray &pcm)
{
    if (pcm.isEmpty())
        return;
    bool hop = false;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        ++m_chunks;
        m_bytes += quint64(pcm.size());
        // The WAV first, under the lock: the release closes the file only
        // after the last chunk is in it.
        if (m_tapToWav)
            VelAudioObjectManager::sharedManager().writePcmData(pcm);
        hop = m_waiting.empty();
        m_waiting.push_back(pcm);
    }
    if (VelMainThread::isMainThread()) {
        drain();
        return;
    }
    // One hop to the main thread per batch: it takes all that waits.
    if (hop) {
        std::weak_ptr<VelSessionAudioPath> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto self = weak.lock())
                    self->drain();
            },
            Qt::QueuedConnection);
    }
}

void VelSessionAudioPath::drain()
{
    for (;;) {
        std::deque<QByteArray> batch;
        {
            QMutexLocker lock(&m_mutex);
            batch.swap(m_waiting);
        }
        if (batch.empty())
            return;
        for (const QByteArray &pcm : batch) {
            if (m_recognizer)
                m_recognizer(pcm);
        }
    }
}

void VelSessionAudioPath::stop()
{
    if (!isRunning())
        return;
    // The source first: the microphone hands its last, partly filled buffer
    // over inside the stop, and it still belongs to this session.
    if (m_source.device) {
        if (m_source.registrar)
            m_source.registrar(nullptr);
    } else if (m_capture) {
        m_capture->stopRecord();
    }
    quint64 chunks = 0;
    quint64 bytes = 0;
    {
        QMutexLocker lock(&m_mutex);
        m_running = false;
        m_stopped = true;
        chunks = m_chunks;
        bytes = m_bytes;
    }
    drain();
    velLog(QStringLiteral("会话音频：%1 块，%2 秒，%3 字节")
               .arg(chunks)
               .arg(double(bytes) / (AudioInput::kSampleRate * 2), 0, 'f', 2)
               .arg(bytes));
}
