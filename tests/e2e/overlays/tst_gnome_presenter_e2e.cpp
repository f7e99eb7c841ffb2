// The presenter tools in a GNOME Wayland session: a headless GNOME Shell
// (started here with its own buses), a full-screen white slide of another
// process on Wayland with the keyboard focus, the pointer and the keys of
// mutter's remote-desktop interface, and the real binary with the simulated
// receiver, its windows through XWayland. While the M key is held each tool
// shows above the slide where the pointer is and follows it, the slide
// keeps the focus and the typed keys; the release removes it. What the
// compositor shows is read from the portal's screenshots. The sway rows of
// the same table are in tst_wayland_presenter_e2e.
#include "../../common/E2eSupport.h"
#include "../../common/HeadlessGnome.h"
#include "PresenterPixels.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

using namespace presenter_pixels;

using E2e::stop;
constexpr int kWidth = HeadlessGnome::kWidth;
constexpr int kHeight = HeadlessGnome::kHeight;
// Linux key codes of "abc".
constexpr int kKeyA = 30;
constexpr int kKeyB = 48;
constexpr int kKeyC = 46;

} // namespace

// The desktop notifications the session's bus carries, whoever shows them:
// GNOME 48's shell is the notification service itself (it owns the name on
// the bus from its start), older headless shells have none and the test's own
// stand-in answers in their place. The bodies are read from a monitor of the
// Notify calls, so the same check holds for either.
class HeadlessGnomeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    ~HeadlessGnomeNotifications() override { stop(m_monitor); }

    // True when the desktop serves notifications by itself.
    static bool desktopServes(QDBusConnection &bus)
    {
        return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"));
    }
    // Watches the Notify calls and, where the desktop has no service, serves
    // them.
    bool watch(QDBusConnection &bus, const QString &address)
    {
        m_monitor.setProcessChannelMode(QProcess::SeparateChannels);
        m_monitor.start(QStringLiteral("dbus-monitor"),
            {QStringLiteral("--address"), address,
                // Calls to the service's name only: GNOME 48's shell hands each
                // one on to its own daemon over the bus once more.
                QStringLiteral("type='method_call',destination='org.freedesktop.Notifications',"
                               "interface='org.freedesktop.Notifications',member='Notify'")});
        if (!m_monitor.waitForStarted())
            return false;
        // A monitor gives up its own name once it watches.
        if (!QTest::qWaitFor([this] { return output().contains("member=NameLost"); }, 5000))
            return false;
        if (desktopServes(bus))
            return true;
        m_served = bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                       QDBusConnection::ExportAllSlots)
            && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
        return m_served;
    }
    void unwatch(QDBusConnection &bus)
    {
        stop(m_monitor);
        if (!m_served)
            return;
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_served = false;
    }
    // The body of each notification asked for so far.
    QStringList bodies()
    {
        QStringList found;
        const QString text = QString::fromUtf8(output());
        // Notify's strings: application, icon, summary, body (a body may
        // span lines).
        static const QRegularExpression argument(
            QStringLiteral("^   string \"(.*?)\"\n(?=   [a-z]|method |signal |error |\\z)"),
            QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
        for (const QString &call : text.split(QStringLiteral("method call "), Qt::SkipEmptyParts)) {
            if (!call.contains(QLatin1String("member=Notify\n")))
                continue;
            QStringList strings;
            for (auto it = argument.globalMatch(call); it.hasNext();)
                strings << it.next().captured(1);
            if (strings.size() >= 4)
                found << strings.at(3);
        }
        return found;
    }

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &, const QStringList &,
        const QVariantMap &, int)
    {
        return ++m_servedIds;
    }

private:
    QByteArray output()
    {
        m_output += m_monitor.readAllStandardOutput();
        return m_output;
    }

    QProcess m_monitor;
    QByteArray m_output;
    bool m_served = false;
    uint m_servedIds = 0;
};

class tst_gnome_presenter_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    HeadlessGnome m_gnome;
    QProcess m_app;
    QProcess m_target;
    QString m_socket;
    QByteArray m_targetOutput;
    int m_runs = 0;
    int m_users = 0;
    int m_shots = 0;

    QString sim(const QStringList &command) { return E2e::sim(m_socket, command); }
    QByteArray targetOutput()
    {
        m_targetOutput += m_target.readAllStandardOutput();
        return m_targetOutput;
    }
    QImage screenshot()
    {
        const QImage shot = m_gnome.screenshot();
        if (const QString keep = qEnvironmentVariable("VEL_E2E_SHOTS"); !keep.isEmpty() && !shot.isNull()) {
            QDir().mkpath(keep);
            shot.save(keep
                + QStringLiteral("/gnome-presenter-%1-%2.png").arg(QTest::currentDataTag()).arg(++m_shots));
        }
        return shot;
    }
    // True when the screen shows `color` at `at` (and, where given, `other` at
    // `elsewhere`).
    bool shows(
        const QPoint &at, const QColor &color, const QPoint &elsewhere = {-1, -1}, const QColor &other = {})
    {
        const QImage shot = screenshot();
        if (shot.size() != QSize(kWidth, kHeight))
            return false;
        return near(shot.pixel(at), color) && (elsewhere.x() < 0 || near(shot.pixel(elsewhere), other));
    }

    // A new run of the app with the M key's function, its windows through
    // XWayland as the app chooses on GNOME (or native Wayland, forced).
    void startApp(int function, bool native = false, bool sameUser = false)
    {
        stop(m_app);
        // A new user folder, or the last run's (with the frame it saved).
        if (!sameUser)
            ++m_users;
        m_socket = QStringLiteral("tv-gnome-presenter-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(++m_runs);
        const QString user = m_home.filePath(QStringLiteral("user-%1").arg(m_users));
        const QString config = user + QStringLiteral("/.config/travik-vazade");
        QVERIFY(QDir().mkpath(config));
        if (!sameUser) {
            QFile ini(config + QStringLiteral("/defaults.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(
                "[General]\nindexOfFunctionKey=" + QByteArray::number(function) + "\nmagnifierSwitchKey=0\n");
        }
        QProcessEnvironment env = m_gnome.clientEnvironment(native);
        env.insert(QStringLiteral("HOME"), user);
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 20000);
        // The main window opens with the app and takes the focus: the slide
        // goes up after it, as a presenter's would.
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow().value(QStringLiteral("painted")).toBool(), 15000);
    }
    QJsonObject mainWindow() { return E2e::uiState(m_socket, QStringLiteral("mainWindow")); }
    // The presenter then opens the slides: a new full-screen window with the
    // focus, above the app's main window.
    void startSlide()
    {
        stop(m_target);
        m_targetOutput.clear();
        m_target.setProcessEnvironment(m_gnome.clientEnvironment(true));
        m_target.start(QStringLiteral(TARGET_PATH), {QStringLiteral("--white")});
        QVERIFY(m_target.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(targetOutput().contains("ready\n"), 15000);
    }
    bool typeAbc()
    {
        for (int key : {kKeyA, kKeyB, kKeyC}) {
            if (!m_gnome.tap(key))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        const QString error = m_gnome.start();
        if (error.contains(QLatin1String("not installed")))
            QSKIP(qPrintable(error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        stop(m_app);
        stop(m_target);
        m_gnome.stop();
    }

    void cleanup()
    {
        // Whatever failed, no key stays held into the next case.
        if (m_app.state() == QProcess::Running)
            sim({QStringLiteral("key"), QStringLiteral("0x73")});
    }

    // The device scan of this session says what each tool will use.
    void deviceScanNamesEachTool()
    {
        const QString out = E2e::deviceScan(m_gnome.clientEnvironment(false));
        QVERIFY(!out.isEmpty());
        for (const QString &line :
            {QStringLiteral("Spotlight: full-screen XWayland override-redirect window"),
                QStringLiteral("Laser dot: full-screen XWayland override-redirect window"),
                QStringLiteral("Zoom: GNOME")})
            QVERIFY2(out.contains(line), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("Zoom: lens")), qPrintable(out));
    }

    // The main window opens with the app, as on X11 and sway, with one set
    // of window controls. Through XWayland GNOME frames it with its title
    // bar: the app's own − and × never show beside it, not even while the
    // frame is on its way (the next run, which restores the saved frame,
    // showed both for up to a second). Forced native, GNOME draws no frame:
    // Qt 6.8 and later draw their own GNOME-style title bar around the
    // window, older Qt none (the app then shows its own − and ×).
    void mainWindowHasOneSetOfControls_data()
    {
        QTest::addColumn<bool>("native");
        QTest::addColumn<bool>("sameUser");
        QTest::newRow("through XWayland") << false << false;
        QTest::newRow("through XWayland, next run") << false << true;
        QTest::newRow("native") << true << false;
    }
    void mainWindowHasOneSetOfControls()
    {
        QFETCH(bool, native);
        QFETCH(bool, sameUser);
        startApp(2, native, sameUser);
        const auto oneSet = [](const QJsonObject &state) {
            return state.value(QStringLiteral("ownControls")).toBool()
                != state.value(QStringLiteral("decorated")).toBool();
        };
        const auto text = [](const QJsonObject &state) { return QJsonDocument(state).toJson(); };
        QJsonObject state;
        QTRY_VERIFY_WITH_TIMEOUT((state = mainWindow()).value(QStringLiteral("painted")).toBool(), 15000);
        if (native) {
            // Qt draws its frame with the window's first buffer.
            QVERIFY2(oneSet(state), text(state).constData());
        } else {
            QVERIFY2(!state.value(QStringLiteral("ownControls")).toBool(), text(state).constData());
            QTRY_VERIFY2_WITH_TIMEOUT((state = mainWindow()).value(QStringLiteral("decorated")).toBool(),
                text(state).constData(), 5000);
        }
        QTest::qWait(1200); // past the app's last look at the frame
        state = mainWindow();
        QVERIFY2(oneSet(state), text(state).constData());
    }

    // Compositor × tool: the tool shows at the pointer, follows it, leaves
    // the keyboard to the slide, keeps a click from it, and goes on release;
    // the slide takes clicks before the hold and after it. (The click
    // before the hold tells a shell that passes native windows no clicks at
    // all, as one still covered by its start-up animation does, from a
    // fault of the tool.)
    void toolAboveTheSlide_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<QPoint>("first");
        QTest::addColumn<QPoint>("second");
        QTest::newRow("GNOME, spotlight") << 2 << QPoint(900, 550) << QPoint(300, 250);
        QTest::newRow("GNOME, laser dot") << 1 << QPoint(900, 550) << QPoint(300, 250);
    }
    void toolAboveTheSlide()
    {
        QFETCH(int, function);
        QFETCH(QPoint, first);
        QFETCH(QPoint, second);
        startApp(function);
        startSlide();
        QVERIFY(m_gnome.movePointer(first.x(), first.y()));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QPoint(100, 700), kWhite, first + kBesideCursor, kWhite), 10000);
        QVERIFY(m_gnome.click());
        QTRY_VERIFY2_WITH_TIMEOUT(targetOutput().contains("click"), targetOutput().constData(), 5000);
        const qsizetype mark = targetOutput().size();

        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        auto release = qScopeGuard([this] { sim({QStringLiteral("key"), QStringLiteral("0x73")}); });
        // The tool appears where the pointer is, before the pointer moves.
        if (function == 2)
            QTRY_VERIFY_WITH_TIMEOUT(shows(QPoint(100, 700), kVeiled, first + kBesideCursor, kWhite), 5000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(
                shows(first + kBesideCursor, kDefaultDot, QPoint(100, 700), kWhite), 5000);

        // The tool follows the pointer.
        QVERIFY(m_gnome.movePointer(second.x(), second.y()));
        if (function == 2)
            QTRY_VERIFY_WITH_TIMEOUT(
                shows(first + kBesideCursor, kVeiled, second + kBesideCursor, kWhite), 5000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(
                shows(second + kBesideCursor, kDefaultDot, first + kBesideCursor, kWhite), 5000);

        // The slide keeps the keyboard: typed keys reach it, its field never
        // lost the focus. A click during the hold goes to the overlay.
        QVERIFY(typeAbc());
        QTRY_VERIFY2_WITH_TIMEOUT(
            targetOutput().mid(mark).contains("abc\n"), targetOutput().constData(), 5000);
        QVERIFY(m_gnome.click());
        QTest::qWait(300);
        QVERIFY2(!targetOutput().mid(mark).contains("focus-lost"), targetOutput().constData());
        QVERIFY2(!targetOutput().mid(mark).contains("click"), targetOutput().constData());

        release.dismiss();
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x73")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(first + kBesideCursor, kWhite, second + kBesideCursor, kWhite), 5000);
        QVERIFY(shows(QPoint(100, 700), kWhite));
        // The slide has the pointer back.
        QVERIFY(m_gnome.click());
        QTRY_VERIFY2_WITH_TIMEOUT(
            targetOutput().mid(mark).contains("click"), targetOutput().constData(), 5000);
    }

    // Forced to native Wayland, the app cannot put the tools above the
    // slide: two holds give one desktop notification that says how to start
    // the app, no veil, and the slide keeps the keyboard focus. Without a
    // notification service the HUD would be an ordinary window that takes
    // the focus: nothing shows (GNOME 48's shell always has the service).
    void forcedNativeRefusesOnceWithoutFocus_data()
    {
        QTest::addColumn<bool>("notificationService");
        QTest::newRow("GNOME native, desktop notification") << true;
        QTest::newRow("GNOME native, no notification service") << false;
    }
    void forcedNativeRefusesOnceWithoutFocus()
    {
        QFETCH(bool, notificationService);
        HeadlessGnomeNotifications notifications;
        if (!notificationService && HeadlessGnomeNotifications::desktopServes(m_gnome.bus()))
            QSKIP("this shell is the desktop's notification service itself");
        if (notificationService)
            QVERIFY(notifications.watch(m_gnome.bus(), m_gnome.sessionBus()));
        auto unwatch = qScopeGuard([&] { notifications.unwatch(m_gnome.bus()); });
        // The refusal is the notice that says how to start the app; the
        // desktop and the app may show other notices meanwhile.
        const auto refusals = [&] { return notifications.bodies().filter(QLatin1String("XWayland")); };
        startApp(2, true);
        startSlide();
        const qsizetype mark = targetOutput().size();
        QVERIFY(m_gnome.movePointer(900, 550));
        for (int hold = 0; hold < 2; ++hold) {
            QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
            if (notificationService)
                QTRY_COMPARE_WITH_TIMEOUT(refusals().size(), 1, 5000);
            else
                QTest::qWait(1000);
            QVERIFY(shows(QPoint(100, 700), kWhite, QPoint(894, 544), kWhite));
            QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x73")}), QStringLiteral("ok"));
        }
        QTest::qWait(500);
        if (notificationService)
            QVERIFY2(refusals().size() == 1, qPrintable(notifications.bodies().join(QLatin1String(" | "))));
        const QJsonObject hud = E2e::uiState(m_socket, QStringLiteral("speechHud"));
        QVERIFY2(!hud.value(QStringLiteral("visible")).toBool(), QJsonDocument(hud).toJson().constData());
        QVERIFY2(!targetOutput().mid(mark).contains("focus-lost"), targetOutput().constData());
    }

    // The release never comes from a receiver that is gone or an app that
    // quit: the veil goes with them.
    void unplugOrQuitRemovesTheVeil_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("GNOME, unplug") << false;
        QTest::newRow("GNOME, quit") << true;
    }
    void unplugOrQuitRemovesTheVeil()
    {
        QFETCH(bool, quit);
        startApp(2);
        startSlide();
        QVERIFY(m_gnome.movePointer(900, 550));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QPoint(100, 700), kVeiled), 5000);
        if (quit)
            stop(m_app);
        else
            QCOMPARE(sim({QStringLiteral("unplug")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QPoint(100, 700), kWhite), 5000);
    }
};

QTEST_GUILESS_MAIN(tst_gnome_presenter_e2e)
#include "tst_gnome_presenter_e2e.moc"
