// The audio module's entry points: everything that needs the sound server.
#include "platform/AudioModule.h"
#include "platform/linux/QtAudioInput.h"

#include <QAudioDevice>
#include <QMediaDevices>

#define VEL_AUDIO_EXPORT extern "C" __attribute__((visibility("default")))

VEL_AUDIO_EXPORT AudioInput *velCreateAudioInput(VelAudioLogFunction log)
{
    return new QtAudioInput(log);
}

VEL_AUDIO_EXPORT QStringList velAudioInputNames()
{
    QStringList names;
    for (const QAudioDevice &input : QMediaDevices::audioInputs())
        names << input.description();
    return names;
}

VEL_AUDIO_EXPORT QString velDefaultAudioInputName()
{
    // Without a sound server no input is listed and the default is null.
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    return input.isNull() ? QString() : input.description();
}
