// The real binary with the simulated receiver on a private X display: the
// M key shows each tool where the pointer is, the tool follows the pointer,
// the volume key resizes it, release and unplug remove it, the presentation
// keeps the keyboard focus and clicks reach it. Run with a compositor and
// without one (then the veil must still show the circle, never a black screen).
#include "PresenterPixels.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

using namespace presenter_pixels;

const QString kSimPath = QStringLiteral(VEL_BINARY_DIR "/tools/sim/travik-vazade-sim");
const QColor kSlide(40, 160, 90);

// Worked example: the slide (40, 160, 90) scaled by 15 / 100 with integer division gives (6, 24,
// 13) under a blending compositor; without one, only pure black is expected.
QColor veiled(bool composited)
{
    // Black at 85 % over the slide, or opaque black where nothing blends.
    return composited ? QColor(kSlide.red() * 15 / 100, kSlide.green() * 15 / 100, kSlide.blue() * 15 / 100)
                      : QColor(0, 0, 0);
}
} // namespace

// Each test case starts its own app against one Xvfb display and one presentation window that stay
// up for the whole run; the compositor and app are stopped again after every case.
class tst_presenter_e2e : public QObject
{
    Q_OBJECT

    QProcess m_xvfb;
    // Started only for the composited rows; cleanup kills it, so the rows without a compositor
    // really run without one.
    QProcess m_compositor;
    // The presentation window: it prints "ready" once up and one "click x y" line per click it
    // receives.
    QProcess m_target;
    QProcess m_app;
    // Filled from the display number Xvfb writes, so env() is only usable after initTestCase has
    // read it.
    QString m_display;
    QTemporaryDir m_home;
    // Per-run name passed both to the app and to every sim command, so the commands reach this
    // test's app.
    QString m_socket;
    // Holds all target output read so far, because each read empties the process buffer.
    QByteArray m_targetOut;

    // Every child gets the private display and the temporary HOME; the XDG, Wayland and bus
    // variables are removed so no child can reach the surrounding desktop session or its settings.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), m_display);
        e.insert(QStringLiteral("HOME"), m_home.path());
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME",
                 "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            e.remove(QString::fromLatin1(name));
        return e;
    }

    // Waits at most 10 s; an unfinished process gives an empty array. Binary output (text false)
    // is left untrimmed, since trimming would cut bytes off the PPM image.
    QByteArray run(const QString &program, const QStringList &args, bool text = true)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(program, args);
        if (!p.waitForFinished(10000))
            return QByteArray();
        const QByteArray out = p.readAllStandardOutput();
        return text ? out.trimmed() : out;
    }
    QByteArray sim(const QStringList &command)
    {
        return run(kSimPath, QStringList {"--socket", m_socket} + command);
    }
    QByteArray xdotool(const QStringList &args) { return run(QStringLiteral("xdotool"), args); }
    // ImageMagick's import grabs the whole root window as an 8-bit PPM on stdout; a failed grab
    // yields a null image.
    QImage shot()
    {
        return QImage::fromData(
            run(QStringLiteral("import"), {"-window", "root", "-depth", "8", "ppm:-"}, false), "PPM");
    }
    // The app's main window opens at the top left (900 × 600): the points
    // looked at lie outside it, on the slide.
    QRgb pixel(int x, int y)
    {
        const QImage image = shot();
        // A failed grab reads as 0 rather than touching a null image.
        return image.isNull() ? 0 : image.pixel(x, y);
    }
    QByteArray focus() { return xdotool({QStringLiteral("getwindowfocus")}); }
    bool targetPrinted(const QByteArray &line)
    {
        // Appending before searching lets a line printed between two polls still be found later;
        // the trailing newline stops "click 1150 250" matching a longer line such as "click 1150
        // 2500".
        m_targetOut += m_target.readAllStandardOutput();
        return m_targetOut.contains(line + '\n');
    }

    void startApp(int function)
    {
        // Wiping HOME drops settings stored by earlier cases, such as a size the volume key saved,
        // so the checks on stored values below start from a fresh file.
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.filePath(QStringLiteral(".config/travik-vazade")));
        QDir().mkpath(m_home.filePath(QStringLiteral("run")));
        // Owner-only permissions, as the XDG runtime directory rules demand.
        QFile::setPermissions(
            m_home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile ini(m_home.filePath(QStringLiteral(".config/travik-vazade/defaults.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The function index picks the tool: the rows use 2 for the spotlight, 1 for the laser
        // dot, 3 for the magnifier.
        ini.write("[General]\nindexOfFunctionKey=" + QByteArray::number(function) + "\n");
        ini.close();
        m_app.setProcessEnvironment(env());
        m_app.start(QStringLiteral(VEL_APP_PATH), {"--simulate-receiver", "--sim-socket", m_socket});
        QVERIFY(m_app.waitForStarted());
        // Keys are only sent once the simulator reports the app connected, or the first press
        // could be lost.
        QTRY_VERIFY_WITH_TIMEOUT(sim({"info"}).contains("connected=1"), 15000);
    }
    // Ends the app gently first and kills it only after 5 s; stopping an app that is not running
    // does nothing.
    void stopApp()
    {
        if (m_app.state() == QProcess::NotRunning)
            return;
        m_app.terminate();
        if (!m_app.waitForFinished(5000))
            m_app.kill();
        m_app.waitForFinished(2000);
    }
    // The app's main window takes the focus when it opens; the presentation
    // gets it back before the M key is pressed.
    QByteArray focusThePresentation()
    {
        // The anchored pattern matches only a window titled exactly "presentation"; the first id
        // found is used.
        const QByteArray window = xdotool({"search", "--name", "^presentation$"}).split('\n').value(0);
        if (window.isEmpty())
            return QByteArray();
        xdotool({"windowfocus", "--sync", QString::fromLatin1(window)});
        // Empty unless the focus really moved, which every caller checks with QVERIFY.
        return focus() == window ? window : QByteArray();
    }

    // Returns the trimmed text after "key=", or an empty string when the file or the key is
    // missing; the '=' keeps a key from matching a longer key that starts with it.
    QString storedValue(const QByteArray &key)
    {
        QFile ini(m_home.filePath(QStringLiteral(".config/travik-vazade/defaults.ini")));
        if (!ini.open(QIODevice::ReadOnly))
            return QString();
        for (const QByteArray &line : ini.readAll().split('\n')) {
            if (line.startsWith(key + '='))
                return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The process id keeps the socket names of parallel runs apart.
        m_socket = QStringLiteral("tv-presenter-e2e-%1").arg(QCoreApplication::applicationPid());
        // With -displayfd 1, Xvfb chooses a free display and writes its number to stdout; a ':' is
        // prepended to form DISPLAY.
        m_xvfb.start(
            QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
        if (!m_xvfb.waitForStarted())
            QSKIP("Xvfb is not installed");
        QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine(), 10000);
        m_display = QStringLiteral(":") + QString::fromUtf8(m_xvfb.readLine()).trimmed();

        // Started after m_display is set, because env() reads it.
        m_target.setProcessEnvironment(env());
        m_target.start(QStringLiteral(TARGET_PATH), {});
        QVERIFY(m_target.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(targetPrinted("ready"), 10000);
    }

    void cleanupTestCase()
    {
        stopApp();
        for (QProcess *p : {&m_target, &m_compositor, &m_xvfb}) {
            p->kill();
            p->waitForFinished(3000);
        }
    }

    // Runs after every case, so each one starts with no app and no compositor.
    void cleanup()
    {
        stopApp();
        m_compositor.kill();
        m_compositor.waitForFinished(3000);
    }

    void eachToolFollowsResizesAndGoes_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<bool>("composited");
        QTest::newRow("spotlight, compositor") << 2 << true;
        QTest::newRow("spotlight, no compositor") << 2 << false;
        QTest::newRow("laser dot, compositor") << 1 << true;
        QTest::newRow("laser dot, no compositor") << 1 << false;
        // The lens runs only without a compositor.
        QTest::newRow("magnifier lens") << 3 << false;
    }
    void eachToolFollowsResizesAndGoes()
    {
        QFETCH(int, function);
        QFETCH(bool, composited);
        if (composited) {
            m_compositor.setProcessEnvironment(env());
            m_compositor.start(QStringLiteral("xcompmgr"), {});
            if (!m_compositor.waitForStarted())
                QSKIP("xcompmgr is not installed");
            // Retries until xprop finishes on the display, i.e. the X server answers again with
            // the compositor attached.
            QTRY_VERIFY(!run(QStringLiteral("xprop"), {"-root", "-len", "0"}).isNull());
        }
        startApp(function);
        const QByteArray focused = focusThePresentation();
        QVERIFY(!focused.isEmpty());

        // (1000, 650) lies outside the 900 × 600 main window, so the pixels checked there are the
        // slide's.
        xdotool({"mousemove", "1000", "650"});
        // 0x72 is the press that shows the tool; 0x73 further down is the release that removes it.
        QCOMPARE(sim({"key", "0x72"}), QByteArray("ok"));
        const auto lensShown = [&] {
            return !xdotool({"search", "--onlyvisible", "--name", "Travik Vazade magnifier"}).isEmpty();
        };
        switch (function) {
        case 2:
            // Spotlight: a far point is veiled while the point under the pointer stays the slide's
            // colour.
            QTRY_VERIFY_WITH_TIMEOUT(near(pixel(100, 700), veiled(composited)), 5000);
            QVERIFY(near(pixel(1000, 650), kSlide));
            break;
        case 1:
            // Laser dot: the dot colour at the pointer, the bare slide far from it.
            QTRY_VERIFY_WITH_TIMEOUT(near(pixel(1000, 650), kDefaultDot), 5000);
            QVERIFY(near(pixel(100, 700), kSlide));
            break;
        case 3:
            QTRY_VERIFY_WITH_TIMEOUT(lensShown(), 5000);
            break;
        }
        QCOMPARE(focus(), focused);

        // The tool follows the pointer, and a click at the pointer reaches
        // the slide under the overlay.
        xdotool({"mousemove", "1150", "250"});
        // The old point (1000, 650) is about 427 px from (1150, 250), so it is now under the veil.
        if (function == 2) {
            QTRY_VERIFY_WITH_TIMEOUT(near(pixel(1000, 650), veiled(composited)), 5000);
            QVERIFY(near(pixel(1150, 250), kSlide));
        } else if (function == 1) {
            QTRY_VERIFY_WITH_TIMEOUT(near(pixel(1150, 250), kDefaultDot), 5000);
            QVERIFY(near(pixel(1000, 650), kSlide));
        }
        xdotool({"click", "1"});
        // The target printing the click position proves the overlay let the click through.
        QTRY_VERIFY_WITH_TIMEOUT(targetPrinted("click 1150 250"), 5000);

        // Volume up: one step larger, stored.
        QCOMPARE(sim({"key", "0x78"}), QByteArray("ok"));
        if (function == 2) {
            QTRY_COMPARE_WITH_TIMEOUT(storedValue("indexOfJuguangdengKey"), QStringLiteral("1"), 5000);
            // (1150, 550) is 300 px from the pointer, so it must show the slide once the circle
            // has grown.
            QTRY_VERIFY_WITH_TIMEOUT(near(pixel(1150, 250 + 300), kSlide), 5000); // radius 400 now
        } else if (function == 1) {
            QTRY_COMPARE_WITH_TIMEOUT(storedValue("indexOfShumaguangKey"), QStringLiteral("1"), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(near(pixel(1150 + 22, 250), kDefaultDot), 5000); // radius 30 now
        }
        QCOMPARE(sim({"key", "0x73"}), QByteArray("ok"));
        // The lens is checked by its window going away; the spotlight and dot by both earlier
        // points showing the bare slide.
        if (function == 3)
            QTRY_VERIFY_WITH_TIMEOUT(!lensShown(), 5000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(near(pixel(1000, 650), kSlide) && near(pixel(1150, 250), kSlide), 5000);
        QCOMPARE(focus(), focused);
    }

    // The function changes while the key is held (a double click): the
    // release still removes the tool its press showed.
    void releaseRemovesTheToolOfThePress()
    {
        startApp(2);
        QVERIFY(!focusThePresentation().isEmpty());
        xdotool({"mousemove", "1000", "650"});
        QCOMPARE(sim({"key", "0x72"}), QByteArray("ok"));
        // No compositor runs in this case, so the veil is opaque black.
        QTRY_VERIFY_WITH_TIMEOUT(near(pixel(100, 700), veiled(false)), 5000);
        // 0x70 switches the function while M is held; the stored value is awaited so the release
        // comes only after the switch.
        QCOMPARE(sim({"key", "0x70"}), QByteArray("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(storedValue("indexOfFunctionKey") != QLatin1String("2"), 5000);
        QCOMPARE(sim({"key", "0x73"}), QByteArray("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(near(pixel(100, 700), kSlide), 5000);
    }

    // The release never comes from a receiver that is gone.
    void unplugWhileHeldRemovesTheTool()
    {
        startApp(2);
        QVERIFY(!focusThePresentation().isEmpty());
        xdotool({"mousemove", "1000", "650"});
        QCOMPARE(sim({"key", "0x72"}), QByteArray("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(near(pixel(100, 700), veiled(false)), 5000);
        // The unplug replaces the release: the veil must go without any 0x73.
        QCOMPARE(sim({"unplug"}), QByteArray("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(near(pixel(100, 700), kSlide), 5000);
    }
};

// The test process itself draws nothing, so a core application is enough; only the child processes
// use the display.
QTEST_GUILESS_MAIN(tst_presenter_e2e)
#include "tst_presenter_e2e.moc"
