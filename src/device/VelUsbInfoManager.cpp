/*
 * Connects a HidPresenceWatcher to receiver arrival and departure. The watcher's match callback
 * goes to deviceMatched: the first accepted product is remembered in m_deviceRef and begin is
 * called, while later nodes with the same ids are passed to nodeArrived. The removal callback
 * clears the remembered device, calls end, empties the stored serial number and posts a
 * notification. The shared instance's Monitor forwards to the installed hooks, reading them at
 * each call.
 */
#include "VelUsbInfoManager.h"

#include "device/VelDeviceIdentity.h"
#include "device/VelHidapiManager.h"
#include "settings/VelUserInfoData.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

namespace {
QString describe(const HidDeviceInfo &device)
{
    // Ids are shown as four-digit zero-padded hex; for example, vendorId 0xab appears as 00ab.
    return QStringLiteral("%1 (%2:%3) %4")
        .arg(device.productName)
        .arg(device.vendorId, 4, 16, QLatin1Char('0'))
        .arg(device.productId, 4, 16, QLatin1Char('0'))
        .arg(device.path);
}

VelUsbInfoManager::ReceiverHooks &receiverHooks()
{
    // Installing replaces both hooks at once; one left empty simply stops that event.
    static VelUsbInfoManager::ReceiverHooks hooks;
    return hooks;
}
} // namespace

void VelUsbInfoManager::installReceiverHooks(ReceiverHooks hooks)
{
    receiverHooks() = std::move(hooks);
}

VelUsbInfoManager &VelUsbInfoManager::sharedVelUsbInfoManager()
{
    // A local subclass so the shared instance can reach the protected constructor.
    struct Shared : VelUsbInfoManager {
        Shared()
            : VelUsbInfoManager(HidPresenceWatcher::create(),
                {[](uint16_t vid, uint16_t pid) {
                     // The hooks are read here, not captured, so installing them after the watcher
                     // started still takes effect.
                     if (receiverHooks().arrived)
                         receiverHooks().arrived(vid, pid);
                     else
                         velLog(QStringLiteral("接收器已接入，但没有安装接入处理"));
                 },
                    [] {
                        if (receiverHooks().left)
                            receiverHooks().left();
                    },
                    [](uint16_t vid, uint16_t pid) {
                        // nodeArrived always goes to the HID manager and never through the
                        // installed hooks.
                        VelHidapiManager::sharedVelHidapiManager().hidReceiverNodeArrived(vid, pid);
                    }})
        {
        }
    };
    static Shared instance;
    return instance;
}

VelUsbInfoManager::VelUsbInfoManager(std::unique_ptr<HidPresenceWatcher> watcher, Monitor monitor)
    : m_managerRef(std::move(watcher))
    , m_monitor(std::move(monitor))
{
    // The callbacks are registered before the log line. The manager is used whether or not start
    // succeeded; the log only records the outcome.
    const bool opened = m_managerRef->start([this](const HidDeviceInfo &d) { deviceMatched(d); },
                                            [this](const HidDeviceInfo &d) { robotPenUSBRomveDevice(d); });
    velLog(opened ? QStringLiteral("打开成功 IOHIDManagerOpen") : QStringLiteral("打开失败 IOHIDManagerOpen"));
}

VelUsbInfoManager::~VelUsbInfoManager() = default;

bool VelUsbInfoManager::isMyProduct(const HidDeviceInfo &device)
{
    // Only the first 255 characters of the product name are compared.
    return VelDeviceIdentity::acceptedProductNames().contains(device.productName.left(255));
}

void VelUsbInfoManager::deviceMatched(const HidDeviceInfo &device)
{
    // One receiver at a time. A later node of the one in use may be the
    // interface the report manager could not open yet.
    if (m_deviceRef) {
        // Forwarded only for an accepted product on a different path, with the same ids as the
        // device in use and both ids above 100. Any other node, including a second receiver, is
        // dropped.
        if (m_monitor.nodeArrived && isMyProduct(device) && device.path != m_deviceRef->path
            && device.vendorId == m_deviceRef->vendorId && device.productId == m_deviceRef->productId
            && device.vendorId > 100 && device.productId > 100)
            m_monitor.nodeArrived(device.vendorId, device.productId);
        return;
    }
    robotPenUSBConnectDevice(device);
}

void VelUsbInfoManager::robotPenUSBConnectDevice(const HidDeviceInfo &device)
{
    if (!isMyProduct(device))
        return;
    velLog(QStringLiteral("接入USB回调：%1").arg(describe(device)));
    // Remembered even when the ids below stop us: a later removal clears it.
    m_deviceRef = device;
    // Ids at or below 100 are remembered but do not start monitoring.
    if (device.vendorId <= 100 || device.productId <= 100)
        return;
    if (m_monitor.begin)
        m_monitor.begin(device.vendorId, device.productId);
}

void VelUsbInfoManager::robotPenUSBRomveDevice(const HidDeviceInfo &device)
{
    if (!isMyProduct(device)) {
        velLog(QStringLiteral("取出USB回调 非我司设备"));
        return;
    }
    velLog(QStringLiteral("取出USB回调：%1").arg(describe(device)));
    // A removal with an id at or below 100 is ignored.
    if (device.vendorId <= 100 || device.productId <= 100)
        return;
    // The removed node is not compared to the remembered one: any accepted product removed with
    // ids above 100 ends monitoring.
    if (!m_deviceRef)
        return;
    m_deviceRef.reset();
    if (m_monitor.end)
        m_monitor.end();
    // The serial number is emptied first, then the notification is posted so listeners read the
    // cleared value.
    VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setSn(QString());
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification));
}
