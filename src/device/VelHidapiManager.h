#pragma once

#include "device/VelBatteryWatch.h"
#include "device/VelReceiverAccessRetry.h"
#include "platform/HidTransport.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The receiver's vendor interface: open, read the information report, poll
// the input reports every 10 ms (status, key events, SBC audio) and close.
// Everything runs on the main thread, except one reader thread per open
// device that can wait for reports: it blocks until the device sends one and
// hands it to the main thread, and the poll timer runs only while handed-over
// reports wait. So an attached mouse that sends nothing costs no wake-ups.
// Devices that cannot wait are polled every 10 ms.
class VelHidapiManager : public QObject
{
    Q_OBJECT
public:
    using KeyEventBlock = std::function<void(qint64 status, qint64 keyCode)>;
    using PcmBlock = std::function<void(const QByteArray &pcm, qint64 unused)>;
    using ReloadCompletion = std::function<void(bool success, const QString &message)>;
    // The level meter every decoded frame (or a failed one, as nullopt) goes to.
    using LevelMeter = std::function<int32_t(const std::optional<QByteArray> &pcm)>;

    static constexpr int kPollIntervalMs = 10;
    static constexpr int kInfoReportSize = 16;
    static constexpr int kPollReportSize = 32;
    // A poll takes every report already queued, up to this many, so a flood
    // cannot hold the main thread.
    static constexpr int kMaxReportsPerPoll = 32;
    // Reports the reader may hold for a stalled main thread (8 s of audio);
    // beyond that the oldest audio reports go (counted in the log); key and
    // status reports are always kept.
    static constexpr int kMaxHandedOverReports = 1024;

    static VelHidapiManager &sharedVelHidapiManager();
    ~VelHidapiManager() override;

    void hidRequestReadMouseInfoVid(uint16_t vid, uint16_t pid, KeyEventBlock callback);
    void hidRequestClose();
    // Another node of the receiver arrived. When the connection is not on
    // the vendor interface (its node was not there yet at the open), the open
    // runs again with the same key block and takes it now.
    void hidReceiverNodeArrived(uint16_t vid, uint16_t pid);
    // After the machine wakes up: the open receiver is enumerated and opened
    // again (its old handle may be stale); nothing when none was open.
    void hidRequestReopen();
    void getHidInfo();
    void timerRun();
    void rowdataPcmAudioCallBack(PcmBlock block);
    void hidRequestReloadCallback(ReloadCompletion completion);

    bool hidDeviceConnected() const { return m_hidDeviceConnected; }
    qint64 pressType() const { return m_pressType; }
    bool isPolling() const;
    // True while a refused open is tried again or the node is watched.
    bool isRetryingAccess() const { return m_accessRetry.isActive(); }
    // True while a reader thread waits on the open device.
    bool hasReader() const { return m_reader != nullptr; }
    // Audio frames handled by the poll since start, and how many of them decoded.
    quint64 audioFramesReceived() const { return m_audioFramesReceived; }
    quint64 audioFramesDecoded() const { return m_audioFramesDecoded; }

    // One report as the poll handles it (`data` holds the whole 32-byte poll
    // buffer, `length` the bytes read) and the information report as the
    // information read handles it. Public for replayed report tables.
    void handlePollReport(const uint8_t *data, int length);
    // True when the report was long enough to count as the information report.
    bool handleInformationReport(const uint8_t *data, int length);

    // The transport used from the next open on; the platform's by default.
    void setTransport(std::unique_ptr<HidTransport> transport);
    // Installed at start-up by the speech side (the recording writer's meter).
    void setLevelMeter(LevelMeter meter);

protected:
    VelHidapiManager();

private:
    struct Handover;

    HidTransport &transport();
    void deliverKey(uint8_t code);
    // The next report for the poll or the information read: from the reader
    // when one runs, else read from the device. As HidDevice::read().
    int nextReport(uint8_t *data, size_t length, QString *error);
    void startReader();
    void stopReader();
    void reportsHandedOver(const std::shared_ptr<Handover> &handover);
    bool reportsWaiting() const;

    std::unique_ptr<HidTransport> m_transport;
    // Shared with the reader thread, which may let it go after the close.
    std::shared_ptr<HidDevice> m_handle;
    std::shared_ptr<Handover> m_reader;
    // The information read waits for the next report handed over.
    bool m_informationPending = false;
    // The last open's ids and key block, for the open again when the vendor
    // node arrives; kept until the close.
    KeyEventBlock m_openBlock;
    quint64 m_openCount = 0;
    uint16_t m_openVid = 0;
    uint16_t m_openPid = 0;
    bool m_hidDeviceConnected = false;
    KeyEventBlock m_callbackBlock;
    PcmBlock m_pcmCallBack;
    LevelMeter m_levelMeter;
    QPointer<QTimer> m_timer;
    qint64 m_pressType = 0;
    quint64 m_audioFramesReceived = 0;
    quint64 m_audioFramesDecoded = 0;
    // Opens refused for lack of permission are tried again from here.
    VelReceiverAccessRetry m_accessRetry;
    VelBatteryWatch m_batteryWatch;
};
