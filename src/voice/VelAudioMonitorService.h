#pragma once

#include <cstdint>
#include <QtGlobal>

// The voice-session controller. It connects the receiver's key events to the
// dispatcher. The dispatcher runs the M key's presenter functions and the
// volume buttons; other codes are only logged so far.
class VelAudioMonitorService
{
public:
    static VelAudioMonitorService &sharedVelAudioMonitorService();
    virtual ~VelAudioMonitorService() = default;

    // The receiver arrived: open it with the entry gate as its key-event block.
    void beginIMouseMonitorVid(uint16_t vid, uint16_t pid);
    // The receiver left: end a held M key's tool, then close the connection.
    void endIMouseMonitor();

    // The dispatcher of key codes.
    void hidCallbackType(qint64 code);

    // M key long press begins (0x72) and ends (0x73).
    void MkeyStarAction();
    void MkeyStopAction();
    // Volume up (YES) or down (NO): resizes the running tool while the M key is held.
    void methodOfRespondingToVolumebuttonWithAdd(bool add);
    // YES when neither a recording nor a caption session was the last start.
    bool voiceFunctionProtectAction() const;

    bool hadPower() const { return m_hadPower; }
    bool MKeyIsON() const { return m_MKeyIsON; }
    qint64 pressType() const { return m_pressType; }
    double mKeyLongPressReleaseTime() const { return m_mKeyLongPressReleaseTime; }

    // Seconds since 1970.
    static double getNowTime();

protected:
    VelAudioMonitorService() = default;

private:
    void entryGate(qint64 status, qint64 code);

    // Microphone access: granted on this desktop (nothing asks for it).
    bool m_hadPower = true;
    bool m_MKeyIsON = false;
    qint64 m_pressType = 0;
    double m_mKeyLongPressReleaseTime = 0;
};
