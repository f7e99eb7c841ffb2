#pragma once

#include "platform/AudioInput.h"

#include <QString>
#include <QStringList>

#include <memory>

// The sound server's inputs live in a module of their own, loaded on first
// use, so that an app that never opens the microphone does not carry the
// audio libraries. Every function here loads it if needed; when it cannot be
// loaded the reason is logged once and the microphone behaves as absent.
namespace AudioModule {

// The default microphone as an AudioInput (one whose start() fails when the
// module is missing).
std::unique_ptr<AudioInput> createInput();
// The default input's name; empty when there is none.
QString defaultInputName();
// The names of every audio input the sound server lists.
QStringList inputNames();

} // namespace AudioModule

// What the module exports, resolved by name.
extern "C" {
using VelAudioLogFunction = void (*)(const QString &message);
using VelCreateAudioInputFunction = AudioInput *(*)(VelAudioLogFunction log);
using VelAudioInputNamesFunction = QStringList (*)();
using VelDefaultAudioInputNameFunction = QString (*)();
}
