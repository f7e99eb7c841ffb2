#pragma once

#include "platform/AudioInput.h"

#include <QObject>

class QAudioSource;
class QIODevice;
class QThread;

// The default audio input through QAudioSource, on a thread of its own.
// Whatever sizes the backend hands over are cut into 1280-byte buffers.
// start() does not wait for the source to open: it is true once asked, and a
// source that cannot open says so in the log and delivers nothing.
class QtAudioInput : public AudioInput
{
public:
    // Reasons the input cannot start go to log.
    explicit QtAudioInput(void (*log)(const QString &message));
    ~QtAudioInput() override;

    bool start(BufferHandler handler) override;
    void stop() override;

private:
    class Worker;
    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
};
