#include "VelAudioQueueCapture.h"

#include "speech/VelAudioObjectManager.h"

std::atomic<bool> VelAudioQueueCapture::s_running{false};
std::atomic<int> VelAudioQueueCapture::s_afterStopCounter{0};

VelAudioQueueCapture::VelAudioQueueCapture(std::unique_ptr<AudioInput> input)
    : m_input(std::move(input))
{
}

VelAudioQueueCapture::~VelAudioQueueCapture()
{
    stopRecord();
}

void VelAudioQueueCapture::startRecordWithBlock(Block block)
{
    if (m_used || !m_input)
        return;
    m_used = true;
    m_block = std::move(block);
    s_running = true;
    m_isRecording = true;
    s_afterStopCounter = 0;
    // A capture that cannot start delivers nothing; the input has said why.
    m_input->start([this](const QByteArray &buffer) { handleFilledBuffer(buffer); });
}

void VelAudioQueueCapture::stopRecord()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (!m_isRecording.load())
        return;
    // Set before the recording flag is cleared: a buffer the input's thread
    // hands over between the two, or while the input is stopping, was
    // captured before the release and is kept.
    m_stopping = true;
    m_isRecording = false;
    s_running = false;
    if (m_input)
        m_input->stop();
    m_stopping = false;
    VelAudioObjectManager::sharedManager().endAudioLevelCheck();
}

void VelAudioQueueCapture::handleFilledBuffer(const QByteArray &buffer)
{
    if (buffer.isEmpty())
        return;
    QByteArray chunk = buffer;
    if (chunk.size() < kBufferBytes)
        chunk.append(QByteArray(kBufferBytes - chunk.size(), '\0'));

    if (m_isRecording.load()) {
        if (m_block)
            m_block(chunk);
        VelAudioObjectManager::sharedManager().isQuite(chunk);
        return;
    }
    // After the stop: what the input hands over while it stops goes on, all
    // of it; once its stop has returned, only the first buffer (it carries
    // the end of the speech, and its arrival lets the recognizer send the
    // end marker).
    const int before = s_afterStopCounter.fetch_add(1);
    if ((m_stopping.load() || before == 0) && m_block)
        m_block(chunk);
}
