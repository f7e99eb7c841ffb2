// The presenter tools in a native Wayland session: a headless sway (started
// here), or with VEL_E2E_KWIN a headless KWin, a full-screen white slide of
// another process on Wayland with the keyboard focus, the test's own virtual
// pointer (KWin: its fake input, which also types), and the real binary with
// the simulated receiver. While the M key is held each tool shows above the
// slide where the pointer is and follows it, the slide keeps the focus and
// the typed keys (on KWin its clicks too); the release removes it. What the
// compositor shows is read from its screenshots (grim; KWin's ScreenShot2).
// Where KWin takes none (KWin 6 compositing without OpenGL), what the app
// drew and where is read from its state query instead, and the pixels are
// left unchecked.
#include "../../common/E2eSupport.h"
#include "PresenterPixels.h"
#ifdef VEL_E2E_KWIN
#include "../../common/HeadlessKwin.h"

#include <QDBusConnection>
#include <QDBusReply>
#else
#include "../../common/HeadlessSway.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

using namespace presenter_pixels;

using E2e::stop;
#ifdef VEL_E2E_KWIN
using HeadlessCompositor = HeadlessKwin;
#else
using HeadlessCompositor = HeadlessSway;
#endif
constexpr int kWidth = HeadlessCompositor::kWidth;
constexpr int kHeight = HeadlessCompositor::kHeight;
const QColor kRed(255, 0, 0);
#ifdef VEL_E2E_KWIN
const char *const kName = "KWin";
// KWin tells the app the pointer through a script: the overlays take no
// input, the magnifier is the desktop's own zoom.
const QStringList kScanLines = {QStringLiteral("Spotlight: layer-shell surface of the app's own Wayland "
                                               "connection, never focused and taking no input"),
    QStringLiteral("Laser dot: layer-shell surface of the app's own Wayland connection, never focused and "
                   "taking no input")};
#else
const char *const kName = "sway";
const QStringList kScanLines
    = {QStringLiteral("Spotlight: layer-shell surface"), QStringLiteral("Laser dot: layer-shell surface"),
        QStringLiteral("Zoom: lens (the app's own, fed by the compositor's screen copy)")};
#endif

} // namespace

class tst_wayland_presenter_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    HeadlessCompositor m_compositor;
    QProcessEnvironment m_session;
    QProcess m_app;
    QProcess m_target;
    QProcess m_pointer;
    QString m_socket;
    QByteArray m_targetOutput;
    int m_shots = 0;
    bool m_pixels = true;

    QString sim(const QStringList &command) { return E2e::sim(m_socket, command); }
    QByteArray targetOutput()
    {
        m_targetOutput += m_target.readAllStandardOutput();
        return m_targetOutput;
    }
    // One line to the test's pointer (and, on KWin, keyboard).
    bool input(const QString &line)
    {
        m_pointer.readAllStandardOutput();
        m_pointer.write((line + QLatin1Char('\n')).toUtf8());
        return m_pointer.waitForReadyRead(5000) && m_pointer.readAllStandardOutput().contains("ok");
    }
    bool movePointer(int x, int y) { return input(QStringLiteral("move %1 %2").arg(x).arg(y)); }
    // Whether the app's pointer script runs in KWin (always false on sway).
    bool pointerScriptLoaded()
    {
#ifdef VEL_E2E_KWIN
        QDBusConnection bus
            = QDBusConnection::connectToBus(m_session.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                m_session.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
        const QDBusReply<bool> loaded = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("isScriptLoaded"))
            << QStringLiteral("travik-vazade-presenter-pointer"));
        return loaded.isValid() && loaded.value();
#else
        return false;
#endif
    }
    // The tool as the app reports it (the spotlight for 2, the laser dot
    // for 1): visible, its surface's size, the pointer it heard of, the
    // drawn circle or dot, whether KWin's script told it, frames sent.
    QJsonObject toolState(int function)
    {
        return E2e::uiState(
            m_socket, function == 2 ? QStringLiteral("spotlight") : QStringLiteral("laserDot"));
    }
    // True when the app shows the tool centred on `at` on a surface that
    // covers a whole screen, told the pointer by KWin's script, and has sent
    // the compositor a frame since it had sent `frames`.
    bool drawnAt(int function, const QPoint &at, int frames)
    {
        const QJsonObject state = toolState(function);
        const QJsonObject shape = state.value(QStringLiteral("shape")).toObject();
        const QRect drawn(shape.value(QStringLiteral("x")).toInt(), shape.value(QStringLiteral("y")).toInt(),
            shape.value(QStringLiteral("width")).toInt(), shape.value(QStringLiteral("height")).toInt());
        return state.value(QStringLiteral("visible")).toBool()
            && state.value(QStringLiteral("width")).toInt() == kWidth
            && state.value(QStringLiteral("height")).toInt() == kHeight
            && state.value(QStringLiteral("pointerFromScript")).toBool() && !drawn.isEmpty()
            && drawn.topLeft() + QPoint(drawn.width() / 2, drawn.height() / 2) == at
            && state.value(QStringLiteral("frames")).toInt() > frames;
    }
    int framesSent(int function)
    {
        return toolState(function).value(QStringLiteral("frames")).toInt();
    }
    bool toolVisible(int function)
    {
        return toolState(function).value(QStringLiteral("visible")).toBool();
    }
    QImage screenshot()
    {
        const QString name
            = QStringLiteral("presenter-%1-%2.png").arg(QTest::currentDataTag()).arg(++m_shots);
        const QString file = m_home.filePath(name);
#ifdef VEL_E2E_KWIN
        if (!m_compositor.screenshot().save(file))
            return QImage();
#else
        QProcess grim;
        grim.setProcessEnvironment(m_session);
        grim.start(QStringLiteral("grim"), {file});
        if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
            return QImage();
#endif
        if (const QString keep = qEnvironmentVariable("VEL_E2E_SHOTS"); !keep.isEmpty()) {
            QDir().mkpath(keep);
            QFile::remove(keep + QLatin1Char('/') + name);
            QFile::copy(file, keep + QLatin1Char('/') + name);
        }
        return QImage(file);
    }
    // True when the screen shows `color` at `at` (and, where given, `other` at
    // `elsewhere`): the compositor draws what the app sent at its next frame.
    bool shows(
        const QPoint &at, const QColor &color, const QPoint &elsewhere = {-1, -1}, const QColor &other = {})
    {
        const QImage shot = screenshot();
        if (shot.size() != QSize(kWidth, kHeight))
            return false;
        return near(shot.pixel(at), color) && (elsewhere.x() < 0 || near(shot.pixel(elsewhere), other));
    }

    void startApp(int function)
    {
        stop(m_app);
        const QString user = m_home.filePath(QStringLiteral("user-%1").arg(function));
        const QString config = user + QStringLiteral("/.config/travik-vazade");
        QVERIFY(QDir().mkpath(config));
        QFile ini(config + QStringLiteral("/defaults.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // No instructions window: the magnifier's lens is all that shows.
        ini.write(
            "[General]\nindexOfFunctionKey=" + QByteArray::number(function) + "\nmagnifierSwitchKey=0\n");
        ini.close();
        QProcessEnvironment env = m_session;
        env.insert(QStringLiteral("HOME"), user);
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
#ifndef VEL_E2E_KWIN
        // KWin's scripting is on the compositor's bus; sway needs none.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
#endif
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);
    }
    // The main window opens with the app and takes the focus; the presenter
    // then clicks back into the slide (on sway: its focus command).
    bool focusTheSlide()
    {
#ifdef VEL_E2E_KWIN
        // A click into the slide's lower left corner, away from the main window.
        const qsizetype mark = targetOutput().size();
        if (!movePointer(20, kHeight - 20) || !input(QStringLiteral("click")))
            return false;
        return QTest::qWaitFor([&] { return targetOutput().mid(mark).contains("click "); }, 5000);
#else
        QProcess swaymsg;
        swaymsg.setProcessEnvironment(m_session);
        swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("[title=\"^presentation$\"] focus")});
        return swaymsg.waitForFinished(5000) && swaymsg.exitCode() == 0;
#endif
    }
    bool typeIntoTheSlide(const QString &text)
    {
#ifdef VEL_E2E_KWIN
        return input(QStringLiteral("type ") + text);
#else
        QProcess wtype;
        wtype.setProcessEnvironment(m_session);
        wtype.start(QStringLiteral("wtype"), {text});
        return wtype.waitForFinished(5000) && wtype.exitCode() == 0;
#endif
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
#ifdef VEL_E2E_KWIN
        // The app (its paste key, unused here) and the test's input helper
        // are granted KWin's fake input, as installed desktop entries would.
        QVERIFY(m_compositor.grant(
            QFileInfo(QStringLiteral(VEL_APP_PATH)).canonicalFilePath(), QStringLiteral(VEL_DESKTOP_ENTRY)));
        QVERIFY(m_compositor.grant(
            QFileInfo(QStringLiteral(POINTER_PATH)).canonicalFilePath(), QStringLiteral(VEL_DESKTOP_ENTRY)));
        const QString error = m_compositor.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_session = m_compositor.clientEnvironment();
        m_pixels = m_compositor.canScreenshot();
        if (!m_pixels)
            qInfo("KWin composites without OpenGL here and takes no screenshots: pixels are not checked, "
                  "the app's state says what it drew and where");
#else
        for (const char *tool : {"grim", "wtype", "swaymsg"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(
                    qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool)));
        }
        const QString error = m_compositor.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_session = m_compositor.clientEnvironment();
        // The sway socket lets swaymsg reach it.
        const QStringList socks = QDir(m_session.value(QStringLiteral("XDG_RUNTIME_DIR")))
                                      .entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
        QVERIFY2(!socks.isEmpty(), "sway opened no IPC socket");
        m_session.insert(QStringLiteral("SWAYSOCK"),
            m_session.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socks.first());
#endif
        m_socket = QStringLiteral("tv-wayland-presenter-%1").arg(QCoreApplication::applicationPid());

        m_pointer.setProcessEnvironment(m_session);
        m_pointer.start(QStringLiteral(POINTER_PATH), {QString::number(kWidth), QString::number(kHeight)});
        QVERIFY(m_pointer.waitForStarted());
        QVERIFY(m_pointer.waitForReadyRead(10000));
        QVERIFY(m_pointer.readAllStandardOutput().contains("ready"));

        m_target.setProcessEnvironment(m_session);
        m_target.start(QStringLiteral(TARGET_PATH), {QStringLiteral("--white")});
        QVERIFY(m_target.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(targetOutput().contains("ready\n"), 10000);
    }

    void cleanupTestCase()
    {
        stop(m_app);
        stop(m_target);
        m_pointer.closeWriteChannel();
        stop(m_pointer);
        m_compositor.stop();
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
        const QString out = E2e::deviceScan(m_session);
        QVERIFY(!out.isEmpty());
        for (const QString &line : kScanLines)
            QVERIFY2(out.contains(line), qPrintable(out));
    }

    // Compositor × tool: the tool shows at the pointer, follows it, leaves
    // the keyboard to the slide and goes on release. `at` and `away` are
    // where the pointer is put and a point the tool must not reach.
    void toolAboveTheSlide_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<QPoint>("first");
        QTest::addColumn<QPoint>("second");
        QTest::addRow("%s, spotlight", kName) << 2 << QPoint(900, 550) << QPoint(300, 250);
        QTest::addRow("%s, laser dot", kName) << 1 << QPoint(900, 550) << QPoint(300, 250);
#ifndef VEL_E2E_KWIN
        // On KWin the magnifier is the desktop's zoom.
        QTest::addRow("%s, lens", kName) << 3 << QPoint(640, 400) << QPoint(900, 600);
#endif
    }
    void toolAboveTheSlide()
    {
        QFETCH(int, function);
        QFETCH(QPoint, first);
        QFETCH(QPoint, second);
        startApp(function);
        QVERIFY(focusTheSlide());
        QVERIFY(movePointer(first.x(), first.y()));
        if (m_pixels)
            QTRY_VERIFY_WITH_TIMEOUT(shows(QPoint(100, 700), kWhite), 5000);
        else
            QVERIFY(!toolVisible(function));
        const qsizetype mark = targetOutput().size();
        // KWin's script runs only during the hold.
        QVERIFY(!pointerScriptLoaded());

        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        auto release = qScopeGuard([this] { sim({QStringLiteral("key"), QStringLiteral("0x73")}); });
        // The tool appears where the pointer is, before the pointer moves
        // (sway tells a surface mapped under the pointer where it is; KWin's
        // script reports it as it starts).
        if (!m_pixels) {
            // At the pointer from the moment it shows (never first where
            // the last hold left it), then sent in a frame after the first,
            // empty one.
            QTRY_VERIFY_WITH_TIMEOUT(toolVisible(function), 5000);
            QVERIFY2(drawnAt(function, first, 0), qPrintable(QJsonDocument(toolState(function)).toJson()));
            QTRY_VERIFY_WITH_TIMEOUT(drawnAt(function, first, 1), 5000);
        }
        switch (m_pixels ? function : 0) {
        case 2: {
            // From its first frame the veil has its clear circle at the
            // pointer: until it shows, every shot is the bare slide, never a
            // veil over the pointer too.
            QElapsedTimer clock;
            clock.start();
            bool veiled = false;
            while (!veiled && clock.elapsed() < 5000) {
                const QImage shot = screenshot();
                QCOMPARE(shot.size(), QSize(kWidth, kHeight));
                veiled = near(shot.pixel(QPoint(100, 700)), kVeiled);
                QVERIFY2(near(shot.pixel(first + kBesideCursor), kWhite),
                    qPrintable(QStringLiteral("the veil covers the pointer in shot %1").arg(m_shots)));
            }
            QVERIFY(veiled);
            break;
        }
        case 1:
            QTRY_VERIFY_WITH_TIMEOUT(
                shows(first + kBesideCursor, kDefaultDot, QPoint(100, 700), kWhite), 5000);
            break;
        case 3: {
            // The lens (360 px, at 2×) beside the copied area: the red 20 px
            // square under the pointer is 40 px wide there (the copied
            // cursor covers its lower right quarter).
            const QPoint centre(640 + 90 + 24 + 180, 180);
            QTRY_VERIFY_WITH_TIMEOUT(
                shows(centre + QPoint(15, -15), kRed, centre + QPoint(-15, -15), kRed), 5000);
            QVERIFY(shows(centre + QPoint(-15, 15), kRed, centre + QPoint(-25, 0), kWhite));
            QVERIFY(shows(centre + QPoint(0, -25), kWhite));
            break;
        }
        }

        // The tool follows the pointer.
        const int framesBefore = framesSent(function);
        QVERIFY(movePointer(second.x(), second.y()));
        if (!m_pixels)
            QTRY_VERIFY2_WITH_TIMEOUT(drawnAt(function, second, framesBefore),
                qPrintable(QJsonDocument(toolState(function)).toJson()), 5000);
        switch (m_pixels ? function : 0) {
        case 2:
            QTRY_VERIFY_WITH_TIMEOUT(
                shows(first + kBesideCursor, kVeiled, second + kBesideCursor, kWhite), 5000);
            break;
        case 1:
            QTRY_VERIFY_WITH_TIMEOUT(
                shows(second + kBesideCursor, kDefaultDot, first + kBesideCursor, kWhite), 5000);
            break;
        case 3:
            // The lens went to the other side of the new copied area (its
            // frame drawn from 426, 126) and no longer shows the square.
            QTRY_VERIFY_WITH_TIMEOUT(
                shows(QPoint(640 + 90 + 24 + 180, 180), kWhite, QPoint(427, 127), QColor(60, 60, 60)), 5000);
            break;
        }

        // The slide keeps the keyboard: typed keys reach it, its field never
        // lost the focus.
        QVERIFY(typeIntoTheSlide(QStringLiteral("abc")));
        QTRY_VERIFY2_WITH_TIMEOUT(
            targetOutput().mid(mark).contains("abc\n"), targetOutput().constData(), 5000);
        QVERIFY2(!targetOutput().mid(mark).contains("focus-lost"), targetOutput().constData());
#ifdef VEL_E2E_KWIN
        QVERIFY(pointerScriptLoaded());
        // The overlay takes no input on KWin: a click reaches the slide.
        QVERIFY(input(QStringLiteral("click")));
        const QByteArray click = QStringLiteral("click %1 %2\n").arg(second.x()).arg(second.y()).toUtf8();
        QTRY_VERIFY2_WITH_TIMEOUT(targetOutput().mid(mark).contains(click), targetOutput().constData(), 5000);
#endif

        release.dismiss();
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x73")}), QStringLiteral("ok"));
        // Where the tool was: the slide again (at the first place the lens
        // row has the red square of the slide itself).
        const QPoint firstPlace = function == 3 ? QPoint(640 + 90 + 24 + 180, 180) : first + kBesideCursor;
        if (m_pixels) {
            QTRY_VERIFY_WITH_TIMEOUT(shows(firstPlace, kWhite, second + kBesideCursor, kWhite), 5000);
            QVERIFY(shows(QPoint(100, 700), kWhite, QPoint(427, 127), kWhite));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!toolState(function).value(QStringLiteral("shown")).toBool(), 5000);
        }
        // KWin's script goes with the tool.
        QTRY_VERIFY_WITH_TIMEOUT(!pointerScriptLoaded(), 5000);
    }

    // The release never comes from a receiver that is gone or an app that
    // quit: the veil goes with them.
    void unplugOrQuitRemovesTheVeil_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addRow("%s, unplug", kName) << false;
        QTest::addRow("%s, quit", kName) << true;
    }
    void unplugOrQuitRemovesTheVeil()
    {
        QFETCH(bool, quit);
        startApp(2);
        QVERIFY(focusTheSlide());
        QVERIFY(movePointer(900, 550));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        if (m_pixels)
            QTRY_VERIFY_WITH_TIMEOUT(shows(QPoint(100, 700), kVeiled), 5000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(toolVisible(2) && pointerScriptLoaded(), 5000);
        if (quit)
            stop(m_app);
        else
            QCOMPARE(sim({QStringLiteral("unplug")}), QStringLiteral("ok"));
        if (m_pixels)
            QTRY_VERIFY_WITH_TIMEOUT(shows(QPoint(100, 700), kWhite), 5000);
        else if (!quit)
            QTRY_VERIFY_WITH_TIMEOUT(!toolState(2).value(QStringLiteral("shown")).toBool(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!pointerScriptLoaded(), 5000);
    }

#ifdef VEL_E2E_KWIN
    // With two screens the tool covers the one the pointer is on, and KWin's
    // positions are taken as that screen's: the dot shows at the pointer on
    // the right-hand screen (over KWin's bare, black desktop).
    void laserDotOnTheSecondScreen()
    {
        stop(m_app);
        HeadlessKwin kwin;
        kwin.setOutputCount(2);
        QVERIFY(kwin.grant(
            QFileInfo(QStringLiteral(VEL_APP_PATH)).canonicalFilePath(), QStringLiteral(VEL_DESKTOP_ENTRY)));
        QVERIFY(kwin.grant(
            QFileInfo(QStringLiteral(POINTER_PATH)).canonicalFilePath(), QStringLiteral(VEL_DESKTOP_ENTRY)));
        const QString error = kwin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QProcessEnvironment firstSession = m_session;
        m_session = kwin.clientEnvironment();
        QProcess pointer;
        auto restore = qScopeGuard([&] {
            stop(m_app);
            pointer.closeWriteChannel();
            stop(pointer);
            m_session = firstSession;
        });
        pointer.setProcessEnvironment(m_session);
        pointer.start(QStringLiteral(POINTER_PATH));
        QVERIFY(pointer.waitForReadyRead(10000));
        QVERIFY(pointer.readAllStandardOutput().contains("ready"));
        const QPoint at(300, 250); // on the second screen
        pointer.write(QStringLiteral("move %1 %2\n").arg(kWidth + at.x()).arg(at.y()).toUtf8());
        QVERIFY(pointer.waitForReadyRead(5000));
        startApp(1);
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        auto release = qScopeGuard([this] { sim({QStringLiteral("key"), QStringLiteral("0x73")}); });
        const QRect second(kWidth, 0, kWidth, kHeight);
        const auto dotAtThePointer = [&] {
            if (!kwin.canScreenshot()) {
                // The screen KWin shows the surface on, as it tells the app.
                const QJsonObject screen = toolState(1).value(QStringLiteral("screen")).toObject();
                return drawnAt(1, at, 0) && screen.value(QStringLiteral("x")) == kWidth
                    && screen.value(QStringLiteral("y")) == 0;
            }
            const QImage shot = kwin.screenshot(second);
            return shot.size() == second.size() && near(shot.pixel(at + kBesideCursor), kDefaultDot);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(dotAtThePointer(), qPrintable(QJsonDocument(toolState(1)).toJson() + QJsonDocument(E2e::uiState(m_socket, QStringLiteral("wayland"))).toJson()), 5000);
    }
#endif
};

QTEST_GUILESS_MAIN(tst_wayland_presenter_e2e)
#include "tst_wayland_presenter_e2e.moc"
