#include "VelVoiceRecognizer.h"

#include "speech/VelAIUIWebApiAsrService.h"

#include <QPointer>

namespace {
// Its own recognizer object: the shared one serves the command-line tools.
class SessionAsr : public VelAIUIWebApiAsrService
{
};

class WebSocketRecognizer : public VelVoiceRecognizer
{
public:
    WebSocketRecognizer()
        : m_asr(new SessionAsr)
    {
    }
    ~WebSocketRecognizer() override
    {
        // The session may be dropped from inside the recognizer's own
        // callback; the object goes once that call has returned.
        if (m_asr)
            m_asr->deleteLater();
    }
    void begin(const QString &language, Callback callback) override
    {
        if (!m_asr)
            return;
        m_asr->setAudioFedBySession(true);
        m_asr->beginAsrWithRecognitionLanguage(language, QString(), std::move(callback));
    }
    void sendAudio(const QByteArray &pcm) override
    {
        if (m_asr)
            m_asr->pcmDataWorkWithPcm(pcm);
    }
    void end() override
    {
        if (m_asr)
            m_asr->endAsr();
    }

private:
    QPointer<VelAIUIWebApiAsrService> m_asr;
};
} // namespace

std::unique_ptr<VelVoiceRecognizer> VelVoiceRecognizer::create()
{
    return std::make_unique<WebSocketRecognizer>();
}
