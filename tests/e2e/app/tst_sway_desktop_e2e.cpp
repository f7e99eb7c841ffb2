// What a new user meets on a tiling Wayland desktop: a headless sway with a
// projector beside the laptop screen (at scale 2), a tray host on a private
// session bus that shows no menus itself (as swaybar 1.7: a right click sends
// the item's ContextMenu request), the real binary as a native Wayland
// client. Its auxiliary windows must float small and centred instead of
// taking half the screen, the main window's "…" menu must hang under its
// button, − must put the window away where sway cannot minimize, and the
// tray's ContextMenu must show the app's menu, whose Quit ends the app.
// Screenshots are kept with VEL_E2E_SHOTS=DIR.
#include "../../common/E2eSupport.h"
#include "../../common/HeadlessSway.h"
#include "../../common/LocalServiceProcess.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
using E2e::stop;

QRect rectOf(const QJsonValue &value)
{
    const QJsonArray a = value.toArray();
    if (a.size() == 4)
        return QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt());
    const QJsonObject o = value.toObject();
    return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
        o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
}
} // namespace

// A status-notifier host without menus, as far as the app can tell: it
// keeps the items that register and says a host is there.
class TrayHost : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    bool hostRegistered() const { return true; }
    QStringList items() const { return m_items; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &service) { m_items << service; }
    void RegisterStatusNotifierHost(const QString &) { }

signals:
    void StatusNotifierItemRegistered(const QString &service);

private:
    QStringList m_items;
};

class tst_sway_desktop_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    HeadlessSway m_sway {HeadlessSway::Options {true, false, {}}};
    LocalServiceProcess m_service;
    QProcess m_bus;
    QString m_busAddress;
    TrayHost m_host;
    QProcess m_app;
    QProcess m_pointer;
    QProcessEnvironment m_session;
    QString m_socket;

    QString sim(const QStringList &command) { return E2e::sim(m_socket, command); }
    QJsonObject state(const QString &part) { return E2e::uiState(m_socket, part); }
    QDBusConnection bus() const { return QDBusConnection(QStringLiteral("tray-host")); }

    // The app's windows as sway has them: name, rect in the layout, floating.
    struct Window {
        QString name;
        QRect rect;
        bool floating = false;
        bool visible = false;
    };
    QList<Window> windows()
    {
        QString tree;
        if (!m_sway.swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}, &tree))
            return {};
        QList<Window> found;
        QList<QPair<QJsonObject, bool>> nodes {{QJsonDocument::fromJson(tree.toUtf8()).object(), false}};
        while (!nodes.isEmpty()) {
            const auto [node, floating] = nodes.takeFirst();
            if (node.value(QStringLiteral("pid")).toInt() == int(m_app.processId()))
                found.append({node.value(QStringLiteral("name")).toString(),
                    rectOf(node.value(QStringLiteral("rect"))), floating,
                    node.value(QStringLiteral("visible")).toBool()});
            for (const QJsonValue &child : node.value(QStringLiteral("nodes")).toArray())
                nodes.append({child.toObject(), floating});
            for (const QJsonValue &child : node.value(QStringLiteral("floating_nodes")).toArray())
                nodes.append({child.toObject(), true});
        }
        return found;
    }
    // The visible window of that title (Qt adds " — Travik Vazade" to the
    // titles that do not name the app), else a hidden one.
    Window window(const QString &name)
    {
        Window hidden;
        for (const Window &w : windows()) {
            if (w.name != name && !w.name.startsWith(name + QStringLiteral(" — ")))
                continue;
            if (w.visible)
                return w;
            hidden = w;
        }
        return hidden;
    }
    // What sway shows of the app, for failure messages.
    QByteArray shownWindows()
    {
        QStringList shown;
        for (const Window &w : windows())
            shown << QStringLiteral("%1 %2,%3 %4x%5%6%7")
                         .arg(w.name)
                         .arg(w.rect.x())
                         .arg(w.rect.y())
                         .arg(w.rect.width())
                         .arg(w.rect.height())
                         .arg(w.floating ? QStringLiteral(" floating") : QString())
                         .arg(w.visible ? QStringLiteral(" visible") : QString());
        return shown.join(QStringLiteral("; ")).toUtf8();
    }
    void keepShot(const QString &name)
    {
        const QString keep = qEnvironmentVariable("VEL_E2E_SHOTS");
        if (keep.isEmpty())
            return;
        QDir().mkpath(keep);
        QProcess grim;
        grim.setProcessEnvironment(m_session);
        grim.start(QStringLiteral("grim"),
            {QStringLiteral("-o"), QStringLiteral("HEADLESS-1"), QDir(keep).filePath(name)});
        grim.waitForFinished(10000);
    }
    bool input(const QString &line)
    {
        m_pointer.readAllStandardOutput();
        m_pointer.write((line + QLatin1Char('\n')).toUtf8());
        return m_pointer.waitForReadyRead(5000) && m_pointer.readAllStandardOutput().contains("ok");
    }
    bool click(const QPoint &at)
    {
        return input(QStringLiteral("move %1 %2").arg(at.x()).arg(at.y())) && input(QStringLiteral("click"));
    }
    bool type(const QStringList &arguments)
    {
        QProcess wtype;
        wtype.setProcessEnvironment(m_session);
        wtype.start(QStringLiteral("wtype"), arguments);
        return wtype.waitForFinished(5000) && wtype.exitCode() == 0;
    }
    // A floating window, small and centred on the laptop screen.
    void verifyFloatsCentred(const QString &name)
    {
        Window w;
        QTRY_VERIFY_WITH_TIMEOUT((w = window(name)).visible, 10000);
        QVERIFY2(w.floating, qPrintable(name));
        const QRect screen(0, 0, HeadlessSway::kWidth, HeadlessSway::kHeight);
        QVERIFY2(w.rect.width() <= screen.width() * 2 / 3 && w.rect.height() <= screen.height() * 3 / 4,
            qPrintable(QStringLiteral("%1: %2×%3").arg(name).arg(w.rect.width()).arg(w.rect.height())));
        const QPoint off = w.rect.center() - screen.center();
        QVERIFY2(qAbs(off.x()) <= 2 && qAbs(off.y()) <= 2,
            qPrintable(QStringLiteral("%1 is %2, %3 off the centre (%4)")
                           .arg(name)
                           .arg(off.x())
                           .arg(off.y())
                           .arg(QString::fromUtf8(shownWindows()))));
    }
    void closeWindow(const QString &name)
    {
        m_sway.swaymsg({QStringLiteral("[pid=%1 title=\"^%2\"] kill").arg(m_app.processId()).arg(name)});
        QTRY_VERIFY_WITH_TIMEOUT(!window(name).visible, 5000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        for (const char *tool : {"grim", "wtype", "swaymsg", "dbus-daemon"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(
                    qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool)));
        }
        // The session bus with the tray host on it, before the app looks for one.
        m_busAddress = QStringLiteral("unix:path=%1").arg(m_home.filePath(QStringLiteral("bus")));
        m_bus.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--address=") + m_busAddress});
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY(QFile::exists(m_home.filePath(QStringLiteral("bus"))));
        QDBusConnection connection = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("tray-host"));
        QVERIFY(connection.isConnected());
        QVERIFY(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_host,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                | QDBusConnection::ExportAllSignals));
        QVERIFY(connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

        const QString error = m_sway.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_session = m_sway.clientEnvironment();

        const QString data = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY2(m_service.start(data), qPrintable(m_service.failure()));

        QProcessEnvironment appEnv = m_session;
        appEnv.insert(QStringLiteral("HOME"), m_home.filePath(QStringLiteral("user")));
        appEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        appEnv.remove(QStringLiteral("XDG_CONFIG_HOME"));
        appEnv.remove(QStringLiteral("XDG_DATA_HOME"));
        const QString config = m_home.filePath(QStringLiteral("user/.config/travik-vazade"));
        QVERIFY(QDir().mkpath(config));
        {
            // The M key runs the magnifier, with its instructions window; the
            // interface in English.
            QFile ini(config + QStringLiteral("/defaults.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[General]\nindexOfFunctionKey=3\nmagnifierSwitchKey=1\nuilanguageStringKey1=1\n");
        }
        m_socket = QStringLiteral("tv-sway-desktop-%1").arg(QCoreApplication::applicationPid());
        m_service.pointAt(&appEnv);
        QVERIFY(E2e::startApp(m_app, appEnv, m_socket));
        QTRY_VERIFY_WITH_TIMEOUT(
            state(QStringLiteral("mainWindow")).value(QStringLiteral("painted")).toBool(), 10000);

        // The test's mouse, across both screens (2560 × 800 logical).
        m_pointer.setProcessEnvironment(m_session);
        m_pointer.start(QStringLiteral(POINTER_PATH),
            {QString::number(HeadlessSway::kWidth * 2), QString::number(HeadlessSway::kHeight)});
        QVERIFY(m_pointer.waitForStarted());
        QVERIFY(m_pointer.waitForReadyRead(10000));
        QVERIFY(m_pointer.readAllStandardOutput().contains("ready"));
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VEL_E2E_KEEP_LOG")) {
            QFile keep(
                QDir::temp().filePath(QCoreApplication::applicationName() + QStringLiteral("-app.log")));
            if (keep.open(QIODevice::WriteOnly)) {
                const QDir logs(m_home.filePath(QStringLiteral("user/Documents/Log")));
                for (const QString &name : logs.entryList(QDir::Files)) {
                    QFile log(logs.filePath(name));
                    if (log.open(QIODevice::ReadOnly))
                        keep.write(log.readAll());
                }
                QFile sway(m_sway.logPath());
                if (sway.open(QIODevice::ReadOnly))
                    keep.write("\n--- sway\n" + sway.readAll());
            }
        }
        m_pointer.closeWriteChannel();
        stop(m_pointer);
        stop(m_app);
        m_service.stop();
        m_sway.stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
        stop(m_bus);
    }

    // The magnifier's instructions, while the M key is held, and the login
    // window a signed-out user is sent to: small floating windows in the
    // middle of the screen, not half of it.
    void dialogsFloatSmallAndCentred()
    {
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        {
            auto release = qScopeGuard([this] { sim({QStringLiteral("key"), QStringLiteral("0x73")}); });
            QVERIFY2(QTest::qWaitFor([this] { return window(QStringLiteral("Magnifier")).visible; }, 10000),
                shownWindows().constData());
        }
        QTest::qWait(300); // the lens gone, the window placed
        keepShot(QStringLiteral("sway-magnifier-instructions.png"));
        verifyFloatsCentred(QStringLiteral("Magnifier"));
        if (QTest::currentTestFailed())
            return;
        closeWindow(QStringLiteral("Magnifier"));

        // Recording asks a signed-out user to log in; Return takes the
        // alert's first button, "Log in".
        QTest::qWait(2100); // starts closer than 2 s are refused
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x74")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(state(QStringLiteral("alerts"))
                                     .value(QStringLiteral("texts"))
                                     .toArray()
                                     .contains(QStringLiteral("Please log in")),
            10000);
        QTest::qWait(300);
        QVERIFY(type({QStringLiteral("-k"), QStringLiteral("Return")}));
        QVERIFY2(
            QTest::qWaitFor([this] { return window(QStringLiteral("Log In or Sign Up")).visible; }, 10000),
            shownWindows().constData());
        QTest::qWait(300);
        keepShot(QStringLiteral("sway-login.png"));
        verifyFloatsCentred(QStringLiteral("Log In or Sign Up"));
        if (QTest::currentTestFailed())
            return;
        closeWindow(QStringLiteral("Log In or Sign Up"));
    }

    // The "…" button's menu hangs right under it, with the projector beside
    // the screen the window is on.
    void moreMenuHangsUnderItsButton()
    {
        const QRect main = window(QStringLiteral("Travik Vazade")).rect;
        QVERIFY(!main.isEmpty());
        const QJsonObject controls
            = state(QStringLiteral("mainWindow")).value(QStringLiteral("controls")).toObject();
        const QRect button = rectOf(controls.value(QStringLiteral("moreButton")));
        QVERIFY(!button.isEmpty());
        QVERIFY(click(main.topLeft() + button.center()));
        QJsonObject shown;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shown = state(QStringLiteral("mainWindow")).value(QStringLiteral("controls")).toObject())
                .contains(QStringLiteral("moreMenuPanel")),
            5000);
        QTest::qWait(300);
        keepShot(QStringLiteral("sway-more-menu.png"));
        const QRect menu = rectOf(shown.value(QStringLiteral("moreMenuPanel")));
        QVERIFY2(menu.top() >= button.bottom() && menu.top() <= button.bottom() + 12,
            qPrintable(QStringLiteral("menu top %1, button bottom %2").arg(menu.top()).arg(button.bottom())));
        QVERIFY2(qAbs(menu.right() - button.right()) <= 12,
            qPrintable(
                QStringLiteral("menu right %1, button right %2").arg(menu.right()).arg(button.right())));
        // A click beside it closes it.
        QVERIFY(click(main.topLeft() + QPoint(20, main.height() - 20)));
        QTRY_VERIFY_WITH_TIMEOUT(!state(QStringLiteral("mainWindow"))
                                      .value(QStringLiteral("controls"))
                                      .toObject()
                                      .contains(QStringLiteral("moreMenuPanel")),
            5000);
    }

    // sway cannot minimize: − puts the window away, the app stays.
    void minimizeHidesTheWindowOnSway()
    {
        const QRect main = window(QStringLiteral("Travik Vazade")).rect;
        const QRect button = rectOf(state(QStringLiteral("mainWindow"))
                                        .value(QStringLiteral("controls"))
                                        .toObject()
                                        .value(QStringLiteral("minButton")));
        QVERIFY(!button.isEmpty());
        QVERIFY(click(main.topLeft() + button.center()));
        QTRY_VERIFY_WITH_TIMEOUT(
            !state(QStringLiteral("mainWindow")).value(QStringLiteral("visible")).toBool(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("Travik Vazade")).visible, 5000);
        QCOMPARE(m_app.state(), QProcess::Running);
    }

    // The tray host's right click: the app's menu shows, and its Quit ends
    // the app.
    void trayContextMenuShowsTheMenuAndQuits()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_host.items().isEmpty(), 10000);
        const QString item = m_host.items().constLast();
        const QDBusMessage reply
            = bus().call(QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                             QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ContextMenu"))
                << 1200 << 10);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QTRY_VERIFY_WITH_TIMEOUT(
            state(QStringLiteral("trayMenu")).value(QStringLiteral("shown")).toBool(), 5000);
        Window menu;
        QTRY_VERIFY_WITH_TIMEOUT((menu = window(QStringLiteral("Travik Vazade"))).visible, 5000);
        QVERIFY(menu.floating);
        QTest::qWait(300);
        keepShot(QStringLiteral("sway-tray-menu.png"));
        QRect quit;
        const QJsonArray items = state(QStringLiteral("trayMenu"))
                                     .value(QStringLiteral("window"))
                                     .toObject()
                                     .value(QStringLiteral("items"))
                                     .toArray();
        for (const QJsonValue &entry : items) {
            if (entry.toObject().value(QStringLiteral("name")).toString() == QLatin1String("exitAppAction"))
                quit = rectOf(entry.toObject().value(QStringLiteral("rect")));
        }
        QVERIFY(!quit.isEmpty());
        QVERIFY(click(menu.rect.topLeft() + quit.center()));
        QVERIFY(m_app.waitForFinished(10000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_sway_desktop_e2e)
#include "tst_sway_desktop_e2e.moc"
