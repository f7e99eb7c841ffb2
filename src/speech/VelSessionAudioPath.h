#pragma once

#include "platform/AudioInput.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class VelAudioQueueCapture;

// The audio of one voice session, from the press of its key to the release:
// the source (the mouse's PCM or the computer's microphone), the WAV tap and
// the recognizer. The WAV gets every chunk captured while the key is held,
// whatever the recognizer's connection does; the recognizer gets each chunk
// on the main thread, in order, and sends what it can. Each session has its
// own path, so a chunk can only ever reach the session it was captured for.
class VelSessionAudioPath : public std::enable_shared_from_this<VelSessionAudioPath>
{
public:
    using Chunk = std::function<void(const QByteArray &pcm)>;
    // Installs (or, with an empty block, removes) the receiver of the mouse's PCM.
    using DevicePcmRegistrar = std::function<void(Chunk block)>;
    using AudioInputFactory = std::function<std::unique_ptr<AudioInput>()>;

    struct Source {
        // The mouse sends its own audio (device kind 2) through the registrar;
        // otherwise the microphone made by the factory is captured.
        bool device = false;
        DevicePcmRegistrar registrar;
        AudioInputFactory microphone;
    };

    // `tapToWav`: the chunks also go to the recording writer's open file.
    // `recognizer` is called on the main thread only.
    static std::shared_ptr<VelSessionAudioPath> create(Source source, bool tapToWav, Chunk recognizer);
    ~VelSessionAudioPath();

    // The source as the running app has it: the report manager's PCM for
    // device kind 2, else the microphone (what AudioInput::create makes).
    static Source defaultSource();

    void start();
    // The key was released. Synchronous: the source is detached (the
    // microphone's capture stopped, its last buffer included), every chunk
    // captured so far has reached the WAV and then the recognizer, and nothing
    // reaches either after this returns. Main thread. Logs the session's
    // summary line once.
    void stop();
    bool isRunning() const;

    quint64 chunks() const;
    quint64 bytes() const;
    // 16 kHz mono 16-bit.
    double seconds() const { return double(bytes()) / (AudioInput::kSampleRate * 2); }

    // Every chunk, from the source's thread (public for tests that play the
    // source's part).
    void deliver(const QByteArray &pcm);

private:
    VelSessionAudioPath(Source source, bool tapToWav, Chunk recognizer);
    void drain();

    Source m_source;
    const bool m_tapToWav;
    Chunk m_recognizer;
    std::shared_ptr<VelAudioQueueCapture> m_capture;

    mutable QMutex m_mutex; // the flags, the counts and the chunks waiting for the main thread
    bool m_running = false;
    bool m_stopped = false;
    quint64 m_chunks = 0;
    quint64 m_bytes = 0;
    std::deque<QByteArray> m_waiting;
};
