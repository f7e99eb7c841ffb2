/*
 * Tests the device scan, which prints the HID devices, the session and exactly one next step. It
 * runs against a fake device tree in a temporary folder: a sysfs-like class folder holding uevent
 * and report_descriptor files, device node files, and a udev rule folder. Sources points the scan
 * at that tree and replaces the open call, the key-synthesis probe, the audio inputs, the Wayland
 * globals and the zoom backend with lambdas, so each data row decides what the scan sees.
 * topLevelUsage checks the descriptor parser alone; report and waylandBackends look for expected
 * lines in report() output; the last test runs the built binary with --device-scan and no display.
 */
#include "device/VelDeviceScan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

// One hidraw device of the fake tree.
struct FakeNode {
    // This names both the class subfolder and the file under dev, and sourcesFor matches open
    // paths by this name at their end.
    QString name; // hidrawN
    // Written as HID_ID in the uevent file. The report rows expect the vendor and product ids back
    // as lowercase four-digit hex: 0000046D and 0000C077 come out as 046d:c077.
    QString hidId; // "0003:0000ABC8:0000CA01"
    QString hidName;
    // Becomes the inputN suffix of HID_PHYS, which the device line prints as interface N.
    int interfaceNumber;
    // Written raw to report_descriptor; the usage page on the device line comes from these bytes.
    QByteArray descriptor;
    // False leaves the class folder in place but writes no file under dev.
    bool hasNode;
    // The errno that the replaced open call returns for this node: 0 lets it open, and EACCES
    // gives the permission-denied rows.
    int openError;
};
// Lets a QList<FakeNode> be used as a QTest data column.
Q_DECLARE_METATYPE(QList<FakeNode>)

// The scan against a fake device tree: a sysfs hidraw class folder, device
// nodes and udev rule folders in a temporary folder, and probes in place of
// the display, the audio inputs and the open call.
// What sway 1.7 offers (the part the app looks at).
static QStringList wlrootsGlobals()
{
    // The report rows feed this list to the waylandGlobals probe, and so does the sway row. The
    // sway row's expected lines name the virtual-keyboard, data-control, foreign-toplevel and
    // layer-shell paths these globals offer.
    return {QStringLiteral("wl_compositor"), QStringLiteral("wl_shm"), QStringLiteral("wl_seat"),
        QStringLiteral("zwlr_layer_shell_v1"), QStringLiteral("zwlr_data_control_manager_v1"),
        QStringLiteral("zwp_virtual_keyboard_manager_v1"),
        QStringLiteral("zwlr_foreign_toplevel_manager_v1")};
}

// Each row builds its own tree in a fresh QTemporaryDir, so no row sees another row's files.
class tst_VelDeviceScan : public QObject
{
    Q_OBJECT

private:
    // The first two topLevelUsage rows feed these same bytes and expect page 0xff01 with usage 0,
    // and page 0x0001 with usage 0x0002.
    static QByteArray vendorDescriptor() { return QByteArray::fromHex("0601ff0900a101"); }
    static QByteArray mouseDescriptor() { return QByteArray::fromHex("05010902a101"); }

    // Lays out class/<name>/device/uevent and report_descriptor for every node, and an empty
    // dev/<name> file for each node whose hasNode is set. The rules folder starts empty, so a rule
    // exists only where report() writes one.
    static void makeTree(const QString &root, const QList<FakeNode> &nodes)
    {
        QDir(root).mkpath(QStringLiteral("class"));
        QDir(root).mkpath(QStringLiteral("dev"));
        QDir(root).mkpath(QStringLiteral("rules"));
        for (const FakeNode &node : nodes) {
            const QString device = root + QStringLiteral("/class/") + node.name + QStringLiteral("/device");
            QDir().mkpath(device);
            QFile uevent(device + QStringLiteral("/uevent"));
            QVERIFY(uevent.open(QIODevice::WriteOnly));
            // arg(hidId, hidName) fills %1 and %2, and the chained arg(int) then fills the lowest
            // marker left, %3; interface 2 gives HID_PHYS ending in input2.
            uevent.write(QStringLiteral(
                "DRIVER=hid-generic\nHID_ID=%1\nHID_NAME=%2\nHID_PHYS=usb-0000:00:14.0-1/input%3\n")
                             .arg(node.hidId, node.hidName)
                             .arg(node.interfaceNumber)
                             .toUtf8());
            QFile descriptor(device + QStringLiteral("/report_descriptor"));
            QVERIFY(descriptor.open(QIODevice::WriteOnly));
            descriptor.write(node.descriptor);
            if (node.hasNode) {
                // Opening for writing creates an empty file, which is enough for the node to
                // exist. Whether it opens is decided by openError, not by this file.
                QFile dev(root + QStringLiteral("/dev/") + node.name);
                QVERIFY(dev.open(QIODevice::WriteOnly));
            }
        }
    }

    // The errno comes from the first node whose name ends the path; any other path gets ENOENT.
    static VelDeviceScan::Sources sourcesFor(const QString &root, const QList<FakeNode> &nodes)
    {
        VelDeviceScan::Sources sources;
        sources.sysClassHidraw = root + QStringLiteral("/class");
        sources.devDir = root + QStringLiteral("/dev");
        sources.udevRuleDirs = {root + QStringLiteral("/rules")};
        // nodes is captured by value because the lambda is kept in sources after this function
        // returns.
        sources.openError = [nodes](const QString &path) {
            for (const FakeNode &node : nodes) {
                // Matching '/' plus the name keeps a path ending in /hidraw11 from matching
                // hidraw1.
                if (path.endsWith(QLatin1Char('/') + node.name))
                    return node.openError;
            }
            return ENOENT;
        };
        // Every row gets the same fixed zoom backend.
        sources.zoomBackend = [] {
            return VelDeviceScan::Sources::Zoom {
                DesktopZoom::Kind::DesktopSettings, QStringLiteral("GNOME (GSettings)")};
        };
        return sources;
    }

private slots:
    void topLevelUsage_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("usage");
        // -1: not found
        QTest::newRow("vendor page, usage 0") << QByteArray::fromHex("0601ff0900a101") << 0xff01 << 0;
        QTest::newRow("generic desktop mouse") << QByteArray::fromHex("05010902a101") << 0x0001 << 0x0002;
        // No page or usage is expected once a collection item has come first: items after it are
        // not top level.
        QTest::newRow("items after the collection ignored")
            << QByteArray::fromHex("a10105010902") << -1 << -1;
        // A four-byte usage item holds the page and the usage together, so the page is found with
        // no separate page item.
        QTest::newRow("four-byte usage carries its page")
            << QByteArray::fromHex("0b020001ffa101") << 0xff01 << 0x0002;
        // Truncated input gives nothing found, not a partial result. That holds for an item whose
        // data runs past the end, for a long-item prefix alone, and for an empty descriptor.
        QTest::newRow("cut short in an item") << QByteArray::fromHex("0601") << -1 << -1;
        QTest::newRow("long item cut short") << QByteArray::fromHex("fe") << -1 << -1;
        QTest::newRow("empty") << QByteArray() << -1 << -1;
    }

    void topLevelUsage()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, page);
        QFETCH(int, usage);
        std::optional<uint16_t> foundPage, foundUsage;
        VelDeviceScan::parseTopLevelUsage(descriptor, &foundPage, &foundUsage);
        // -1 stands for not found in the table, since no page or usage in these rows is negative.
        QCOMPARE(foundPage ? int(*foundPage) : -1, page);
        QCOMPARE(foundUsage ? int(*foundUsage) : -1, usage);
    }

    // A table of device trees and sessions against the device lines and the
    // closing line printed.
    void report_data()
    {
        QTest::addColumn<QList<FakeNode>>("nodes");
        QTest::addColumn<QStringList>("environment");
        // The key-synthesis probe returns this value; only the no-XTest row and the no-display row
        // set it false.
        QTest::addColumn<bool>("keys");
        QTest::addColumn<QStringList>("inputs");
        // Whether an empty rule file is written to the rules folder before the scan runs.
        QTest::addColumn<bool>("ruleInstalled");
        // Each of these substrings must appear in the line right after the header, so only the
        // first device listed is checked.
        QTest::addColumn<QStringList>("deviceLineParts"); // of the first device line
        QTest::addColumn<QString>("sessionLine");
        // The expected last line. A %1 in it is filled with the fake node path before the
        // comparison.
        QTest::addColumn<QString>("next");

        const QStringList x11 = {QStringLiteral("DISPLAY=:0")};
        const QStringList mic = {QStringLiteral("Built-in Microphone")};
        // The fields in order: name, HID_ID, HID_NAME, interface, descriptor, node exists, open
        // errno.
        const FakeNode mouse {QStringLiteral("hidraw0"), QStringLiteral("0003:0000046D:0000C077"),
            QStringLiteral("Generic Mouse"), 0, mouseDescriptor(), true, 0};
        // The other nodes are copies of kind2 with one or two fields changed.
        const FakeNode kind2 {QStringLiteral("hidraw1"), QStringLiteral("0003:0000ABC8:0000CA01"),
            QStringLiteral("Travik Vazade Receiver"), 2, vendorDescriptor(), true, 0};
        FakeNode kind2Denied = kind2;
        kind2Denied.openError = EACCES;
        // Differs from kind2 only in product id. The microphone rows expect kind1 to need an audio
        // input and kind2 not.
        FakeNode kind1 = kind2;
        kind1.hidId = QStringLiteral("0003:0000ABC8:0000CA08");
        // Same ids as kind2, but on interface 0 with the mouse descriptor and a node of its own,
        // hidraw2.
        FakeNode receiverMouse = kind2;
        receiverMouse.name = QStringLiteral("hidraw2");
        receiverMouse.interfaceNumber = 0;
        receiverMouse.descriptor = mouseDescriptor();
        // Its openError stays 0, so the No such file or directory the row expects comes from the
        // missing dev file, not from the open answer.
        FakeNode noNode = kind2;
        noNode.hasNode = false;

        // The mouse is hidraw0 and comes first, so the checked line is the foreign mouse's line:
        // not ours, yet openable.
        QTest::newRow("receiver opens")
            << QList<FakeNode> {mouse, kind2} << x11 << true << mic << false
            << QStringList {QStringLiteral("/hidraw0  046d:c077  interface 0  usage page 0x0001"),
                   QStringLiteral("not ours"), QStringLiteral("can open")}
            << QStringLiteral("Session: X11 (DISPLAY=:0)")
            << QStringLiteral("Next: nothing to do, everything the app needs is in place.");
        // EACCES with no rule file gives the install-command step. The next row adds the rule and
        // expects the reload-or-replug step instead.
        QTest::newRow("permission denied, no rule")
            << QList<FakeNode> {kind2Denied, receiverMouse} << x11 << true << mic << false
            << QStringList {QStringLiteral("abc8:ca01  interface 2  usage page 0xff01"),
                   QStringLiteral("our receiver, vendor interface"),
                   QStringLiteral("cannot open: Permission denied (no udev rule for this user)")}
            << QStringLiteral("Session: X11 (DISPLAY=:0)")
            << QStringLiteral("Next: let this user open the receiver by installing the udev rule: ")
                + VelDeviceScan::udevRuleInstallCommand();
        QTest::newRow("permission denied, rule installed")
            << QList<FakeNode> {kind2Denied} << x11 << true << mic << true
            << QStringList {QStringLiteral("our receiver, vendor interface")}
            << QStringLiteral("Session: X11 (DISPLAY=:0)")
            << QStringLiteral(
                   "Next: the udev rule is installed but not applied to this session (it serves the user at "
                   "the machine's own screen): sudo udevadm control --reload-rules && sudo udevadm trigger "
                   "--subsystem-match=hidraw, or plug the receiver in again.");
        // report() fills %1 with the fake path root/dev/hidraw1.
        QTest::newRow("node gone")
            << QList<FakeNode> {noNode} << x11 << true << mic << false
            << QStringList {QStringLiteral("no device node  cannot open")}
            << QStringLiteral("Session: X11 (DISPLAY=:0)")
            << QStringLiteral("Next: the receiver's node %1 cannot be opened (No such file or directory): "
                              "plug the receiver in again.");
        // With only a foreign mouse there is no receiver, and the step names the option to run
        // without one.
        QTest::newRow("no receiver")
            << QList<FakeNode> {mouse} << x11 << true << mic << false
            << QStringList {QStringLiteral("not ours")} << QStringLiteral("Session: X11 (DISPLAY=:0)")
            << QStringLiteral("Next: no receiver found: plug the receiver in and scan again "
                              "(or try the app without one: travik-vazade --simulate-receiver).");
        // With an empty environment there is neither DISPLAY nor WAYLAND_DISPLAY, and the
        // no-display step is the one printed.
        QTest::newRow("no display") << QList<FakeNode> {kind2} << QStringList {} << false << mic << false
                                    << QStringList {QStringLiteral("can open")}
                                    << QStringLiteral("Session: no display")
                                    << QStringLiteral(
                                           "Next: no display: start travik-vazade from a desktop session.");
        // An X11 session whose key-synthesis probe answers false gets the XTEST step.
        QTest::newRow("no XTest")
            << QList<FakeNode> {kind2} << x11 << false << mic << false
            << QStringList {QStringLiteral("can open")} << QStringLiteral("Session: X11 (DISPLAY=:0)")
            << QStringLiteral("Next: this X server lacks the XTEST extension that paste and zoom type their "
                              "keys through: turn it on in the X server's settings (Xorg and Xvfb have it "
                              "unless it was switched off).");
        // QT_QPA_PLATFORM=wayland makes a native client although DISPLAY is also set. No
        // XDG_CURRENT_DESKTOP is given, so the session line names the compositor only as a wlroots
        // compositor.
        QTest::newRow("native Wayland")
            << QList<FakeNode> {kind2}
            << QStringList {QStringLiteral("WAYLAND_DISPLAY=wayland-0"), QStringLiteral("DISPLAY=:1"),
                   QStringLiteral("QT_QPA_PLATFORM=wayland")}
            << true << mic << false << QStringList {QStringLiteral("can open")}
            << QStringLiteral("Session: Wayland, compositor a wlroots compositor; the app runs as a native "
                              "Wayland client")
            << QStringLiteral("Next: nothing to do, everything the app needs is in place.");
        // XDG_SESSION_TYPE=wayland counts as Wayland even without WAYLAND_DISPLAY; with the xcb
        // platform the line names XWayland and its DISPLAY.
        QTest::newRow("XWayland") << QList<FakeNode> {kind2}
                                  << QStringList {QStringLiteral("XDG_SESSION_TYPE=wayland"),
                                         QStringLiteral("DISPLAY=:1"), QStringLiteral("QT_QPA_PLATFORM=xcb")}
                                  << true << mic << false << QStringList {QStringLiteral("can open")}
                                  << QStringLiteral("Session: Wayland, compositor a wlroots compositor; the "
                                                    "app runs through XWayland (DISPLAY=:1)")
                                  << QStringLiteral(
                                         "Next: nothing to do, everything the app needs is in place.");
        // kind1 with no audio inputs gets the microphone step, while kind2 in the next row passes
        // with the same empty list.
        QTest::newRow("microphone receiver without input")
            << QList<FakeNode> {kind1} << x11 << true << QStringList {} << false
            << QStringList {QStringLiteral("abc8:ca08")} << QStringLiteral("Session: X11 (DISPLAY=:0)")
            << QStringLiteral("Next: no audio input found: connect a microphone (this receiver's mouse has "
                              "none of its own).");
        QTest::newRow("mouse with its own microphone needs no input")
            << QList<FakeNode> {kind2} << x11 << true << QStringList {} << false
            << QStringList {QStringLiteral("can open")} << QStringLiteral("Session: X11 (DISPLAY=:0)")
            << QStringLiteral("Next: nothing to do, everything the app needs is in place.");
    }

    void report()
    {
        QFETCH(QList<FakeNode>, nodes);
        QFETCH(QStringList, environment);
        QFETCH(bool, keys);
        QFETCH(QStringList, inputs);
        QFETCH(bool, ruleInstalled);
        QFETCH(QStringList, deviceLineParts);
        QFETCH(QString, sessionLine);
        QFETCH(QString, next);

        // Each row gets its own temporary root, removed when root goes out of scope.
        QTemporaryDir root;
        makeTree(root.path(), nodes);
        if (ruleInstalled) {
            QFile rule(root.path() + QStringLiteral("/rules/70-travik-vazade.rules"));
            QVERIFY(rule.open(QIODevice::WriteOnly));
        }
        VelDeviceScan::Sources sources = sourcesFor(root.path(), nodes);
        // Starting from an empty environment keeps this machine's own variables out of the scan.
        sources.environment = QProcessEnvironment();
        for (const QString &pair : environment)
            sources.environment.insert(
                pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        sources.keySynthesis = [keys] { return keys; };
        sources.audioInputs = [inputs] { return inputs; };
        sources.waylandGlobals = [] { return wlrootsGlobals(); };

        const QStringList lines = VelDeviceScan(sources).report();
        // The header names the class folder, and the first device line is the one at header + 1.
        const int header = lines.indexOf(QStringLiteral("HID devices (%1/class):").arg(root.path()));
        QVERIFY2(header >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
        const QString deviceLine = lines.value(header + 1);
        for (const QString &part : deviceLineParts)
            QVERIFY2(deviceLine.contains(part), qPrintable(deviceLine));
        QVERIFY2(lines.contains(sessionLine), qPrintable(lines.join(QLatin1Char('\n'))));
        // The step must be the very last line. Only the node-gone row carries %1.
        QCOMPARE(lines.last(),
            next.contains(QLatin1String("%1")) ? next.arg(root.path() + QStringLiteral("/dev/hidraw1"))
                                               : next);
        // Exactly one line starts with Next:, so no second step is printed anywhere else.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Next: "))).size(), 1);
    }

    // On Wayland the compositor's globals decide the paste and the HUD: XTest
    // is never offered there, and a compositor without the protocols says
    // what the user does instead.
    void waylandBackends_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("globals");
        QTest::addColumn<QStringList>("expected");
        // True runs the app on the xcb platform with DISPLAY=:0; false runs it as a native Wayland
        // client.
        QTest::addColumn<bool>("xwayland");
        const QStringList base {QStringLiteral("wl_compositor"), QStringLiteral("wl_shm"),
            QStringLiteral("wl_seat"), QStringLiteral("xdg_wm_base")};
        QTest::newRow("sway")
            << QStringLiteral("sway") << wlrootsGlobals()
            << QStringList {QStringLiteral("Session: Wayland, compositor sway; the app runs as a "
                                           "native Wayland client"),
                   QStringLiteral("Key synthesis: the compositor's virtual keyboard"),
                   QStringLiteral("Paste: clipboard through data-control (wlr-data-control), then "
                                  "Ctrl+V through the virtual keyboard (Ctrl+Shift+V in "
                                  "terminals, known by foreign-toplevel)"),
                   QStringLiteral("HUD: layer-shell overlay at the lower right, never focused"),
                   QStringLiteral("Next: nothing to do, everything the app needs is in place.")}
            << false;
        // GNOME has neither protocol: its portal types the key for an app
        // on XWayland (the app's own choice there).
        QTest::newRow("GNOME through XWayland")
            << QStringLiteral("GNOME") << (base + QStringList {QStringLiteral("gtk_shell1")})
            << QStringList {QStringLiteral("Session: Wayland, compositor GNOME Shell; the app runs through "
                                           "XWayland (DISPLAY=:0)"),
                   QStringLiteral("Key synthesis: the desktop portal's remote-desktop keyboard (XTest is not "
                                  "used on Wayland)"),
                   QStringLiteral(
                       "Paste: clipboard through XWayland, then Ctrl+V through the desktop portal's "
                       "remote-desktop session (the desktop asks for permission at the first paste; "
                       "terminals cannot be told apart: they need their own paste key)"),
                   QStringLiteral(
                       "HUD: XWayland override-redirect windows above the others, at the lower right, never "
                       "focused"),
                   QStringLiteral(
                       "Next: nothing to set up. At the first paste GNOME asks whether Travik Vazade may "
                       "control the keyboard (\"Remote desktop\": switch on \"Allow remote interaction\", "
                       "then "
                       "Share); it asks again at each start where the desktop's portal cannot keep the "
                       "answer "
                       "(Debian 12). Refused, recognized text is left on the clipboard for Ctrl+V.")}
            << true;
        // Same globals as the XWayland row but with the app forced native: no paste key, ordinary
        // windows, and a step to drop QT_QPA_PLATFORM.
        QTest::newRow("GNOME, the app forced native")
            << QStringLiteral("GNOME") << (base + QStringList {QStringLiteral("gtk_shell1")})
            << QStringList {QStringLiteral(
                                "Key synthesis: none on this compositor (XTest is not used on Wayland)"),
                   QStringLiteral(
                       "Paste: none while the app runs as a native Wayland client on GNOME: the text is left "
                       "on the clipboard, press Ctrl+V yourself (start the app without QT_QPA_PLATFORM to "
                       "paste through XWayland and the desktop portal)"),
                   QStringLiteral(
                       "HUD: ordinary windows (this compositor has no layer shell: it places them and "
                       "may give them the focus)"),
                   QStringLiteral("Next: start travik-vazade without QT_QPA_PLATFORM=wayland: on GNOME it "
                                  "pastes through "
                                  "XWayland and the desktop portal; as a native client the text is left on "
                                  "the clipboard "
                                  "for Ctrl+V.")}
            << false;
        // KWin offers its fake input and window list only to the program its
        // desktop entry grants them to.
        const QStringList kwin = base
            + QStringList {QStringLiteral("org_kde_plasma_shell"), QStringLiteral("zwlr_layer_shell_v1"),
                QStringLiteral("zwlr_data_control_manager_v1")};
        // The two globals added here are the only difference from the next row, which expects no
        // key synthesis and the text left on the clipboard.
        QTest::newRow("KWin: granted")
            << QStringLiteral("KDE")
            << (kwin
                   + QStringList {QStringLiteral("org_kde_kwin_fake_input"),
                       QStringLiteral("org_kde_plasma_window_management")})
            << QStringList {QStringLiteral("Session: Wayland, compositor KWin; the app runs as a native "
                                           "Wayland client"),
                   QStringLiteral("Key synthesis: KWin's fake input"),
                   QStringLiteral("Paste: clipboard through data-control (wlr-data-control), then Ctrl+V "
                                  "through KWin's fake input (Ctrl+Shift+V in terminals, known by KWin's "
                                  "window list)"),
                   QStringLiteral("HUD: layer-shell overlay at the lower right, never focused"),
                   QStringLiteral("Next: nothing to do, everything the app needs is in place.")}
            << false;
        // Without fake input the layer-shell HUD stays, because layer shell is still among the
        // kwin globals.
        QTest::newRow("KWin: not granted")
            << QStringLiteral("KDE") << kwin
            << QStringList {QStringLiteral("Key synthesis: none granted (XTest is not used on Wayland); KWin "
                                           "offers its fake "
                                           "input "
                                           "only to the app as installed: start the installed travik-vazade "
                                           "(its desktop entry "
                                           "grants X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input to the "
                                           "program named by its "
                                           "absolute Exec path)"),
                   QStringLiteral(
                       "Paste: the text is left on the clipboard through data-control, press Ctrl+V "
                       "yourself (KWin has not granted this program its fake input for the paste "
                       "key)"),
                   QStringLiteral("HUD: layer-shell overlay at the lower right, never focused"),
                   QStringLiteral(
                       "Next: KWin types the paste key only for the app as installed: start the installed "
                       "travik-vazade (from the application menu or its absolute path, so that KWin finds "
                       "its "
                       "desktop entry); until then recognized text is left on the clipboard.")}
            << false;
    }
    void waylandBackends()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, globals);
        QFETCH(QStringList, expected);
        QFETCH(bool, xwayland);
        QTemporaryDir root;
        const FakeNode kind2 {QStringLiteral("hidraw1"), QStringLiteral("0003:0000ABC8:0000CA01"),
            QStringLiteral("Travik Vazade Receiver"), 2, vendorDescriptor(), true, 0};
        makeTree(root.path(), {kind2});
        VelDeviceScan::Sources sources = sourcesFor(root.path(), {kind2});
        sources.environment = QProcessEnvironment();
        // WAYLAND_DISPLAY is set in every row, so each is a Wayland session; DISPLAY is added only
        // for XWayland.
        sources.environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
        sources.environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        sources.environment.insert(
            QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(xwayland ? "xcb" : "wayland"));
        if (xwayland)
            sources.environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        // The probe records whether the scan called it; on Wayland it must not be asked, which is
        // checked after the report.
        bool askedXTest = false;
        sources.keySynthesis = [&askedXTest] {
            askedXTest = true;
            return true;
        };
        sources.audioInputs = [] { return QStringList {}; };
        sources.waylandGlobals = [globals] { return globals; };
        const QStringList lines = VelDeviceScan(sources).report();
        for (const QString &line : expected)
            QVERIFY2(lines.contains(line),
                qPrintable(line + QStringLiteral("\n---\n") + lines.join(QLatin1Char('\n'))));
        QVERIFY(!askedXTest);
        // No line may offer XTest.
        QVERIFY(lines.filter(QStringLiteral("XTest available")).isEmpty());
    }

    // The real binary answers without a display, its last line a next step.
    void commandLineWithoutDisplay()
    {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing both display variables while forcing xcb leaves the binary with no display, and
        // it is still expected to exit with 0.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(env);
        // VEL_APP_PATH must be defined at compile time as the app's path. The 30 s wait bounds a
        // hang.
        app.start(QStringLiteral(VEL_APP_PATH), {QStringLiteral("--device-scan")});
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);
        const QStringList lines
            = QString::fromUtf8(app.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(
            lines.contains(QStringLiteral("Session: no display")), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines.last().startsWith(QLatin1String("Next: ")));
    }
};

// A QCoreApplication is enough here, since no test opens a window.
QTEST_GUILESS_MAIN(tst_VelDeviceScan)
#include "tst_VelDeviceScan.moc"
