#pragma once

#include <QString>

#include <functional>
#include <memory>

// Whether this process may record from the computer's microphone, and which
// input it would record from.
class MicrophoneAccess
{
public:
    enum class Authorization { Authorized, NotDetermined, Restricted, Denied };

    virtual ~MicrophoneAccess() = default;

    virtual Authorization authorizationStatus() = 0;
    // Asks the user once; the answer may arrive on any thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    // The name of the default input; empty when there is none to record from.
    virtual QString defaultInputName() = 0;

    static std::unique_ptr<MicrophoneAccess> create();
    using Factory = std::function<std::unique_ptr<MicrophoneAccess>()>;
    static void setFactory(Factory factory);
};
