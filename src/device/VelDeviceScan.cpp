/*
 * Diagnoses whether the receiver, the desktop session and the audio inputs are ready for the app,
 * as lines of text. devices() walks the sysfs hidraw entries, reads each one's uevent and report
 * descriptor, and stats and test-opens its node under the device folder. session() reads the
 * environment to tell X11, XWayland, native Wayland or no display apart. report() gathers all this
 * into lines and ends with the single piece of advice nextStep picks. Every outside probe is a
 * function in Sources, and the constructor supplies a real one for each left empty, so tests can
 * replace any of them.
 */
#include "VelDeviceScan.h"

#include "device/VelDeviceIdentity.h"
#include "platform/AudioModule.h"
#include "platform/DesktopSession.h"
#include "platform/DesktopZoom.h"
#include "platform/KeyEventPoster.h"
#include "platform/PresenterBackends.h"
#include "util/VelLog.h"

#include "VelBuildConstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Four lowercase hex digits, zero-padded: 0xABC8 gives "abc8", 0x0003 gives "0003".
QString hex4(uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Opens the node read-write as the app would and closes it at once; the result is the errno of a
// failed open, or 0. O_NONBLOCK keeps the test from waiting on the device.
int openErrorOf(const QString &node)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// Renders the mode as ls -l does for the cases that matter here, e.g. a character device with mode
// 0660 gives "crw-rw----"; any other file type shows '-'.
QString modeText(mode_t mode)
{
    QString text = S_ISCHR(mode) ? QStringLiteral("c")
        : S_ISDIR(mode)          ? QStringLiteral("d")
                                 : QStringLiteral("-");
    const mode_t bits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & bits[i]) ? QLatin1Char(letters[i]) : QLatin1Char('-');
    return text;
}

// Falls back to the numeric id when the user or group has no entry, e.g. "1000:input" or
// "1000:998".
QString ownerText(uid_t uid, gid_t gid)
{
    const struct passwd *user = ::getpwuid(uid);
    const struct group *group = ::getgrgid(gid);
    return QStringLiteral("%1:%2").arg(user ? QString::fromLocal8Bit(user->pw_name) : QString::number(uid),
        group ? QString::fromLocal8Bit(group->gr_name) : QString::number(gid));
}

// HID_ID=0003:0000ABC8:0000CA01, HID_NAME=…, HID_PHYS=usb-0000:00:14.0-1/input2
void readUevent(const QString &path, VelDeviceScan::Device *device)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("HID_ID")) {
            const QStringList parts = value.split(QLatin1Char(':'));
            // HID_ID is bus:vendor:product in hex; the example above gives vendor 0xABC8 and
            // product 0xCA01, the bus is ignored and anything above 16 bits is dropped.
            if (parts.size() == 3) {
                device->vendorId = uint16_t(parts[1].toUInt(nullptr, 16));
                device->productId = uint16_t(parts[2].toUInt(nullptr, 16));
            }
        } else if (key == QLatin1String("HID_NAME")) {
            device->name = value;
        } else if (key == QLatin1String("HID_PHYS")) {
            // "/input" is six characters long, so the example gives interface 2; a suffix that is
            // not a number leaves interfaceNumber unchanged.
            const int at = value.lastIndexOf(QLatin1String("/input"));
            bool ok = false;
            const int number = at >= 0 ? value.mid(at + 6).toInt(&ok) : -1;
            if (ok)
                device->interfaceNumber = number;
        }
    }
}

QString openText(int error)
{
    if (error == 0)
        return QStringLiteral("can open");
    QString text = QStringLiteral("cannot open: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    if (error == EACCES || error == EPERM)
        text += QStringLiteral(" (no udev rule for this user)");
    return text;
}

} // namespace

VelDeviceScan::VelDeviceScan()
    : VelDeviceScan(Sources {})
{
}

VelDeviceScan::VelDeviceScan(Sources sources)
    : m_sources(std::move(sources))
{
    // Probes already given are kept; each one left empty is filled in below.
    if (!m_sources.openError)
        m_sources.openError = openErrorOf;
    if (!m_sources.keySynthesis) {
        // Reports no key synthesis without a display; otherwise true only when a poster can be
        // created and says it is trusted.
        m_sources.keySynthesis = [this] {
            // Without a display the poster would only log why it cannot run.
            if (session() == Session::None)
                return false;
            std::unique_ptr<KeyEventPoster> poster = KeyEventPoster::create();
            return poster && poster->isTrusted();
        };
    }
    if (!m_sources.waylandGlobals) {
        m_sources.waylandGlobals = [] { return DesktopSession::waylandGlobals(); };
    }
    if (!m_sources.zoomBackend) {
        // No zoom backend gives nullopt, which the report prints as "Zoom: none".
        m_sources.zoomBackend = []() -> std::optional<Sources::Zoom> {
            std::unique_ptr<DesktopZoom> zoom = DesktopZoom::create();
            if (!zoom)
                return std::nullopt;
            return Sources::Zoom {zoom->kind(), zoom->name()};
        };
    }
    if (!m_sources.audioInputs) {
        m_sources.audioInputs = [] { return AudioModule::inputNames(); };
    }
}

// Only empty outputs are filled, so the first Usage Page and the first Usage before the first
// Collection win; the caller must pass both empty to get this descriptor's values.
void VelDeviceScan::parseTopLevelUsage(
    const QByteArray &descriptor, std::optional<uint16_t> *usagePage, std::optional<uint16_t> *usage)
{
    // Short items: a prefix byte (tag, type, size 0/1/2/4) then its data. The
    // first collection ends the top level's own items.
    for (int i = 0; i < descriptor.size();) {
        const uint8_t prefix = uint8_t(descriptor[i]);
        // A long item is the 0xFE prefix, its data size, a tag byte and the data, so it spans 3 +
        // size bytes; a lone prefix at the end stops the parse.
        if (prefix == 0xFE) { // long item: size byte, tag byte, data
            if (i + 1 >= descriptor.size())
                return;
            i += 3 + uint8_t(descriptor[i + 1]);
            continue;
        }
        // The low two bits code the data size: 0, 1, 2 or (for 3) 4 bytes.
        const int size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        // A truncated item ends the parse, keeping what was found before it.
        if (i + 1 + size > descriptor.size())
            return;
        uint32_t value = 0;
        // Item data is little-endian: the bytes 00 FF give 0xFF00.
        for (int b = 0; b < size; ++b)
            value |= uint32_t(uint8_t(descriptor[i + 1 + b])) << (8 * b);
        // Masking off the size bits leaves tag and type. Example: 06 00 FF 09 01 A1 01 sets usage
        // page 0xFF00 (0x06 & 0xFC is 0x04), then usage 1, then stops at the Collection 0xA1.
        switch (prefix & 0xFC) {
        case 0x04: // Usage Page
            if (!*usagePage)
                *usagePage = uint16_t(value);
            break;
        case 0x08: // Usage (a 4-byte usage carries its own page)
            if (!*usage) {
                *usage = uint16_t(value);
                // A 4-byte usage such as 0x000D0004 gives usage 0x0004 and, when no page was seen
                // yet, page 0x000D.
                if (size == 4 && !*usagePage)
                    *usagePage = uint16_t(value >> 16);
            }
            break;
        case 0xA0: // Collection
            return;
        default:
            break;
        }
        i += 1 + size;
    }
}

bool VelDeviceScan::isReceiver(const Device &device)
{
    // A device is the receiver when the identity table knows its vendor and product; any interface
    // of it counts.
    return VelDeviceIdentity::deviceKindFor(device.vendorId, device.productId) != 0;
}

bool VelDeviceScan::isVendorInterface(const Device &device)
{
    const auto &pages = VelDeviceIdentity::kVendorUsagePages;
    // A missing usage counts as 0, so a descriptor with a listed vendor page but no Usage item
    // still qualifies; a missing page never does.
    return isReceiver(device) && device.usagePage && device.usage.value_or(0) == 0
        && std::find(std::begin(pages), std::end(pages), *device.usagePage) != std::end(pages);
}

QList<VelDeviceScan::Device> VelDeviceScan::devices() const
{
    QList<Device> found;
    QDir dir(m_sources.sysClassHidraw);
    QStringList names
        = dir.entryList({QStringLiteral("hidraw*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // hidraw2 before hidraw10.
    std::sort(names.begin(), names.end(),
        [](const QString &a, const QString &b) { return a.mid(6).toInt() < b.mid(6).toInt(); });
    for (const QString &name : names) {
        Device device;
        // The node is the same name under devDir, while the attributes come from the sysfs entry's
        // device folder.
        device.node = QDir(m_sources.devDir).filePath(name);
        const QString hid = dir.filePath(name + QStringLiteral("/device"));
        readUevent(hid + QStringLiteral("/uevent"), &device);
        QFile descriptor(hid + QStringLiteral("/report_descriptor"));
        if (descriptor.open(QIODevice::ReadOnly))
            parseTopLevelUsage(descriptor.readAll(), &device.usagePage, &device.usage);
        struct stat info {
        };
        // A node that cannot be stat-ed keeps mode and owner empty and reports ENOENT; the open
        // probe runs only on a node that exists.
        if (::stat(QFile::encodeName(device.node).constData(), &info) == 0) {
            device.mode = modeText(info.st_mode);
            device.owner = ownerText(info.st_uid, info.st_gid);
            device.openError = m_sources.openError(device.node);
        } else {
            device.openError = ENOENT;
        }
        found << device;
    }
    return found;
}

VelDeviceScan::Session VelDeviceScan::session() const
{
    const QProcessEnvironment &env = m_sources.environment;
    const bool hasX = !env.value(QStringLiteral("DISPLAY")).isEmpty();
    if (!DesktopSession::isWaylandSession(env))
        return hasX ? Session::X11 : Session::None;
    // Qt picks its Wayland platform on a Wayland session when the plugin is
    // installed, unless told otherwise.
    const QString platform = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    // Example: a Wayland session with QT_QPA_PLATFORM=xcb and DISPLAY=:0 gives XWayland; with the
    // variable unset, native depends only on whether the Wayland platform plugin file exists.
    bool native = platform.startsWith(QLatin1String("wayland"));
    if (platform.isEmpty())
        native = QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
            + QStringLiteral("/platforms/libqwayland-generic.so"));
    if (native)
        return Session::Wayland;
    return hasX ? Session::XWayland : Session::None;
}

bool VelDeviceScan::udevRuleInstalled() const
{
    // The first folder holding the rule file decides; an empty folder list gives false.
    for (const QString &folder : m_sources.udevRuleDirs) {
        if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("70-travik-vazade.rules"))))
            return true;
    }
    return false;
}

QString VelDeviceScan::udevRuleText()
{
    // Matches every hidraw node with the vendor's id, whatever the product, and tags it uaccess so
    // the user at the local seat can open it.
    return QStringLiteral("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%1\", TAG+=\"uaccess\"")
        .arg(hex4(VelDeviceIdentity::kVendorId));
}

QString VelDeviceScan::udevRuleInstallCommand()
{
    // The rule text holds only double quotes, so single quotes pass it to echo unchanged;
    // reloading and triggering hidraw applies it to receivers already plugged in.
    return QStringLiteral(
        "echo '%1' | sudo tee /etc/udev/rules.d/70-travik-vazade.rules >/dev/null"
        " && sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw")
        .arg(udevRuleText());
}

QString VelDeviceScan::nextStep(const QList<Device> &devices, Session session, bool keys,
    const QStringList &inputs, const DesktopSession &desktop) const
{
    // The checks below run in order and the first match is the advice, so a permission problem
    // hides every session or audio hint.
    QList<Device> receiver;
    for (const Device &device : devices) {
        if (isReceiver(device))
            receiver << device;
    }
    // The vendor interface is the one the app reads; without it, any node of
    // the receiver tells whether permissions are the trouble.
    const auto vendor = std::find_if(receiver.begin(), receiver.end(), isVendorInterface);
    // Preference: the vendor interface, else the receiver's first node in scan order, else none.
    const Device *key = vendor != receiver.end() ? &*vendor
        : receiver.isEmpty()                     ? nullptr
                                                 : &receiver.first();
    if (key && (key->openError == EACCES || key->openError == EPERM)) {
        // A permission refusal with the rule file present means the rule is not in effect yet, so
        // only the reload is suggested, not the install.
        if (udevRuleInstalled())
            return QStringLiteral(
                "Next: the udev rule is installed but not applied to this session (it serves the user "
                "at the machine's own screen): sudo udevadm control --reload-rules && sudo udevadm "
                "trigger --subsystem-match=hidraw, or plug the receiver in again.");
        return QStringLiteral("Next: let this user open the receiver by installing the udev rule: %1")
            .arg(udevRuleInstallCommand());
    }
    // Any other open error, ENOENT for a node that vanished included, points to plugging in again.
    if (key && key->openError != 0)
        return QStringLiteral(
            "Next: the receiver's node %1 cannot be opened (%2): plug the receiver in again.")
            .arg(key->node, QString::fromLocal8Bit(std::strerror(key->openError)));
    if (!key)
        return QStringLiteral("Next: no receiver found: plug the receiver in and scan again "
                              "(or try the app without one: travik-vazade --simulate-receiver).");
    if (session == Session::None)
        return QStringLiteral("Next: no display: start travik-vazade from a desktop session.");
    // On Wayland the keys flag is not consulted; a paste mode other than the cases below falls
    // through to the audio check.
    if (desktop.kind == DesktopSession::Kind::Wayland) {
        if (desktop.paste() == DesktopSession::Paste::XWaylandPortal)
            return QStringLiteral(
                "Next: nothing to set up. At the first paste GNOME asks whether Travik Vazade may "
                "control the keyboard (\"Remote desktop\": switch on \"Allow remote interaction\", then "
                "Share); it asks again at each start where the desktop's portal cannot keep the answer "
                "(Debian 12). Refused, recognized text is left on the clipboard for Ctrl+V.");
        // The GNOME native-client case comes before the general ClipboardOnly one, which would
        // otherwise answer it.
        if (desktop.isGnome() && !desktop.appOnXWayland
            && desktop.paste() == DesktopSession::Paste::ClipboardOnly)
            return QStringLiteral(
                "Next: start travik-vazade without QT_QPA_PLATFORM=wayland: on GNOME it pastes through "
                "XWayland and the desktop portal; as a native client the text is left on the clipboard for "
                "Ctrl+V.");
        if (desktop.paste() == DesktopSession::Paste::ClipboardOnly
            && desktop.compositor == QLatin1String("KWin") && desktop.hasDataControl())
            return QStringLiteral(
                "Next: KWin types the paste key only for the app as installed: start the installed "
                "travik-vazade (from the application menu or its absolute path, so that KWin finds its "
                "desktop entry); until then recognized text is left on the clipboard.");
        if (desktop.paste() == DesktopSession::Paste::ClipboardOnly)
            return QStringLiteral(
                "Next: this compositor (%1) lets no app type the paste key into other windows: recognized "
                "text is left on the clipboard, press Ctrl+V (Ctrl+Shift+V in a terminal) to paste it.")
                .arg(desktop.compositor.isEmpty() ? QStringLiteral("unknown") : desktop.compositor);
    } else if (!keys) {
        return QStringLiteral(
            "Next: this X server lacks the XTEST extension that paste and zoom type their keys through: "
            "turn it on in the X server's settings (Xorg and Xvfb have it unless it was switched off).");
    }
    // Kind 2 marks a receiver whose mouse has its own microphone, so for it an empty input list is
    // no problem.
    const bool ownMicrophone = std::any_of(receiver.begin(), receiver.end(),
        [](const Device &d) { return VelDeviceIdentity::deviceKindFor(d.vendorId, d.productId) == 2; });
    if (inputs.isEmpty() && !ownMicrophone)
        return QStringLiteral(
            "Next: no audio input found: connect a microphone (this receiver's mouse has none of its own).");
    return QStringLiteral("Next: nothing to do, everything the app needs is in place.");
}

QStringList VelDeviceScan::report() const
{
    QStringList lines;
    lines << QStringLiteral("%1 %2 (%3): device scan")
                 .arg(QString::fromUtf8(VelBuild::kProductName), QString::fromLatin1(VelBuild::kShortVersion),
                     QString::fromLatin1(VelBuild::kBuildNumber));

    // The scan runs once here, and the same list feeds both the device lines and nextStep.
    const QList<Device> found = devices();
    lines << QStringLiteral("HID devices (%1):").arg(m_sources.sysClassHidraw);
    if (found.isEmpty())
        lines << QStringLiteral("  none");
    for (const Device &d : found) {
        QString what = QStringLiteral("not ours");
        // The vendor test comes first because every vendor interface also passes isReceiver.
        if (isVendorInterface(d))
            what = QStringLiteral("our receiver, vendor interface");
        else if (isReceiver(d))
            what = QStringLiteral("our receiver, other interface");
        const QString page = d.usagePage ? QStringLiteral("0x") + hex4(*d.usagePage) : QStringLiteral("?");
        const QString interface = d.interfaceNumber >= 0 ? QString::number(d.interfaceNumber)
                                                         : QStringLiteral("?");
        const QString node
            = d.mode.isEmpty() ? QStringLiteral("no device node") : d.mode + QLatin1Char(' ') + d.owner;
        lines << QStringLiteral("  %1  %2:%3  interface %4  usage page %5  \"%6\"  %7  %8  %9")
                     .arg(d.node, hex4(d.vendorId), hex4(d.productId), interface, page, d.name, what, node,
                         d.mode.isEmpty() ? QStringLiteral("cannot open") : openText(d.openError));
    }

    const Session kind = session();
    const QProcessEnvironment &env = m_sources.environment;
    // Wayland globals are probed only when a Wayland compositor is there to ask; otherwise the
    // list is empty.
    const QStringList globals = (kind == Session::Wayland || kind == Session::XWayland)
        ? m_sources.waylandGlobals()
        : QStringList {};
    const DesktopSession desktop = DesktopSession::detect(env, globals, kind == Session::Wayland);
    // With no compositor name, an empty globals list reads as "not reachable" and a non-empty one
    // as "unknown".
    const QString compositor = desktop.compositor.isEmpty()
        ? (globals.isEmpty() ? QStringLiteral("not reachable") : QStringLiteral("unknown"))
        : desktop.compositor;
    switch (kind) {
    case Session::X11:
        lines << QStringLiteral("Session: X11 (DISPLAY=%1)").arg(env.value(QStringLiteral("DISPLAY")));
        break;
    case Session::XWayland:
        lines << QStringLiteral("Session: Wayland, compositor %1; the app runs through XWayland (DISPLAY=%2)")
                     .arg(compositor, env.value(QStringLiteral("DISPLAY")));
        break;
    case Session::Wayland:
        lines << QStringLiteral("Session: Wayland, compositor %1; the app runs as a native Wayland client")
                     .arg(compositor);
        break;
    case Session::None:
        lines << QStringLiteral("Session: no display");
        break;
    }

    // XTest reaches no native window of a Wayland session: there only the
    // compositor's own protocols count.
    const bool wayland = desktop.kind == DesktopSession::Kind::Wayland;
    // On Wayland, keys come from the compositor's virtual keyboard or fake input; elsewhere from
    // the keySynthesis probe, which answers false with no display.
    const bool keys
        = wayland ? desktop.hasVirtualKeyboard() || desktop.hasFakeInput() : m_sources.keySynthesis();
    if (wayland)
        lines << desktop.keySynthesisText();
    else
        lines << (keys ? QStringLiteral("Key synthesis: XTest available")
                       : QStringLiteral("Key synthesis: unavailable"));
    // Without key synthesis outside Wayland, paste falls back to leaving the text on the
    // clipboard.
    if (wayland)
        lines << desktop.pasteText();
    else if (!keys)
        lines << QStringLiteral("Paste: the text is left on the clipboard (press Ctrl+V yourself)");
    else if (kind == Session::XWayland)
        lines << QStringLiteral("Paste: clipboard, then Ctrl+V (in terminals Ctrl+Shift+V, or Shift+Insert "
                                "in xterm and urxvt) through XTest, "
                                "into X11 windows only");
    else
        lines << QStringLiteral("Paste: clipboard, then Ctrl+V (in terminals Ctrl+Shift+V, or Shift+Insert "
                                "in xterm and urxvt) through XTest");
    // With no display, neither the HUD nor the presenter lines appear and the zoom probe is not
    // run.
    if (kind != Session::None) {
        lines << desktop.hudText();
        // What each presenter tool will use here, or that it is refused.
        lines << PresenterBackends::spotlightText(desktop) << PresenterBackends::laserDotText(desktop);
        if (const std::optional<Sources::Zoom> zoom = m_sources.zoomBackend())
            lines << PresenterBackends::zoomText(desktop, zoom->kind, zoom->name);
        else
            lines << QStringLiteral("Zoom: none");
    } else {
        lines << QStringLiteral("Zoom: none (no display)");
    }

    const QStringList inputs = m_sources.audioInputs();
    lines << QStringLiteral("Audio inputs: %1")
                 .arg(inputs.isEmpty() ? QStringLiteral("none") : inputs.join(QStringLiteral(", ")));

    // The advice uses the very values printed above, so it cannot contradict them.
    lines << nextStep(found, kind, keys, inputs, desktop);
    return lines;
}

// Prints the report of a scan with real probes to standard output and always returns 0, whatever
// the scan found.
int VelDeviceScan::run()
{
    // The report owns standard output; what the probes log goes beside it.
    VelLog::setUseStandardError(true);
    for (const QString &line : VelDeviceScan().report()) {
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return 0;
}
