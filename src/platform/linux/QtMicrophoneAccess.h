#pragma once

#include "platform/AudioModule.h"
#include "platform/MicrophoneAccess.h"

// The desktop grants every process its sound server's inputs: access is
// authorized, and the input is the sound server's default source.
class QtMicrophoneAccess : public MicrophoneAccess
{
public:
    Authorization authorizationStatus() override { return Authorization::Authorized; }
    void requestAccess(std::function<void(bool granted)> answer) override
    {
        if (answer)
            answer(true);
    }
    QString defaultInputName() override { return AudioModule::defaultInputName(); }
};
