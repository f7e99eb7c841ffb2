#include "QtMicrophoneAccess.h"

#include <QAudioDevice>
#include <QMediaDevices>

QString QtMicrophoneAccess::defaultInputName()
{
    // Without a sound server no input is listed and the default is null.
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    return input.isNull() ? QString() : input.description();
}
