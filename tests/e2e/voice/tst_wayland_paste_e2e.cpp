// Voice typing in a native Wayland session: a headless sway (started here,
// as an unprivileged user when the test runs as root: sway refuses root), or
// with VEL_E2E_KWIN a headless KWin that grants the app its fake input through
// the app's own desktop entry, a
// Qt text field of another process on Wayland with the keyboard focus, the
// real binary with the simulated receiver, and a clipboard manager reading
// every new clipboard for the whole run (what cliphist, clipman and Klipper
// do). The text must land in the field exactly, the field must keep the
// focus, the speech HUD must show at the lower right above it (read from a
// screenshot of the compositor), and a paste no window read must never pass
// for one made because the manager read the clipboard.
#include "../../common/E2eSupport.h"
#ifdef VEL_E2E_KWIN
#include "../../common/HeadlessKwin.h"
#else
#include "../../common/HeadlessSway.h"
#endif
#include "../../common/LocalServiceProcess.h"
#include "settings/VelUserInfoItem.h"
#include "speech/VelWavFile.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVersionNumber>
#include <QtEndian>

#include <cmath>

namespace {
using E2e::kSimPath;
using E2e::stop;
using E2e::toneWav;
#ifdef VEL_E2E_KWIN
using HeadlessCompositor = HeadlessKwin;
// What the device scan says of this compositor and of what types the keys.
const QString kCompositorName = QStringLiteral("KWin");
const QString kKeySynthesis = QStringLiteral("Key synthesis: KWin's fake input");
const char *const kLogName = "kwin";
#else
using HeadlessCompositor = HeadlessSway;
const QString kCompositorName = QStringLiteral("sway");
const QString kKeySynthesis = QStringLiteral("Key synthesis: the compositor's virtual keyboard");
const char *const kLogName = "sway";
#endif
constexpr int kWidth = HeadlessCompositor::kWidth;
constexpr int kHeight = HeadlessCompositor::kHeight;

bool isRecordingRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
}

bool isAccentBlue(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 90 && qGreen(pixel) > 80 && qGreen(pixel) < 140;
}
} // namespace

class tst_wayland_paste_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    HeadlessCompositor m_compositor;
    LocalServiceProcess m_service;
    QProcess m_app;
    QProcess m_target;
    QProcess m_clipboardManager;
    QProcessEnvironment m_session;
    QString m_socket;
    QString m_wav;
    QByteArray m_targetOutput;
    qsizetype m_mark = 0;
    bool restoring = false; // the app runs with restoreClipboardKey on

    QProcessEnvironment m_nativeAppEnv;

    QString sim(const QStringList &command) { return E2e::sim(m_socket, command); }
    QJsonObject hud(const QString &name = QStringLiteral("speechHud"))
    {
        return E2e::uiState(m_socket, name);
    }
    QByteArray targetOutput()
    {
        m_targetOutput += m_target.readAllStandardOutput();
        return m_targetOutput;
    }
    // What the clipboard holds in MIME type `mime`, read as any client would.
    QByteArray clipboard(const QString &mime)
    {
        QProcess paste;
        paste.setProcessEnvironment(m_session);
        paste.start(
            QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), mime});
        if (!paste.waitForFinished(5000))
            return "(wl-paste hung)";
        return paste.readAllStandardOutput();
    }
    // The user copies BYTES as MIME type `mime` in another program.
    bool copy(const QString &mime, const QByteArray &bytes)
    {
        QProcess copy;
        copy.setProcessEnvironment(m_session);
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), mime});
        if (!copy.waitForStarted())
            return false;
        copy.write(bytes);
        copy.closeWriteChannel();
        return copy.waitForFinished(5000) && copy.exitCode() == 0;
    }
    // The speech service's answer to the next session: TEXT once the audio ends.
    bool scriptFinal(const QString &text)
    {
        const QJsonObject step {{QStringLiteral("after"), QStringLiteral("end")},
            {QStringLiteral("pgs"), QStringLiteral("apd")}, {QStringLiteral("text"), text}};
        return adminPost(QStringLiteral("/speech-script"),
                   QJsonDocument(QJsonObject {{QStringLiteral("steps"), QJsonArray {step}}}).toJson())
            == 200;
    }
    // The user holds the voice key and says TEXT (the service's script).
    bool dictate(const QString &text)
    {
        if (!scriptFinal(text))
            return false;
        QTest::qWait(2100); // starts closer than 2 s are refused
        return sim({QStringLiteral("hold"), QStringLiteral("0x85"), m_wav}).startsWith(QLatin1String("ok frames="));
    }
    // Ends the app and starts it again with SETTINGS added to its defaults.
    void restartApp(const QVariantMap &settings)
    {
        stop(m_app);
        {
            QSettings defaults(m_home.filePath(QStringLiteral("user/.config/travik-vazade/defaults.ini")),
                QSettings::IniFormat);
            for (auto it = settings.cbegin(); it != settings.cend(); ++it)
                defaults.setValue(it.key(), it.value());
        }
        m_app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);
    }
    // A field of another program that takes the focus; what it printed so
    // far goes to OUTPUT.
    void openField(QProcess &field, QByteArray &output)
    {
        field.setProcessEnvironment(m_session);
        field.start(QStringLiteral(TARGET_PATH), QStringList {});
        QVERIFY(field.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT((output += field.readAllStandardOutput()).contains("ready\n"), 10000);
    }
    // Ends the app and starts it again in ENV.
    void restartAppIn(const QProcessEnvironment &env)
    {
        stop(m_app);
        QVERIFY(E2e::startApp(m_app, env, m_socket));
    }
    int adminPost(const QString &path, const QByteArray &json)
    {
        return m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/admin") + path), json)
            .status;
    }
    // Whether the compositor's screen can be read here: not on KWin 6
    // without a render node, where the pixel checks are left out (the
    // placement is still checked through the app's own state).
    bool canScreenshot()
    {
#ifdef VEL_E2E_KWIN
        if (!m_compositor.canScreenshot()) {
            qInfo("KWin composites without OpenGL here and takes no screenshots: pixel checks left out");
            return false;
        }
#endif
        return true;
    }
    QImage screenshot(const QString &name)
    {
        const QString file = m_home.filePath(name);
#ifdef VEL_E2E_KWIN
        if (!m_compositor.screenshot().save(file))
            return QImage();
#else
        QProcess grim;
        grim.setProcessEnvironment(m_session);
        grim.start(QStringLiteral("grim"), {file});
        if (!grim.waitForFinished(10000) || grim.exitCode() != 0) {
            qWarning() << "grim:" << grim.exitCode() << grim.readAllStandardError();
            return QImage();
        }
#endif
        if (const QString keep = qEnvironmentVariable("VEL_E2E_SHOTS"); !keep.isEmpty()) {
            QDir().mkpath(keep);
            QFile::remove(keep + QLatin1Char('/') + name);
            QFile::copy(file, keep + QLatin1Char('/') + name);
        }
        return QImage(file);
    }
private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
#ifdef VEL_E2E_KWIN
        // KWin grants the fake input to the program the shipped desktop
        // entry names: here the built binary, by its absolute path.
        QVERIFY(m_compositor.grant(
            QFileInfo(QStringLiteral(VEL_APP_PATH)).canonicalFilePath(), QStringLiteral(VEL_DESKTOP_ENTRY)));
        m_compositor.setXWayland(true); // for the app's windows in the last case
        // As Plasma's wrapper does: KWin can restart under its clients.
        m_compositor.setHoldSocket(QLibraryInfo::version() >= QVersionNumber(6, 6));
#else
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty());
#endif
        const QString error = m_compositor.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_session = m_compositor.clientEnvironment();

        // A clipboard manager, as on a lived-in desktop: it reads every new
        // clipboard a moment after it is set.
        m_clipboardManager.setProcessEnvironment(m_session);
        m_clipboardManager.start(QStringLiteral("wl-paste"),
            {QStringLiteral("--watch"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("cat > /dev/null")});
        QVERIFY(m_clipboardManager.waitForStarted());

        const QString data = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY2(m_service.start(data), qPrintable(m_service.failure()));

        QProcessEnvironment appEnv = m_session;
        appEnv.insert(QStringLiteral("HOME"), m_home.filePath(QStringLiteral("user")));
        appEnv.remove(QStringLiteral("XDG_CONFIG_HOME"));
        appEnv.remove(QStringLiteral("XDG_DATA_HOME"));
        const QString config2 = m_home.filePath(QStringLiteral("user/.config/travik-vazade"));
        QVERIFY(QDir().mkpath(config2));
        {
            // Signed in: recording starts only for a signed-in user.
            QSettings defaults(config2 + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
            defaults.setValue(QStringLiteral("recordLanguageIndexKey"), 1);
            defaults.setValue(QStringLiteral("zhimuWindowShowKey1"), 1);
            VelUserInfoItem user;
            user.userid = QStringLiteral("7");
            user.phone = QStringLiteral("13800000000");
            defaults.setValue(QStringLiteral("userInfoItemKey2"), user.archivedData());
        }
        m_socket = QStringLiteral("tv-wayland-%1").arg(QCoreApplication::applicationPid());
        m_service.pointAt(&appEnv);
        m_nativeAppEnv = appEnv;
        m_app.setProcessEnvironment(appEnv);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);

        // The user then clicks into the application they dictate into.
        m_target.setProcessEnvironment(m_session);
        m_target.start(QStringLiteral(TARGET_PATH), QStringList {});
        QVERIFY(m_target.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(targetOutput().contains("ready\n"), 10000);

        m_wav = m_home.filePath(QStringLiteral("speech.wav"));
        QFile wav(m_wav);
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(toneWav(16000 * 3 / 2));
    }

    void cleanupTestCase()
    {
        // What the app and the compositor logged, kept where a failure can be read.
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VEL_E2E_KEEP_LOG")) {
            const QDir logs(m_home.filePath(QStringLiteral("user/Documents/Log")));
            QFile keep(
                QDir::temp().filePath(QCoreApplication::applicationName() + QStringLiteral("-app.log")));
            if (keep.open(QIODevice::WriteOnly)) {
                for (const QString &name : logs.entryList(QDir::Files)) {
                    QFile log(logs.filePath(name));
                    if (log.open(QIODevice::ReadOnly))
                        keep.write(log.readAll());
                }
                QFile compositor(m_compositor.logPath());
                if (compositor.open(QIODevice::ReadOnly))
                    keep.write(QByteArray("\n--- ") + kLogName + '\n' + compositor.readAll());
            }
        }
        stop(m_app);
        stop(m_target);
        stop(m_clipboardManager);
        m_service.stop();
        m_compositor.stop();
    }

    // The device scan of this session names the compositor and both backends.
    void deviceScanNamesTheBackends()
    {
        const QString out = E2e::deviceScan(m_session);
        QVERIFY(!out.isEmpty());
        QVERIFY2(
            out.contains(QStringLiteral("Session: Wayland, compositor %1; the app runs as a native Wayland "
                                        "client")
                             .arg(kCompositorName)),
            qPrintable(out));
        QVERIFY2(out.contains(kKeySynthesis), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("Paste: clipboard through data-control")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("HUD: layer-shell overlay")), qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("XTest")));
#ifdef VEL_E2E_KWIN
        // A copy of the binary elsewhere is not the program the desktop entry
        // names: KWin grants it no fake input, and the scan says so (its
        // next step here is the missing receiver).
        const QString copy = m_home.filePath(QStringLiteral("elsewhere/travik-vazade"));
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        QVERIFY(QFile::copy(QStringLiteral(VEL_APP_PATH), copy));
        const QString refused = E2e::deviceScan(m_session, copy);
        QVERIFY(!refused.isEmpty());
        QVERIFY2(refused.contains(QStringLiteral("Key synthesis: none granted")), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("Paste: the text is left on the clipboard")),
            qPrintable(refused));
#endif
    }

    // Every window of the app is drawn by the CPU: as a native Wayland client
    // it must not load the GL driver stack (Mesa's software renderer alone is
    // about 50 MB resident), so that it idles in as little memory as on X11.
    void nativeClientLoadsNoGlDriver()
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(m_app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char *driver : {"/dri/", "libLLVM", "libgallium"})
            QVERIFY2(!mapped.contains(driver), driver);
    }

    void voiceTypingLandsInTheNativeField_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pasted");
        QTest::newRow("Chinese") << QStringLiteral("0x85") << QStringLiteral("紫色的大象在月光下跳舞")
                                 << QStringLiteral("紫色的大象在月光下跳舞");
        QTest::newRow("outside Latin-1")
            << QStringLiteral("0x85") << QStringLiteral("Grüße ✓") << QStringLiteral("Grüße ✓");
        // Voice translation: the local service's translation (English by
        // default) is what is pasted.
        QTest::newRow("translation") << QStringLiteral("0x89") << QStringLiteral("你好")
                                     << QStringLiteral("Hello");
    }
    void voiceTypingLandsInTheNativeField()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, pasted);
        m_target.write("clear\n");
        QTRY_VERIFY(targetOutput().endsWith("text \n") || !targetOutput().mid(m_mark).contains("text "));
        m_mark = targetOutput().size();
        const QJsonObject step {{QStringLiteral("after"), QStringLiteral("end")},
            {QStringLiteral("pgs"), QStringLiteral("apd")}, {QStringLiteral("text"), text}};
        QCOMPARE(adminPost(QStringLiteral("/speech-script"),
                     QJsonDocument(QJsonObject {{QStringLiteral("steps"), QJsonArray {step}}}).toJson()),
            200);
        QTest::qWait(2100); // starts closer than 2 s are refused

        QProcess hold;
        hold.start(kSimPath, {QStringLiteral("--socket"), m_socket, QStringLiteral("hold"), key, m_wav});
        QVERIFY(hold.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(hud().value(QStringLiteral("visible")).toBool(), 5000);
        QVERIFY(!hud().value(QStringLiteral("active")).toBool());
        // What the compositor shows: the HUD's icon (the blue disc 5 px in
        // from its left, 50 px wide; its middle is under the level meter) 330
        // from the right edge and the panel's bottom 180 above the screen's,
        // over the field's window. The compositor draws it at its next frame.
        const QPoint icon(kWidth - 330 + 12, kHeight - 180 - 60 + 30);
        if (canScreenshot()) {
            QImage shot;
            QTRY_VERIFY_WITH_TIMEOUT(
                (shot = screenshot(QStringLiteral("wayland-hud-%1.png").arg(QTest::currentDataTag()))).size()
                        == QSize(kWidth, kHeight)
                    && isAccentBlue(shot.pixel(icon)),
                3000);
            QVERIFY(!isAccentBlue(shot.pixel(icon - QPoint(20, 0))));
            QVERIFY(!isAccentBlue(shot.pixel(icon + QPoint(0, 60))));
        }

        QVERIFY(hold.waitForFinished(20000));
        QVERIFY2(
            hold.readAllStandardOutput().startsWith("ok frames="), hold.readAllStandardError().constData());
        const QByteArray expected = "text " + pasted.toUtf8() + '\n';
        QTRY_VERIFY2_WITH_TIMEOUT(
            targetOutput().mid(m_mark).contains(expected), targetOutput().constData(), 10000);
        QVERIFY2(!targetOutput().contains("focus-lost"), targetOutput().constData());
        // Pasted in one piece: no partial text before the whole.
        QCOMPARE(targetOutput().mid(m_mark).count("text "), 1);
    }

    // The recording HUD while the smart-recording key is held: on the
    // overlay layer above the focused field at its X11 place (left edge
    // W - 380, bottom 160 above the screen's), the field keeping the focus,
    // and its clock redrawn on the surface as it ticks.
    void recordingHudShowsAboveTheField()
    {
        // The last voice session is over once its HUD has gone.
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        // A Mandarin recording's text comes from the script: with no Mandarin
        // model the service would refuse it and the HUD would say so instead.
        QVERIFY(scriptFinal(QStringLiteral("录音。")));
        QTest::qWait(2100); // starts closer than 2 s are refused
        const QByteArray before = targetOutput();
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x74")}), QStringLiteral("ok"));
        const QString name = QStringLiteral("recordHud");
        QTRY_VERIFY_WITH_TIMEOUT(hud(name).value(QStringLiteral("visible")).toBool(), 5000);
        QVERIFY(!hud(name).value(QStringLiteral("active")).toBool());
        const QRect panel(kWidth - 380, kHeight - 160 - 90, 300, 90);
        QCOMPARE(hud(name).value(QStringLiteral("x")).toInt(), panel.x());
        QCOMPARE(hud(name).value(QStringLiteral("y")).toInt(), panel.y());
        // The red dot (25, 20, 20 × 20 in the panel) and the clock beside it.
        const QPoint dot = panel.topLeft() + QPoint(35, 30);
        const QRect clock(panel.topLeft() + QPoint(50, 19), QSize(100, 25));
        const bool shots = canScreenshot();
        QImage first;
        if (shots) {
            QTRY_VERIFY_WITH_TIMEOUT((first = screenshot(QStringLiteral("wayland-record-hud-1.png"))).size()
                        == QSize(kWidth, kHeight)
                    && isRecordingRed(first.pixel(dot)),
                3000);
            QVERIFY(!isRecordingRed(first.pixel(dot - QPoint(20, 0))));
            QVERIFY(!isRecordingRed(first.pixel(panel.topLeft() + QPoint(35, -15))));
        }
        const QString shown = hud(name).value(QStringLiteral("text")).toString();
        QTRY_VERIFY_WITH_TIMEOUT(hud(name).value(QStringLiteral("text")).toString() != shown, 3000);
        if (shots) {
            QImage second;
            QTRY_VERIFY_WITH_TIMEOUT((second = screenshot(QStringLiteral("wayland-record-hud-2.png"))).size()
                        == QSize(kWidth, kHeight)
                    && second.copy(clock) != first.copy(clock),
                3000);
        }
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x75")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!hud(name).value(QStringLiteral("visible")).toBool(), 10000);
        QVERIFY2(!targetOutput().mid(before.size()).contains("focus-lost"), targetOutput().constData());
    }

    // The caption window while the caption key is held: on the overlay
    // layer at its X11 place (60 from the left, 250 high, its bottom 80
    // above the screen's), the field keeping the focus, and redrawn on the
    // surface when a result arrives.
    void captionWindowShowsAboveTheField()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        QCOMPARE(
            adminPost(QStringLiteral("/speech-script"),
                R"({"steps": [{"after": 2, "pgs": "rpl", "text": "你好"}, {"after": 4, "pgs": "apd", "text": "。"}]})"),
            200);
        QTest::qWait(2100); // starts closer than 2 s are refused
        const QByteArray before = targetOutput();
        const QRect band(60, kHeight - 80 - 250, kWidth - 120, 250);
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x7A")}), QStringLiteral("ok"));
        // Released whatever happens below, so a failure here leaves no
        // session running into the next case.
        auto release = qScopeGuard([this] { sim({QStringLiteral("key"), QStringLiteral("0x7B")}); });
        const QString name = QStringLiteral("captionWindow");
        QTRY_VERIFY_WITH_TIMEOUT(hud(name).value(QStringLiteral("visible")).toBool(), 5000);
        QVERIFY(!hud(name).value(QStringLiteral("active")).toBool());
        QCOMPARE(
            QRect(hud(name).value(QStringLiteral("x")).toInt(), hud(name).value(QStringLiteral("y")).toInt(),
                hud(name).value(QStringLiteral("width")).toInt(),
                hud(name).value(QStringLiteral("height")).toInt()),
            band);
        const bool shots = canScreenshot();
        QImage empty;
        if (shots) {
            QTRY_VERIFY_WITH_TIMEOUT((empty = screenshot(QStringLiteral("wayland-captions-1.png"))).size()
                    == QSize(kWidth, kHeight),
                3000);
        }
        QVERIFY(sim({QStringLiteral("audio"), m_wav}).startsWith(QLatin1String("ok frames=")));
        QTRY_COMPARE_WITH_TIMEOUT(
            hud(name).value(QStringLiteral("translation")).toString(), QStringLiteral("Hello"), 5000);
        if (shots) {
            QImage shown;
            QTRY_VERIFY_WITH_TIMEOUT((shown = screenshot(QStringLiteral("wayland-captions-2.png"))).size()
                        == QSize(kWidth, kHeight)
                    && shown.copy(band) != empty.copy(band),
                3000);
            // The recording HUD, closed before, stays closed while levels
            // arrive (its red dot would show through the band here: the
            // band's own colour there depends on the window below it, which
            // each compositor places differently); nothing changed outside
            // the band.
            const QPoint recordDot(kWidth - 380 + 35, kHeight - 160 - 90 + 30);
            QVERIFY(!isRecordingRed(shown.pixel(recordDot)));
            QCOMPARE(shown.copy(0, 0, kWidth, band.top() - 1), empty.copy(0, 0, kWidth, band.top() - 1));
        }
        release.dismiss();
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x7B")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!hud(name).value(QStringLiteral("visible")).toBool(), 10000);
        QVERIFY2(!targetOutput().mid(before.size()).contains("focus-lost"), targetOutput().constData());
    }

    // A window that ignores the paste key (a terminal-like field under an
    // app id the app does not know as a terminal, so Ctrl+V reaches a window
    // that inserts nothing on it) never reads the clipboard: the paste is
    // not reported as made, the text stays on the clipboard and the HUD
    // says so, the focus staying in the window.
    void unreadPasteLeavesTheTextOnTheClipboard_data()
    {
        // Again and again: the manager's read of each new clipboard never
        // passes for the window's.
        QTest::addColumn<QString>("text");
        QTest::newRow("first") << QStringLiteral("留在剪贴板上 ✓");
        QTest::newRow("second") << QStringLiteral("第二次 still there");
        QTest::newRow("third") << QStringLiteral("третий раз");
    }
    void unreadPasteLeavesTheTextOnTheClipboard()
    {
        QFETCH(QString, text);
        QProcess deaf;
        deaf.setProcessEnvironment(m_session);
        deaf.start(QStringLiteral(TARGET_PATH),
            {QStringLiteral("--class"), QStringLiteral("notes"), QStringLiteral("--terminal")});
        QVERIFY(deaf.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += deaf.readAllStandardOutput()).contains("ready\n"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        QVERIFY(dictate(text));
        QTRY_VERIFY_WITH_TIMEOUT(
            hud().value(QStringLiteral("text")).toString().contains(QStringLiteral("Ctrl+V")), 5000);
        QVERIFY(hud().value(QStringLiteral("visible")).toBool());
        QVERIFY(!hud().value(QStringLiteral("active")).toBool());
        QCOMPARE(QString::fromUtf8(clipboard(QStringLiteral("text/plain;charset=utf-8"))), text);
        output += deaf.readAllStandardOutput();
        QVERIFY2(!output.contains("text ") && !output.contains("focus-lost"), output.constData());
        stop(deaf);
    }

    // With the setting on, the clipboard the user had (every format, byte
    // for byte) is back once the field has read the dictated text; a copy
    // the user makes meanwhile is theirs to keep, and a paste no window read
    // leaves the dictated text there for Ctrl+V.
    void restoredClipboard_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QStringList>("targetArguments");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QByteArray>("after");
        const QString text = QStringLiteral("text/plain;charset=utf-8");
        const QByteArray earlier = QStringLiteral("用户自己复制的 earlier ✓").toUtf8();
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(QColor(20, 200, 90, 128));
        QByteArray png;
        {
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            QVERIFY(image.save(&buffer, "PNG"));
        }
        QTest::newRow("text given back") << text << earlier << QStringList() << true << earlier;
        QTest::newRow("image given back")
            << QStringLiteral("image/png") << png << QStringList() << true << png;
        QTest::newRow("user's copy meanwhile kept")
            << text << earlier
            << QStringList {QStringLiteral("--copy-on-paste"), QStringLiteral("copied meanwhile")} << false
            << QByteArray("copied meanwhile");
        QTest::newRow("unread: dictated text stays")
            << text << earlier
            << QStringList {QStringLiteral("--class"), QStringLiteral("notes"), QStringLiteral("--terminal")}
            << false << QByteArray();
    }
    void restoredClipboard()
    {
        QFETCH(QString, mime);
        QFETCH(QByteArray, earlier);
        QFETCH(QStringList, targetArguments);
        QFETCH(bool, pasted);
        QFETCH(QByteArray, after);
        if (!restoring) {
            restartApp({{QStringLiteral("restoreClipboardKey"), true}});
            restoring = true;
        }
        const QString dictated
            = QStringLiteral("口述的文字 %1").arg(QString::fromLatin1(QTest::currentDataTag()));
        if (after.isEmpty())
            after = dictated.toUtf8();
        QProcess field;
        field.setProcessEnvironment(m_session);
        field.start(QStringLiteral(TARGET_PATH), targetArguments);
        QVERIFY(field.waitForStarted());
        auto stopField = qScopeGuard([&field] { stop(field); });
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += field.readAllStandardOutput()).contains("ready\n"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        QVERIFY(copy(mime, earlier));
        QCOMPARE(clipboard(mime), earlier);
        QVERIFY(dictate(dictated));
        if (pasted) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                (output += field.readAllStandardOutput()).contains("text " + dictated.toUtf8()),
                output.constData(), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                hud().value(QStringLiteral("text")).toString().contains(QStringLiteral("Ctrl+V")), 5000);
        }
        const QString afterMime = after == earlier ? mime : QStringLiteral("text/plain;charset=utf-8");
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(afterMime), after, 3000);
        // And it stays so: nothing put back later on a timer.
        QTest::qWait(700);
        QCOMPARE(clipboard(afterMime), after);
    }

    // A terminal (known by the app id the compositor reports for the focused
    // window) gets Ctrl+Shift+V: with Ctrl+V it would insert nothing.
    void terminalGetsItsOwnPasteKey()
    {
        QProcess terminal;
        terminal.setProcessEnvironment(m_session);
        terminal.start(QStringLiteral(TARGET_PATH),
            {QStringLiteral("--class"), QStringLiteral("foot"), QStringLiteral("--terminal")});
        QVERIFY(terminal.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += terminal.readAllStandardOutput()).contains("ready\n"), 10000);
        const QString text = QStringLiteral("ls 紫色 ✓");
        QVERIFY(dictate(text));
        QTRY_VERIFY2_WITH_TIMEOUT(
            (output += terminal.readAllStandardOutput()).contains("text " + text.toUtf8() + '\n'),
            output.constData(), 10000);
        stop(terminal);
    }

#ifdef VEL_E2E_KWIN
    // The app's windows on XWayland (QT_QPA_PLATFORM=xcb in a Plasma
    // session): the paste still goes through data-control and the fake
    // input into a native field (XTest would reach no native window), and
    // the speech HUD still shows at the lower right above it (KWin hides the
    // X11 tool windows of an inactive application; the HUD is a layer-shell
    // surface of the app's own connection).
    void appOnXWaylandPastesIntoANativeField()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        QProcessEnvironment appEnv = m_app.processEnvironment();
        appEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        appEnv.insert(QStringLiteral("DISPLAY"), m_compositor.xDisplay());
        if (!m_compositor.xAuthority().isEmpty())
            appEnv.insert(QStringLiteral("XAUTHORITY"), m_compositor.xAuthority());
        restartAppIn(appEnv);
        // The user then clicks into a native window again.
        QProcess field;
        QByteArray output;
        openField(field, output);
        const QString text = QStringLiteral("紫色的大象 Grüße ✓");
        const QJsonObject step {{QStringLiteral("after"), QStringLiteral("end")},
            {QStringLiteral("pgs"), QStringLiteral("apd")},
            { QStringLiteral("text"),
                text }};
        QCOMPARE(adminPost(QStringLiteral("/speech-script"), QJsonDocument(QJsonObject {{
            QStringLiteral("steps"),
            QJsonArray {
                step
            }
        }}).toJson()),
            200);
        QProcess hold;
        hold.start(kSimPath,
            {QStringLiteral("--socket"), m_socket, QStringLiteral("hold"), QStringLiteral("0x85"), m_wav});
        QVERIFY(hold.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(hud().value(QStringLiteral("visible")).toBool(), 5000);
        const QPoint icon(kWidth - 330 + 12, kHeight - 180 - 60 + 30);
        if (canScreenshot()) {
            QImage shot;
            QTRY_VERIFY_WITH_TIMEOUT(
                (shot = screenshot(QStringLiteral("xwayland-hud.png"))).size() == QSize(kWidth, kHeight)
                    && isAccentBlue(shot.pixel(icon)),
                3000);
        }
        QVERIFY(hold.waitForFinished(20000));
        QTRY_VERIFY2_WITH_TIMEOUT(
            (output += field.readAllStandardOutput()).contains("text " + text.toUtf8() + '\n'),
            output.constData(), 10000);
        QVERIFY2(!output.contains("focus-lost"), output.constData());
        stop(field);
    }

    // KWin restarts during the app's life, as Plasma restarts it after a
    // crash; Qt applications live on with QT_WAYLAND_RECONNECT=1. The app's
    // own connection comes back and the next paste lands.
    void pasteAfterKwinRestarted()
    {
        if (QLibraryInfo::version() < QVersionNumber(6, 6))
            QSKIP("Qt before 6.6 does not reconnect to a restarted compositor: the app would end with KWin");
        QProcessEnvironment appEnv = m_nativeAppEnv;
        appEnv.insert(QStringLiteral("QT_WAYLAND_RECONNECT"), QStringLiteral("1"));
        restartAppIn(appEnv);
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);

        const QString error = m_compositor.restart();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY2_WITH_TIMEOUT(hud(QStringLiteral("wayland")).value(QStringLiteral("reconnections")).toInt() == 1
                && hud(QStringLiteral("wayland")).value(QStringLiteral("connected")).toBool(),
            qPrintable(QJsonDocument(hud(QStringLiteral("wayland"))).toJson()), 15000);
        QCOMPARE(m_app.state(), QProcess::Running);

        // The user clicks into a window of the new session and dictates.
        QProcess field;
        QByteArray output;
        openField(field, output);
        const QString text = QStringLiteral("после перезапуска");
        QVERIFY(dictate(text));
        QTRY_VERIFY2_WITH_TIMEOUT(
            (output += field.readAllStandardOutput()).contains("text " + text.toUtf8() + '\n'),
            output.constData(), 10000);
        stop(field);
    }
#endif
};

QTEST_GUILESS_MAIN(tst_wayland_paste_e2e)
#include "tst_wayland_paste_e2e.moc"
