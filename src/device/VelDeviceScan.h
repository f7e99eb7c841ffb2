#pragma once

#include "platform/DesktopZoom.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// `travik-vazade --device-scan`: what the app would find on this machine,
// printed without a display. Each hidraw device (ids, interface usage page,
// whether it is our receiver, its node's permissions and whether this user
// can open it), the session type, key synthesis, the paste and zoom
// backends and the audio inputs, then one line that says what to do.
class VelDeviceScan
{
public:
    // Where the facts come from. The defaults read the running system; tests
    // point the folders at a fake tree and replace the probes.
    struct Sources {
        QString sysClassHidraw = QStringLiteral("/sys/class/hidraw");
        QString devDir = QStringLiteral("/dev");
        QStringList udevRuleDirs = {QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d"),
            QStringLiteral("/usr/local/lib/udev/rules.d"), QStringLiteral("/usr/lib/udev/rules.d"),
            QStringLiteral("/lib/udev/rules.d")};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // 0 when the node opens for reading and writing, else the errno.
        std::function<int(const QString &node)> openError;
        // Whether keystrokes can be synthesized on the display.
        std::function<bool()> keySynthesis;
        // The zoom backend the session would get: its kind and its name.
        struct Zoom {
            DesktopZoom::Kind kind = DesktopZoom::Kind::Lens;
            QString name;
        };
        std::function<std::optional<Zoom>()> zoomBackend;
        std::function<QStringList()> audioInputs;
        // The globals the Wayland compositor offers (empty without one).
        std::function<QStringList()> waylandGlobals;
    };

    // One hidraw device as the scan reads it from the device tree.
    struct Device {
        QString node; // e.g. /dev/hidraw3
        QString name;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        int interfaceNumber = -1;
        std::optional<uint16_t> usagePage;
        std::optional<uint16_t> usage;
        QString mode; // "crw-rw----", empty when the node is missing
        QString owner; // "root:plugdev"
        int openError = 0;
    };

    VelDeviceScan();
    explicit VelDeviceScan(Sources sources);
    // The default probes refer to this scan.
    VelDeviceScan(const VelDeviceScan &) = delete;
    VelDeviceScan &operator=(const VelDeviceScan &) = delete;

    QList<Device> devices() const;
    // The whole report, one entry per line; the last says what to do.
    QStringList report() const;

    // Prints the report of this machine; the exit status of --device-scan.
    static int run();

    // The first top-level usage page and usage of a report descriptor.
    static void parseTopLevelUsage(
        const QByteArray &descriptor, std::optional<uint16_t> *usagePage, std::optional<uint16_t> *usage);
    static bool isReceiver(const Device &device);
    static bool isVendorInterface(const Device &device);

    // The rule's own text and where a user installs it by hand.
    static QString udevRuleText();
    static QString udevRuleInstallCommand();

private:
    enum class Session { X11, XWayland, Wayland, None };
    Session session() const;
    bool udevRuleInstalled() const;
    QString nextStep(const QList<Device> &devices, Session session, bool keys, const QStringList &inputs,
        const class DesktopSession &desktop) const;

    Sources m_sources;
};
