#include "VelHidapiManager.h"

#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "device/SBCUtil.h"
#include "device/VelDeviceIdentity.h"
#include "device/VelMyUtils.h"
#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelTextHelpers.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Plain prints (no time stamp), as the transport's diagnostics always were.
void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString hex4(uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

bool isVendorInterface(const HidInterfaceInfo &info)
{
    const auto &pages = VelDeviceIdentity::kVendorUsagePages;
    return info.usage == 0 && std::find(std::begin(pages), std::end(pages), info.usagePage) != std::end(pages);
}

VelMouseInfoItem &mouseInfo()
{
    return VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
}

QString sensorName(int code)
{
    static const char *names[] = {nullptr, "PAW3205", "PAW3212", "FCT3065", "FCT3065-XY", "KA8", "KA8-G2"};
    return code >= 1 && code <= 6 ? QString::fromLatin1(names[code]) : QString();
}

} // namespace

// What the reader thread hands to the main thread. The reader keeps it (and
// the device) alive until it notices the stop, so a close never waits for it.
struct VelHidapiManager::Handover {
    struct Report {
        QByteArray bytes; // the whole poll buffer
        int length = 0;   // as the device's read returned it
        QString error;
    };
    std::mutex mutex;
    std::condition_variable stopped;
    std::deque<Report> reports;
    // Audio reports let go to keep the queue in bounds, not logged yet.
    quint64 droppedAudio = 0;
    bool stop = false;
    // Cleared under the lock at the stop, so nothing is posted to a manager
    // that is going away.
    VelHidapiManager *owner = nullptr;

    // The queue is full (the main thread stalls): the oldest audio report
    // goes. A key report is never let go (a lost release would leave a
    // session or a tool running with no key held), nor a status report; the
    // queue only outgrows its bound when it holds nothing but those.
    void makeRoom()
    {
        const auto audio = std::find_if(reports.begin(), reports.end(), [](const Report &r) {
            return r.length > 0 && !r.bytes.isEmpty() && uint8_t(r.bytes.at(0)) == 0x9C;
        });
        if (audio == reports.end())
            return;
        reports.erase(audio);
        ++droppedAudio;
    }
};

VelHidapiManager &VelHidapiManager::sharedVelHidapiManager()
{
    static VelHidapiManager instance;
    return instance;
}

VelHidapiManager::VelHidapiManager() = default;

VelHidapiManager::~VelHidapiManager()
{
    stopReader();
}

HidTransport &VelHidapiManager::transport()
{
    if (!m_transport)
        m_transport = HidTransport::create();
    return *m_transport;
}

void VelHidapiManager::setTransport(std::unique_ptr<HidTransport> transport)
{
    m_transport = std::move(transport);
}

void VelHidapiManager::setLevelMeter(LevelMeter meter)
{
    m_levelMeter = std::move(meter);
}

bool VelHidapiManager::isPolling() const
{
    return m_timer && m_timer->isActive();
}

void VelHidapiManager::rowdataPcmAudioCallBack(PcmBlock block)
{
    m_pcmCallBack = std::move(block);
}

void VelHidapiManager::hidRequestReadMouseInfoVid(uint16_t vid, uint16_t pid, KeyEventBlock callback)
{
    ++m_openCount;
    m_openBlock = callback;
    m_openVid = vid;
    m_openPid = pid;
    HidTransport &hid = transport();
    if (hid.init()) {
        const QList<HidInterfaceInfo> interfaces = hid.enumerate(vid, pid);
        for (const HidInterfaceInfo &d : interfaces) {
            print(QStringLiteral("Device Found\n  type: %1 %2\n  path: %3\n  serial_number: %4")
                      .arg(hex4(d.vendorId), hex4(d.productId), d.path, d.serialNumber));
            print(QStringLiteral("  Manufacturer: %1\n  Product:      %2\n  Release:      %3\n  Interface:    %4\n")
                      .arg(d.manufacturer, d.product, QString::number(d.releaseNumber, 16))
                      .arg(d.interfaceNumber));
        }

        const HidInterfaceInfo *chosen = nullptr;
        for (const HidInterfaceInfo &d : interfaces) {
            if (!isVendorInterface(d))
                continue;
            chosen = &d;
            print(QStringLiteral("---说明找到可以打开的设备了---"));
            m_hidDeviceConnected = true;
            VelMyUtils::getsTheConnectionModeOfTheCurrentDevice();
            mouseInfo().setVid(vid);
            mouseInfo().setPid(pid);
            if (const int kind = VelDeviceIdentity::deviceKindFor(vid, pid))
                mouseInfo().setDevieType(kind);
            break;
        }
        if (!chosen && !interfaces.isEmpty())
            chosen = &interfaces.last();

        QString attempted;
        if (chosen) {
            stopReader();
            attempted = chosen->path;
            m_handle = hid.openPath(chosen->path);
        }

        if (!m_handle) {
            // Enumeration gave nothing that opens: look the receiver's node
            // up in the device tree directly.
            const QStringList paths =
                hid.receiverNodePaths(VelDeviceIdentity::kVendorId, VelDeviceIdentity::kProductIdKind1);
            if (paths.isEmpty())
                print(QStringLiteral("Failed to get device path"));
            for (const QString &path : paths)
                print(QStringLiteral("Device Path: %1").arg(path));
            if (!paths.isEmpty()) {
                stopReader();
                attempted = paths.last();
                m_handle = hid.openPath(paths.last());
            }
        }

        if (m_handle) {
            m_accessRetry.cancel();
            m_handle->setNonblocking(true);
            getHidInfo();
            m_callbackBlock = std::move(callback);
            if (!m_timer) {
                m_timer = new QTimer(this);
                m_timer->setTimerType(Qt::PreciseTimer);
                m_timer->setInterval(kPollIntervalMs);
                connect(m_timer, &QTimer::timeout, this, &VelHidapiManager::timerRun);
            }
            hidRequestReloadCallback([](bool, const QString &) {});
            // The reader starts after the reload command: nothing else is
            // written to the device while it waits.
            if (m_handle->canWait())
                startReader();
            else
                m_timer->start();
            return;
        }
        print(QStringLiteral("hid_open_path：unable to open device"));
        // No permission yet: tried again until it opens or the receiver goes.
        if (hid.lastOpenDenied()) {
            m_accessRetry.denied(attempted, [this, vid, pid, callback] {
                hidRequestReadMouseInfoVid(vid, pid, callback);
                return m_handle != nullptr;
            });
        }
    }
    if (callback)
        callback(0, 0);
}

void VelHidapiManager::getHidInfo()
{
    // The retry below may outlive the connection: a closed device is not read.
    if (!m_handle)
        return;
    m_informationPending = false;
    uint8_t buf[kInfoReportSize] = {};
    QString error;
    const int res = nextReport(buf, sizeof buf, &error);
    if (res < 0) {
        print(QStringLiteral("Unable to get a feature report."));
        print(error);
        return;
    }
    if (handleInformationReport(buf, res)) {
        VelMyUtils::getsTheConnectionModeOfTheCurrentDevice();
        return;
    }
    // With a reader the next report handed over is tried, rather than a
    // timer that would wake every 10 ms until the mouse says something.
    if (m_reader)
        m_informationPending = true;
    else
        QTimer::singleShot(kPollIntervalMs, this, [this, open = m_openCount] {
            // A retry of an earlier open must not take this open's reports.
            if (open == m_openCount)
                getHidInfo();
        });
}

bool VelHidapiManager::handleInformationReport(const uint8_t *buf, int length)
{
    VelMouseInfoItem &info = mouseInfo();
    QString serial;
    for (int i = 0; i < length && i < kInfoReportSize; ++i) {
        const uint8_t value = buf[i];
        print(QStringLiteral("buf[%1]：%2\n").arg(i).arg(int(value), 2, 16, QLatin1Char('0')));
        switch (i) {
        case 1:
            info.setMousePowerOFF(value == 0);
            velLog(QStringLiteral("当前连接模式：2.4G，鼠标：%1").arg(value == 0 ? QStringLiteral("关机") : QStringLiteral("开机")));
            break;
        case 2:
            velLog(QStringLiteral("当前鼠标的随机码：%1").arg(int(value)));
            break;
        case 3:
            info.setPower(value);
            if (!info.mousePowerOFF())
                m_batteryWatch.batteryLevel(value);
            velLog(QStringLiteral("当前鼠标的电量剩余：%1%").arg(int(value)));
            break;
        case 4:
            info.setDpi(value);
            velLog(QStringLiteral("当前鼠标的dpi：%1").arg(int(value)));
            break;
        case 6: {
            // The device writes the switch as a decimal digit into a hex
            // byte: its hex text is read as a decimal number.
            const QString hexText = QStringLiteral("%1").arg(int(value), 2, 16, QLatin1Char('0'));
            const bool on = VelUserDefaults::integerValueOfText(hexText) != 0;
            info.setLed(on);
            velLog(QStringLiteral("当前鼠标的led开关：%1").arg(on ? QStringLiteral("开") : QStringLiteral("关")));
            break;
        }
        case 7: {
            const int sensor = value & 0x0F;
            const int model = value >> 4;
            const QString name = sensorName(sensor);
            if (!name.isEmpty())
                velLog(QStringLiteral("当前鼠标的光电ic %1：%2").arg(sensor).arg(name));
            else
                velLog(QStringLiteral("当前鼠标的光电ic：%1").arg(sensor));
            if (model <= 3)
                velLog(QStringLiteral("当前鼠标的设备型号：语音鼠标 %1 型").arg(QChar(u'A' + model)));
            else
                velLog(QStringLiteral("当前鼠标的设备型号：%1").arg(model));
            info.setType(sensor);
            break;
        }
        case 8:
            info.setSoftwareVersion(QString::number(value));
            velLog(QStringLiteral("当前鼠标的固件版本号：%1").arg(int(value)));
            break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            serial += QStringLiteral("%1").arg(int(value), 2, 16, QLatin1Char('0'));
            if (i == 15) {
                if (info.sn().isEmpty()) {
                    info.setSn(VelTextHelpers::changeMySN(serial));
                    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification));
                }
                i = length; // the walk ends with the serial number
            }
            break;
        default:
            break;
        }
    }
    return length > 7;
}

void VelHidapiManager::timerRun()
{
    // Each poll takes every report already queued (bounded): the mouse sends
    // 125 audio reports a second, more than one per 10 ms poll. A key block
    // may close the connection in the middle: the handle is checked each time.
    for (int n = 0; n < kMaxReportsPerPoll && m_handle; ++n) {
        if (m_informationPending) {
            if (!reportsWaiting())
                break;
            getHidInfo();
            continue;
        }
        uint8_t buf[kPollReportSize] = {};
        buf[0] = 0x0F;
        QString error;
        const int res = nextReport(buf, sizeof buf, &error);
        if (res < 0) {
            print(QStringLiteral("Unable to get a feature report."));
            print(error);
            break;
        }
        if (res == 0)
            break;
        handlePollReport(buf, res);
    }
    // With a reader the timer only finishes what one poll left behind.
    if (m_reader && m_timer) {
        if (reportsWaiting())
            m_timer->start();
        else
            m_timer->stop();
    }
}

int VelHidapiManager::nextReport(uint8_t *data, size_t length, QString *error)
{
    if (!m_reader) {
        const int res = m_handle->read(data, length);
        if (res < 0)
            *error = m_handle->errorText();
        return res;
    }
    Handover::Report report;
    quint64 dropped = 0;
    {
        std::lock_guard lock(m_reader->mutex);
        dropped = std::exchange(m_reader->droppedAudio, 0);
        if (m_reader->reports.empty())
            return 0;
        report = std::move(m_reader->reports.front());
        m_reader->reports.pop_front();
    }
    if (dropped > 0)
        velLog(QStringLiteral("报告队列已满：丢弃了 %1 个音频报告（按键报告全部保留）").arg(dropped));
    if (report.length < 0) {
        *error = report.error;
        return report.length;
    }
    const size_t n = std::min(length, size_t(report.bytes.size()));
    std::memcpy(data, report.bytes.constData(), n);
    return int(std::min(n, size_t(report.length)));
}

bool VelHidapiManager::reportsWaiting() const
{
    if (!m_reader)
        return false;
    std::lock_guard lock(m_reader->mutex);
    return !m_reader->reports.empty();
}

void VelHidapiManager::startReader()
{
    auto handover = std::make_shared<Handover>();
    handover->owner = this;
    m_reader = handover;
    std::thread([handover, device = m_handle] {
        for (;;) {
            uint8_t buf[kPollReportSize] = {};
            buf[0] = 0x0F;
            const int res = device->waitRead(buf, sizeof buf);
            std::unique_lock lock(handover->mutex);
            if (handover->stop)
                return;
            if (res == 0)
                continue; // the device's wait limit passed
            Handover::Report report;
            report.length = res;
            if (res < 0)
                report.error = device->errorText();
            else
                report.bytes = QByteArray(reinterpret_cast<const char *>(buf), sizeof buf);
            const bool wasEmpty = handover->reports.empty();
            if (int(handover->reports.size()) >= kMaxHandedOverReports)
                handover->makeRoom();
            handover->reports.push_back(std::move(report));
            // One hop to the main thread per batch: it takes all that waits.
            if (wasEmpty)
                QMetaObject::invokeMethod(
                    handover->owner, [owner = handover->owner, handover] { owner->reportsHandedOver(handover); },
                    Qt::QueuedConnection);
            // A failing device fails at once every time: pace the retries
            // like the poll, until the close.
            if (res < 0 && handover->stopped.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs),
                                                      [&] { return handover->stop; }))
                return;
        }
    }).detach();
}

void VelHidapiManager::stopReader()
{
    if (!m_reader)
        return;
    {
        std::lock_guard lock(m_reader->mutex);
        m_reader->stop = true;
        m_reader->owner = nullptr;
    }
    m_reader->stopped.notify_all();
    if (m_handle)
        m_handle->cancelWait();
    m_reader.reset();
}

void VelHidapiManager::reportsHandedOver(const std::shared_ptr<Handover> &handover)
{
    // A hop posted before a close (or for an earlier open) finds nothing to do.
    if (handover != m_reader)
        return;
    timerRun();
}

void VelHidapiManager::handlePollReport(const uint8_t *buf, int length)
{
    if (buf[0] == 0x9C) {
        ++m_audioFramesReceived;
        const std::optional<QByteArray> pcm =
            SBCUtil::shareInstance().sbc2PCM(QByteArray(reinterpret_cast<const char *>(buf), kPollReportSize));
        if (pcm && !pcm->isEmpty())
            ++m_audioFramesDecoded;
        if (m_levelMeter)
            m_levelMeter(pcm);
        if (m_pcmCallBack && pcm && !pcm->isEmpty()) {
            const PcmBlock block = m_pcmCallBack;
            block(*pcm, 0);
        }
        return;
    }
    if (length < 1)
        return;
    VelMouseInfoItem &info = mouseInfo();
    if (length > 1)
        info.setMousePowerOFF(buf[1] == 0);
    if (length > 3) {
        const bool changed = info.power() != double(buf[3]);
        info.setPower(buf[3]);
        // The home window's battery icon follows the level.
        if (changed)
            VelNotificationCenter::defaultCenter().post(
                QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification));
        // A mouse that is off reports no real level.
        if (length > 1 && buf[1] != 0)
            m_batteryWatch.batteryLevel(buf[3]);
    }
    if (length > 5 && buf[5] != 0)
        deliverKey(buf[5]);
}

void VelHidapiManager::deliverKey(uint8_t code)
{
    print(QStringLiteral("-----按键事件枚举值:%1,byte值：%2\n").arg(int(code)).arg(int(code), 2, 16, QLatin1Char('0')));
    m_pressType = code;
    if (!m_callbackBlock)
        return;
    // The block may close the connection (and so clear itself): call a copy.
    const KeyEventBlock block = m_callbackBlock;
    block(1, code);
}

void VelHidapiManager::hidRequestReloadCallback(ReloadCompletion completion)
{
    if (!m_handle) {
        print(QStringLiteral("hidRequestReloadCallback：unable to open device "));
        if (completion)
            completion(false, QString());
        return;
    }
    uint8_t buf[16] = {0x0F, 0x04, 0xA0, 0x00, 0x00};
    if (m_handle->write(buf, sizeof buf) < 0) {
        print(QStringLiteral("Unable to write()"));
        print(QStringLiteral("Error: %1\n").arg(m_handle->errorText()));
        if (completion)
            completion(false, QString());
        return;
    }
    print(QStringLiteral("write success"));
    if (completion)
        completion(true, QString());
}

void VelHidapiManager::hidRequestClose()
{
    m_accessRetry.cancel();
    m_callbackBlock = nullptr;
    m_openBlock = nullptr;
    m_informationPending = false;
    // The close may come from a key block inside the timer's own tick: the
    // timer goes once that tick is over.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    stopReader();
    m_handle.reset();
    transport().exit();
    m_hidDeviceConnected = false;
}

void VelHidapiManager::hidReceiverNodeArrived(uint16_t vid, uint16_t pid)
{
    if (m_hidDeviceConnected || !m_openBlock || vid != m_openVid || pid != m_openPid)
        return;
    HidTransport &hid = transport();
    if (!hid.init())
        return;
    const QList<HidInterfaceInfo> interfaces = hid.enumerate(vid, pid);
    if (std::none_of(interfaces.begin(), interfaces.end(), isVendorInterface))
        return;
    print(QStringLiteral("---接收器的厂商接口已就绪，重新打开---"));
    const KeyEventBlock block = m_openBlock;
    hidRequestClose();
    hidRequestReadMouseInfoVid(vid, pid, block);
}

void VelHidapiManager::hidRequestReopen()
{
    if (!m_openBlock)
        return;
    print(QStringLiteral("---系统唤醒，重新打开接收器---"));
    const KeyEventBlock block = m_openBlock;
    const uint16_t vid = m_openVid;
    const uint16_t pid = m_openPid;
    hidRequestClose();
    hidRequestReadMouseInfoVid(vid, pid, block);
}
