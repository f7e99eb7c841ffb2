#pragma once

#include "platform/HidPresenceWatcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Watches the system's HID devices for our receiver and tells whoever
// installed the receiver hooks (the application, which starts the voice
// session controller) to begin or end monitoring it. Serves one receiver at a
// time; lives until the process ends.
class VelUsbInfoManager
{
public:
    // What the shared instance calls when the receiver arrives or leaves.
    // Installed from above (this layer knows nothing of the voice session
    // controller); read at each call, so the order of start-up does not matter.
    struct ReceiverHooks {
        std::function<void(uint16_t vid, uint16_t pid)> arrived;
        std::function<void()> left;
    };
    static void installReceiverHooks(ReceiverHooks hooks);

    // Creates the watcher on first call, which starts watching at once.
    static VelUsbInfoManager &sharedVelUsbInfoManager();
    virtual ~VelUsbInfoManager();

    static bool isMyProduct(const HidDeviceInfo &device);

    void robotPenUSBConnectDevice(const HidDeviceInfo &device);
    void robotPenUSBRomveDevice(const HidDeviceInfo &device);

    // The receiver in use, if any.
    const std::optional<HidDeviceInfo> &deviceRef() const { return m_deviceRef; }

protected:
    struct Monitor {
        std::function<void(uint16_t vid, uint16_t pid)> begin;
        std::function<void()> end;
        // Another node of the receiver in use arrived (a receiver's nodes
        // come up one by one; the vendor interface may be among the later).
        std::function<void(uint16_t vid, uint16_t pid)> nodeArrived;
    };
    // Tests pass their own watcher and monitor; the shared instance uses the
    // platform's watcher and the installed receiver hooks.
    VelUsbInfoManager(std::unique_ptr<HidPresenceWatcher> watcher, Monitor monitor);

private:
    void deviceMatched(const HidDeviceInfo &device);

    std::unique_ptr<HidPresenceWatcher> m_managerRef;
    std::optional<HidDeviceInfo> m_deviceRef;
    Monitor m_monitor;
};
