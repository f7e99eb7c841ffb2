// The app on a Wayland desktop as people have it, on a headless sway started
// here: a laptop screen (1280 × 800 at scale 1) with a projector beside it
// (2560 × 1600 at scale 2, to its right), and a seat that has no mouse until
// one is plugged in. The real binary with the simulated receiver and the
// local service; what the compositor shows is read from its screenshots of
// each output (grim -o), what the app's own connection sees from its state
// query.
#include "../../common/E2eSupport.h"
#include "../../common/HeadlessSway.h"
#include "../../common/LocalServiceProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using E2e::stop;
using E2e::toneWav;
constexpr int kWidth = HeadlessSway::kWidth;
constexpr int kHeight = HeadlessSway::kHeight;
// The projector in the desktop's layout: right of the laptop, as large in
// logical units, twice as many pixels.
const QRect kLaptop(0, 0, kWidth, kHeight);
const QRect kProjector(kWidth, 0, HeadlessSway::kProjectorWidth / HeadlessSway::kProjectorScale,
    HeadlessSway::kProjectorHeight / HeadlessSway::kProjectorScale);
const QColor kLaptopSlide(0, 0, 200);
const QColor kProjectorSlide(255, 255, 255);
const QColor kLensFrame(60, 60, 60);

bool near(QRgb pixel, const QColor &color, int tolerance = 12)
{
    return qAbs(qRed(pixel) - color.red()) <= tolerance && qAbs(qGreen(pixel) - color.green()) <= tolerance
        && qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

int count(const QImage &image, const QColor &color, const QRect &area = QRect())
{
    const QRect within = area.isNull() ? image.rect() : area.intersected(image.rect());
    int n = 0;
    for (int y = within.top(); y <= within.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = within.left(); x <= within.right(); ++x)
            n += near(line[x], color) ? 1 : 0;
    }
    return n;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The bounding box of the pixels of `color`.
QRect boxOf(const QImage &image, const QColor &color)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (near(line[x], color, 2))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The bounding box of what is drawn (anything not white) within `area`.
QRect inkOf(const QImage &image, const QRect &area)
{
    QRect box;
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = within.left(); x <= within.right(); ++x) {
            if (!near(line[x], Qt::white, 40))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

} // namespace

class tst_wayland_screens_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<HeadlessSway> m_sway;
    QProcessEnvironment m_session;
    LocalServiceProcess m_service;
    QProcess m_app;
    QProcess m_pointer;
    std::vector<std::unique_ptr<QProcess>> m_windows;
    QString m_socket;
    QString m_wav;
    int m_shots = 0;

    QString sim(const QStringList &command) { return E2e::sim(m_socket, command); }
    QJsonObject state(const QString &part) { return E2e::uiState(m_socket, part); }
    QString dump(const QString &part) { return QString::fromUtf8(QJsonDocument(state(part)).toJson()); }

    // A sway of its own for each group of cases; the windows and the app of
    // the previous group go with the previous sway.
    void startSway(bool projector)
    {
        stopAll();
        m_sway = std::make_unique<HeadlessSway>(HeadlessSway::Options {projector, false, {}});
        const QString error = m_sway->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_session = m_sway->clientEnvironment();
        const QStringList socks = QDir(m_session.value(QStringLiteral("XDG_RUNTIME_DIR")))
                                      .entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
        QVERIFY2(!socks.isEmpty(), "sway opened no IPC socket");
        m_session.insert(QStringLiteral("SWAYSOCK"),
            m_session.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socks.first());
    }
    void stopAll()
    {
        stop(m_app);
        m_pointer.closeWriteChannel();
        stop(m_pointer);
        for (auto &window : m_windows)
            stop(*window);
        m_windows.clear();
        if (m_sway)
            m_sway->stop();
    }
    bool swaymsg(const QStringList &arguments) { return m_sway->swaymsg(arguments); }
    // The test's mouse: a virtual pointer moved across the whole layout.
    void plugInPointer(const QSize &layout)
    {
        m_pointer.setProcessEnvironment(m_session);
        m_pointer.start(QStringLiteral(POINTER_PATH),
            {QString::number(layout.width()), QString::number(layout.height())});
        QVERIFY(m_pointer.waitForStarted());
        QVERIFY(m_pointer.waitForReadyRead(10000));
        QVERIFY(m_pointer.readAllStandardOutput().contains("ready"));
    }
    bool movePointer(const QPoint &to)
    {
        m_pointer.readAllStandardOutput();
        m_pointer.write(QStringLiteral("move %1 %2\n").arg(to.x()).arg(to.y()).toUtf8());
        return m_pointer.waitForReadyRead(5000) && m_pointer.readAllStandardOutput().contains("ok");
    }
    // A window of another program on `output`, started there (sway opens a
    // window on the focused output); waits until it has the focus.
    QProcess *openOn(const QString &output, const QString &program, QStringList arguments)
    {
        if (!swaymsg({QStringLiteral("focus"), QStringLiteral("output"), output}))
            return nullptr;
        // A full-screen slide names its screen: Qt would ask for the first.
        if (program == QLatin1String(TARGET_PATH))
            arguments << QStringLiteral("--screen") << output;
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_session);
        process->start(program, arguments);
        if (!process->waitForStarted())
            return nullptr;
        QByteArray out;
        if (!QTest::qWaitFor([&] { return (out += process->readAllStandardOutput()).contains("ready\n"); }, 10000))
            return nullptr;
        m_windows.push_back(std::move(process));
        return m_windows.back().get();
    }
    void startApp(int function)
    {
        stop(m_app);
        const QString user = m_home.filePath(QStringLiteral("user-%1").arg(function));
        const QString config = user + QStringLiteral("/.config/travik-vazade");
        QVERIFY(QDir().mkpath(config));
        {
            QSettings defaults(config + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
            defaults.setValue(QStringLiteral("indexOfFunctionKey"), function);
            defaults.setValue(QStringLiteral("magnifierSwitchKey"), 0);
        }
        QProcessEnvironment env = m_session;
        env.insert(QStringLiteral("HOME"), user);
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_service.pointAt(&env);
        QVERIFY(E2e::startApp(m_app, env, m_socket));
    }
    // One output as the compositor shows it, in its own pixels.
    QImage shot(const QString &output)
    {
        const QString name = QStringLiteral("screens-%1-%2-%3.png")
                                 .arg(QString::fromLatin1(QTest::currentTestFunction()))
                                 .arg(output)
                                 .arg(++m_shots);
        const QString file = m_home.filePath(name);
        QProcess grim;
        grim.setProcessEnvironment(m_session);
        grim.start(QStringLiteral("grim"), {QStringLiteral("-o"), output, file});
        if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
            return QImage();
        if (const QString keep = qEnvironmentVariable("VEL_E2E_SHOTS"); !keep.isEmpty()) {
            QDir().mkpath(keep);
            QFile::remove(keep + QLatin1Char('/') + name);
            QFile::copy(file, keep + QLatin1Char('/') + name);
        }
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }
    // The speech service's answer to the next session: TEXT once the audio ends.
    bool scriptFinal(const QString &text)
    {
        const QJsonObject step {{QStringLiteral("after"), QStringLiteral("end")},
            {QStringLiteral("pgs"), QStringLiteral("apd")}, {QStringLiteral("text"), text}};
        return m_service
                   .send("POST", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")),
                       QJsonDocument(QJsonObject {{QStringLiteral("steps"), QJsonArray {step}}}).toJson())
                   .status
            == 200;
    }
    bool toolVisible(const QString &tool) { return state(tool).value(QStringLiteral("visible")).toBool(); }
    QPoint toolScreen(const QString &tool)
    {
        const QJsonObject screen = state(tool).value(QStringLiteral("screen")).toObject();
        return QPoint(screen.value(QStringLiteral("x")).toInt(-1), screen.value(QStringLiteral("y")).toInt(-1));
    }
    QPoint toolCentre(const QString &tool)
    {
        const QJsonObject shape = state(tool).value(QStringLiteral("shape")).toObject();
        const QRect r(shape.value(QStringLiteral("x")).toInt(), shape.value(QStringLiteral("y")).toInt(),
            shape.value(QStringLiteral("width")).toInt(), shape.value(QStringLiteral("height")).toInt());
        return r.isEmpty() ? QPoint(-1, -1) : r.topLeft() + QPoint(r.width() / 2, r.height() / 2);
    }
    bool connectionIntact()
    {
        const QJsonObject wayland = state(QStringLiteral("wayland"));
        return wayland.value(QStringLiteral("connected")).toBool()
            && wayland.value(QStringLiteral("reconnections")).toInt() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        for (const char *tool : {"sway", "grim", "swaymsg"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool)));
        }
        const QString data = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY2(m_service.start(data), qPrintable(m_service.failure()));
        m_socket = QStringLiteral("tv-wayland-screens-%1").arg(QCoreApplication::applicationPid());
        m_wav = m_home.filePath(QStringLiteral("speech.wav"));
        QFile wav(m_wav);
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(toneWav(16000 * 3 / 2));
    }

    void cleanupTestCase() { stopAll(); }

    void cleanup()
    {
        if (m_app.state() == QProcess::Running) {
            sim({QStringLiteral("key"), QStringLiteral("0x73")});
            sim({QStringLiteral("key"), QStringLiteral("0x86")});
        }
    }

    // The lens held on either screen shows that screen, enlarged at its own
    // pixels, and nothing of the other.
    void lensShowsTheScreenUnderThePointer_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("slide");
        QTest::addColumn<QColor>("otherSlide");
        QTest::addColumn<QString>("otherOutput");
        QTest::newRow("laptop") << QStringLiteral("HEADLESS-1") << QPoint(500, 300) << kLaptopSlide
                                << kProjectorSlide << QStringLiteral("HEADLESS-2");
        QTest::newRow("projector") << QStringLiteral("HEADLESS-2") << kProjector.topLeft() + QPoint(500, 300)
                                   << kProjectorSlide << kLaptopSlide << QStringLiteral("HEADLESS-1");
    }
    void lensShowsTheScreenUnderThePointer()
    {
        QFETCH(QString, output);
        QFETCH(QPoint, at);
        QFETCH(QColor, slide);
        QFETCH(QColor, otherSlide);
        QFETCH(QString, otherOutput);
        if (QTest::currentDataTag() == QByteArray("laptop")) {
            startSway(true);
            QVERIFY(openOn(QStringLiteral("HEADLESS-1"), QStringLiteral(TARGET_PATH),
                {QStringLiteral("--color"), kLaptopSlide.name(), QStringLiteral("--title"), QStringLiteral("laptop")}));
            QVERIFY(openOn(QStringLiteral("HEADLESS-2"), QStringLiteral(TARGET_PATH),
                {QStringLiteral("--color"), kProjectorSlide.name(), QStringLiteral("--title"),
                    QStringLiteral("projector")}));
            plugInPointer(QSize(kWidth + kProjector.width(), kHeight));
            startApp(3);
        }
        QVERIFY(movePointer(at));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        auto release = qScopeGuard([this] { sim({QStringLiteral("key"), QStringLiteral("0x73")}); });
        QImage here;
        // The lens's frame shows on the screen under the pointer...
        QTRY_VERIFY_WITH_TIMEOUT(count(here = shot(output), kLensFrame) > 200, 5000);
        // ...with that screen's picture in it, not the other's (the pointer,
        // enlarged with the rest, is black and white).
        const QRect lens = boxOf(here, kLensFrame);
        QVERIFY(count(here, otherSlide, lens) < lens.width() * lens.height() / 20);
        QVERIFY(count(here, slide, lens) > lens.width() * lens.height() / 2);
        // The other screen shows its slide alone.
        const QImage there = shot(otherOutput);
        QCOMPARE(count(there, kLensFrame), 0);
        QVERIFY(connectionIntact());
    }

    // The HUD of a voice key sits at the lower right of the screen of the
    // window the user dictates into, drawn at that screen's scale.
    void hudOnTheScreenOfTheFocusedWindow_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<int>("scale");
        QTest::newRow("laptop") << QStringLiteral("HEADLESS-1") << QStringLiteral("field-laptop") << kLaptop << 1;
        QTest::newRow("projector") << QStringLiteral("HEADLESS-2") << QStringLiteral("field-projector")
                                   << kProjector << HeadlessSway::kProjectorScale;
    }
    void hudOnTheScreenOfTheFocusedWindow()
    {
        QFETCH(QString, output);
        QFETCH(QString, field);
        QFETCH(QRect, screen);
        QFETCH(int, scale);
        if (QTest::currentDataTag() == QByteArray("laptop")) {
            startSway(true);
            startApp(1);
            for (const QString &name : {QStringLiteral("field-laptop"), QStringLiteral("field-projector")}) {
                QVERIFY(openOn(name.endsWith(QLatin1String("laptop")) ? QStringLiteral("HEADLESS-1")
                                                                      : QStringLiteral("HEADLESS-2"),
                    QStringLiteral(VOICE_TARGET_PATH), {QStringLiteral("--class"), name}));
            }
        }
        QVERIFY(swaymsg({QStringLiteral("[app_id=\"%1\"]").arg(field), QStringLiteral("focus")}));
        QTRY_VERIFY_WITH_TIMEOUT(!state(QStringLiteral("speechHud")).value(QStringLiteral("visible")).toBool(), 10000);
        QTest::qWait(2100); // starts closer than 2 s are refused
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x85")}), QStringLiteral("ok"));
        auto release = qScopeGuard([this] { sim({QStringLiteral("key"), QStringLiteral("0x86")}); });
        QTRY_VERIFY_WITH_TIMEOUT(state(QStringLiteral("speechHud")).value(QStringLiteral("visible")).toBool(), 5000);
        const QJsonObject hud = state(QStringLiteral("speechHud"));
        const QRect reported(hud.value(QStringLiteral("x")).toInt(), hud.value(QStringLiteral("y")).toInt(),
            hud.value(QStringLiteral("width")).toInt(), hud.value(QStringLiteral("height")).toInt());
        QVERIFY2(screen.contains(reported), qPrintable(dump(QStringLiteral("speechHud"))));
        QCOMPARE(hud.value(QStringLiteral("scale")).toDouble(), double(scale));
        // What the compositor shows: over the white field, the HUD's icon and
        // text in the lower right quarter of that screen, inside the place
        // the app reports, at the screen's pixels.
        const QRect quarter(QPoint(screen.width() * scale / 2 + 8 * scale, screen.height() * scale / 2 + 8 * scale),
            QSize(screen.width() * scale / 2 - 16 * scale, screen.height() * scale / 2 - 16 * scale));
        QRect drawn;
        QTRY_VERIFY_WITH_TIMEOUT(!(drawn = inkOf(shot(output), quarter)).isEmpty(), 5000);
        const QRect expected((reported.topLeft() - screen.topLeft()) * scale, reported.size() * scale);
        QVERIFY2(expected.contains(drawn) && drawn.width() > expected.width() / 2,
            qPrintable(QStringLiteral("drawn %1, expected %2").arg(rectText(drawn), rectText(expected))));
        QVERIFY(connectionIntact());
    }

    // Fifty holds on both screens: the app keeps the one pointer object it
    // started with (the compositor sends each move to every one it has).
    void fiftyHoldsOnePointer()
    {
        startSway(true);
        plugInPointer(QSize(kWidth + kProjector.width(), kHeight));
        startApp(1);
        for (int hold = 0; hold < 50; ++hold) {
            const QPoint at = hold % 2 ? QPoint(400, 300) : kProjector.topLeft() + QPoint(300, 250);
            QVERIFY(movePointer(at));
            QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
            QTRY_VERIFY2_WITH_TIMEOUT(toolVisible(QStringLiteral("laserDot"))
                    && toolScreen(QStringLiteral("laserDot")) == (hold % 2 ? QPoint(0, 0) : kProjector.topLeft()),
                qPrintable(QStringLiteral("hold %1: %2").arg(hold).arg(dump(QStringLiteral("laserDot")))), 5000);
            QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x73")}), QStringLiteral("ok"));
            QTRY_VERIFY_WITH_TIMEOUT(!toolVisible(QStringLiteral("laserDot")), 5000);
        }
        QCOMPARE(state(QStringLiteral("wayland")).value(QStringLiteral("pointersMade")).toInt(), 1);
        QVERIFY(connectionIntact());
    }

    // The projector is unplugged while the laser dot shows there: the dot
    // goes without an error and the next hold works.
    void projectorUnpluggedDuringAHold()
    {
        startSway(true);
        plugInPointer(QSize(kWidth + kProjector.width(), kHeight));
        startApp(1);
        const QPoint at = kProjector.topLeft() + QPoint(300, 250);
        QVERIFY(movePointer(at));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(toolVisible(QStringLiteral("laserDot"))
                && toolScreen(QStringLiteral("laserDot")) == kProjector.topLeft()
                && toolCentre(QStringLiteral("laserDot")) == QPoint(300, 250),
            5000);
        if (!swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-2"), QStringLiteral("unplug")}))
            QSKIP("this sway cannot unplug an output (sway 1.8 and later can: the Debian 13 lane runs this)");
        QTRY_VERIFY_WITH_TIMEOUT(
            state(QStringLiteral("wayland")).value(QStringLiteral("outputs")).toArray().size() == 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(toolScreen(QStringLiteral("laserDot")) != kProjector.topLeft(), 5000);
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x73")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!toolVisible(QStringLiteral("laserDot")), 5000);
        QVERIFY2(connectionIntact(), qPrintable(dump(QStringLiteral("wayland"))));

        // The next hold, on the laptop. The test's mouse is plugged in anew:
        // its moves are given in the layout it was made for.
        m_pointer.closeWriteChannel();
        stop(m_pointer);
        plugInPointer(QSize(kWidth, kHeight));
        QVERIFY(movePointer(QPoint(400, 300)));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(toolVisible(QStringLiteral("laserDot"))
                && toolScreen(QStringLiteral("laserDot")) == QPoint(0, 0)
                && toolCentre(QStringLiteral("laserDot")) == QPoint(400, 300),
            5000);
    }

    // A seat without a mouse: the M key shows the spotlight at the centre of
    // the screen and costs the app nothing of its connection, voice typing
    // still lands; a mouse plugged in afterwards is followed.
    void seatWithoutPointer()
    {
        startSway(false);
        QProcess *field = openOn(QStringLiteral("HEADLESS-1"), QStringLiteral(VOICE_TARGET_PATH), {});
        QVERIFY(field);
        startApp(2);
        QVERIFY(swaymsg({QStringLiteral("[app_id=\"vel_voice_target\"]"), QStringLiteral("focus")})
            || swaymsg({QStringLiteral("[title=\".*\"]"), QStringLiteral("focus")}));
        QVERIFY(!state(QStringLiteral("wayland")).value(QStringLiteral("pointer")).toBool());

        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(toolVisible(QStringLiteral("spotlight")), 5000);
        QCOMPARE(toolCentre(QStringLiteral("spotlight")), QPoint(kWidth / 2, kHeight / 2));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x73")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!toolVisible(QStringLiteral("spotlight")), 5000);
        QVERIFY2(connectionIntact(), qPrintable(dump(QStringLiteral("wayland"))));

        // Voice typing still lands in the field.
        const QString text = QStringLiteral("без мыши");
        QVERIFY(scriptFinal(text));
        QTest::qWait(2100);
        QVERIFY(sim({QStringLiteral("hold"), QStringLiteral("0x85"), m_wav}).startsWith(QLatin1String("ok frames=")));
        QByteArray typed;
        QTRY_VERIFY_WITH_TIMEOUT((typed += field->readAllStandardOutput()).contains(("text " + text).toUtf8()), 10000);

        // A mouse plugged in: the next hold follows it.
        plugInPointer(QSize(kWidth, kHeight));
        QTRY_VERIFY_WITH_TIMEOUT(state(QStringLiteral("wayland")).value(QStringLiteral("pointer")).toBool(), 5000);
        QVERIFY(movePointer(QPoint(300, 250)));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(toolCentre(QStringLiteral("spotlight")) == QPoint(300, 250), 5000);
        QVERIFY(movePointer(QPoint(900, 500)));
        QTRY_VERIFY_WITH_TIMEOUT(toolCentre(QStringLiteral("spotlight")) == QPoint(900, 500), 5000);
        QVERIFY(connectionIntact());
    }
};

QTEST_GUILESS_MAIN(tst_wayland_screens_e2e)
#include "tst_wayland_screens_e2e.moc"
