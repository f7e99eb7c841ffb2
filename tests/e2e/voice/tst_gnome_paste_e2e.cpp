// Voice typing in a GNOME Wayland session: a headless GNOME Shell (started
// here with its own buses), a Qt text field of another process on Wayland
// with the keyboard focus, the real binary with the simulated receiver,
// choosing XWayland for its own windows. The desktop asks at the first paste
// whether the app may type (the test answers the dialog on mutter's own
// remote-desktop keyboard); after that the text must land in the field
// exactly, the field keeping the focus, with the speech HUD at the lower
// right above it (read from the portal's screenshot). A refused dialog
// leaves the text on the clipboard and the HUD says so.
#include "../../common/E2eSupport.h"
#include "../../common/HeadlessGnome.h"
#include "../../common/LocalServiceProcess.h"
#include "settings/VelUserInfoItem.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
using E2e::kSimPath;
using E2e::stop;
using E2e::toneWav;
constexpr int kWidth = HeadlessGnome::kWidth;
constexpr int kHeight = HeadlessGnome::kHeight;

bool isAccentBlue(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 90 && qGreen(pixel) > 80 && qGreen(pixel) < 140;
}
} // namespace

class tst_gnome_paste_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    HeadlessGnome m_gnome;
    LocalServiceProcess m_service;
    QProcess m_app;
    QProcess m_target;
    QProcessEnvironment m_appEnv;
    QString m_socket;
    QString m_wav;
    QByteArray m_targetOutput;
    qsizetype m_mark = 0;
    int m_runs = 0;
    bool m_anyFailed = false; // the logs are kept for a failed case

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
    QByteArray targetOutputSinceMark() { return targetOutput().mid(m_mark); }
    int adminPost(const QString &path, const QByteArray &json)
    {
        return m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/admin") + path), json)
            .status;
    }
    QImage screenshot(const QString &name)
    {
        const QImage shot = m_gnome.screenshot();
        if (const QString keep = qEnvironmentVariable("VEL_E2E_SHOTS"); !keep.isEmpty() && !shot.isNull()) {
            QDir().mkpath(keep);
            shot.save(keep + QLatin1Char('/') + name);
        }
        return shot;
    }
    void scriptAnswer(const QString &text)
    {
        const QJsonObject step {{QStringLiteral("after"), QStringLiteral("end")},
            {QStringLiteral("pgs"), QStringLiteral("apd")}, {QStringLiteral("text"), text}};
        QCOMPARE(adminPost(QStringLiteral("/speech-script"),
                     QJsonDocument(QJsonObject {{QStringLiteral("steps"), QJsonArray {step}}}).toJson()),
            200);
    }
    // A new run of the app (a new run asks for consent again on a portal
    // that cannot keep it), then the field takes the focus back.
    void startApp()
    {
        m_socket = QStringLiteral("tv-gnome-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_runs);
        m_app.setProcessEnvironment(m_appEnv);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 20000);
        // The main window shows at start-up with the focus, and stays open
        // behind the window the user dictates into.
        QTRY_VERIFY_WITH_TIMEOUT(
            hud(QStringLiteral("mainWindow")).value(QStringLiteral("painted")).toBool(), 10000);
    }
    // Alt+Tab, as a user goes back to the window they were in.
    void switchWindow()
    {
        QVERIFY(m_gnome.key(HeadlessGnome::kLeftAlt, true));
        QVERIFY(m_gnome.tap(HeadlessGnome::kTab));
        QVERIFY(m_gnome.key(HeadlessGnome::kLeftAlt, false));
    }
    // Asks the field to take the focus; where the desktop does not let it
    // (GNOME 48 gives a window no focus while another has it), the user
    // switches to it.
    void focusTarget()
    {
        m_mark = targetOutput().size();
        m_target.write("focus\n");
        const auto ready = [&] { return targetOutputSinceMark().contains("ready\n"); };
        // Only while the app's main window holds the focus: a switch while
        // the field is merely slow to answer would take the focus from it.
        for (int attempt = 0; attempt < 8 && !QTest::qWaitFor(ready, 2500); ++attempt) {
            if (hud(QStringLiteral("mainWindow")).value(QStringLiteral("active")).toBool())
                switchWindow();
        }
        QVERIFY2(ready(), targetOutput().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(!hud(QStringLiteral("mainWindow")).value(QStringLiteral("active")).toBool(),
            qPrintable(sim({QStringLiteral("state")})), 5000);
        m_mark = targetOutput().size();
    }
    // The app's settings file, read while the app is not running.
    QString settingsPath() const
    {
        return m_home.filePath(QStringLiteral("user/.config/travik-vazade/defaults.ini"));
    }
    QString restoreToken() const
    {
        return QSettings(settingsPath(), QSettings::IniFormat)
            .value(QStringLiteral("remoteDesktopRestoreToken"))
            .toString();
    }
    void setRestoreToken(const QString &token)
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        if (token.isEmpty())
            settings.remove(QStringLiteral("remoteDesktopRestoreToken"));
        else
            settings.setValue(QStringLiteral("remoteDesktopRestoreToken"), token);
    }
    uint portalVersion()
    {
        QDBusInterface properties(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.DBus.Properties"), m_gnome.bus());
        const QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"),
            QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("version"));
        return reply.isValid() ? reply.value().variant().toUInt() : 0;
    }
    // The user then opens the application they dictate into, the app's
    // main window still open behind it.
    void startTarget()
    {
        stop(m_target);
        m_targetOutput.clear();
        m_target.setProcessEnvironment(m_gnome.clientEnvironment(true));
        m_target.start(QStringLiteral(TARGET_PATH), QStringList {});
        QVERIFY(m_target.waitForStarted());
        focusTarget();
    }
    void refocusTarget() { focusTarget(); }
    // Holds the voice key over the test tone; the answer is scripted.
    void dictate(const QString &key)
    {
        QTest::qWait(2100); // starts closer than 2 s are refused
        QProcess hold;
        hold.start(kSimPath, {QStringLiteral("--socket"), m_socket, QStringLiteral("hold"), key, m_wav});
        QVERIFY(hold.waitForStarted());
        // The test's own event loop keeps running meanwhile (the field's
        // output, the shell's bus).
        QTRY_VERIFY2_WITH_TIMEOUT(
            hold.state() == QProcess::NotRunning, qPrintable(sim({QStringLiteral("info")})), 20000);
        QVERIFY2(
            hold.readAllStandardOutput().startsWith("ok frames="), hold.readAllStandardError().constData());
    }
    // The consent dialog takes the focus from the field: allowed or refused
    // on mutter's keyboard.
    void answerConsent(bool allow)
    {
        const bool asked
            = QTest::qWaitFor([&] { return targetOutputSinceMark().contains("focus-lost"); }, 15000);
        screenshot(QStringLiteral("gnome-consent-%1.png").arg(m_runs));
        QVERIFY2(asked, targetOutput().constData());
        QVERIFY(m_gnome.answerRemoteDesktop(allow));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        const QString error = m_gnome.start();
        if (error.contains(QLatin1String("not installed")))
            QSKIP(qPrintable(error));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString data = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY2(m_service.start(data), qPrintable(m_service.failure()));

        m_appEnv = m_gnome.clientEnvironment(false);
        m_appEnv.insert(QStringLiteral("HOME"), m_home.filePath(QStringLiteral("user")));
        m_appEnv.remove(QStringLiteral("XDG_CONFIG_HOME"));
        m_appEnv.remove(QStringLiteral("XDG_DATA_HOME"));
        const QString config = m_home.filePath(QStringLiteral("user/.config/travik-vazade"));
        QVERIFY(QDir().mkpath(config));
        {
            QSettings defaults(config + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
            defaults.setValue(QStringLiteral("recordLanguageIndexKey"), 1);
            VelUserInfoItem user;
            user.userid = QStringLiteral("7");
            user.phone = QStringLiteral("13800000000");
            defaults.setValue(QStringLiteral("userInfoItemKey2"), user.archivedData());
        }
        m_service.pointAt(&m_appEnv);
        startApp();

        startTarget();

        m_wav = m_home.filePath(QStringLiteral("speech.wav"));
        QFile wav(m_wav);
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(toneWav(16000 * 3 / 2));
    }

    void cleanup() { m_anyFailed = m_anyFailed || QTest::currentTestFailed(); }

    void cleanupTestCase()
    {
        // Read here, QTest::currentTestFailed() speaks only of this function.
        if (m_anyFailed || qEnvironmentVariableIsSet("VEL_E2E_KEEP_LOG")) {
            const QDir logs(m_home.filePath(QStringLiteral("user/Documents/Log")));
            QFile keep(QDir::temp().filePath(QStringLiteral("tst_gnome_paste_e2e-app.log")));
            if (keep.open(QIODevice::WriteOnly)) {
                for (const QString &name : logs.entryList(QDir::Files)) {
                    QFile log(logs.filePath(name));
                    if (log.open(QIODevice::ReadOnly))
                        keep.write(log.readAll());
                }
                QFile shell(m_gnome.logPath());
                if (shell.open(QIODevice::ReadOnly))
                    keep.write("\n--- gnome-shell\n" + shell.readAll().right(200000));
                qWarning("the app's and the shell's logs are kept in %s", qPrintable(keep.fileName()));
            }
        }
        stop(m_app);
        stop(m_target);
        m_service.stop();
        m_gnome.stop();
    }

    // The device scan of this session names the compositor and both backends.
    void deviceScanNamesTheBackends()
    {
        const QString out = E2e::deviceScan(m_appEnv);
        QVERIFY(!out.isEmpty());
        for (const QString &line : {
                 QStringLiteral("Session: Wayland, compositor GNOME Shell; the app runs through XWayland"),
                 QStringLiteral("Key synthesis: the desktop portal's remote-desktop keyboard"),
                 QStringLiteral("Paste: clipboard through XWayland, then Ctrl+V through the desktop portal"),
                 QStringLiteral("HUD: XWayland override-redirect windows"),
             })
            QVERIFY2(out.contains(line), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("XTest available")), qPrintable(out));
    }

    // The first paste of a run: the desktop asks, the user allows, the text
    // lands in the field that had the focus.
    void firstPasteAsksOnce()
    {
        const QString text = QStringLiteral("紫色的大象在月光下跳舞");
        scriptAnswer(text);
        dictate(QStringLiteral("0x85"));
        answerConsent(true);
        // The closing dialog hands the focus back to the field, not to the
        // app's main window open behind it: the text lands there.
        QTRY_VERIFY2_WITH_TIMEOUT(targetOutputSinceMark().contains("text " + text.toUtf8() + '\n'),
            targetOutput().constData(), 15000);
        QVERIFY(!hud(QStringLiteral("mainWindow")).value(QStringLiteral("active")).toBool());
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
        // Voice translation pastes the local service's translation.
        QTest::newRow("translation") << QStringLiteral("0x89") << QStringLiteral("你好")
                                     << QStringLiteral("Hello");
    }
    // Consent given, each paste arrives whole with no dialog and no focus
    // change, the HUD shown at the lower right without the focus.
    void voiceTypingLandsInTheNativeField()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, pasted);
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        refocusTarget();
        m_target.write("clear\n");
        QTRY_VERIFY(targetOutputSinceMark().contains("text \n"));
        m_mark = targetOutput().size();
        scriptAnswer(text);
        QTest::qWait(2100); // starts closer than 2 s are refused

        QProcess hold;
        hold.start(kSimPath, {QStringLiteral("--socket"), m_socket, QStringLiteral("hold"), key, m_wav});
        QVERIFY(hold.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(hud().value(QStringLiteral("visible")).toBool(), 5000);
        QVERIFY(!hud().value(QStringLiteral("active")).toBool());
        // What the compositor shows: the HUD's blue icon 330 from the right
        // edge and the panel's bottom 180 above the screen's, over the
        // field's window, as on X11.
        const QPoint icon(kWidth - 330 + 12, kHeight - 180 - 60 + 30);
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = screenshot(QStringLiteral("gnome-hud-%1.png").arg(QTest::currentDataTag()))).size()
                    == QSize(kWidth, kHeight)
                && isAccentBlue(shot.pixel(icon)),
            5000);
        QVERIFY(!isAccentBlue(shot.pixel(icon - QPoint(20, 0))));
        QVERIFY(!isAccentBlue(shot.pixel(icon + QPoint(0, 60))));

        // The test's own event loop keeps running meanwhile (the field's
        // output, the shell's bus).
        QTRY_VERIFY2_WITH_TIMEOUT(
            hold.state() == QProcess::NotRunning, qPrintable(sim({QStringLiteral("info")})), 20000);
        QVERIFY2(
            hold.readAllStandardOutput().startsWith("ok frames="), hold.readAllStandardError().constData());
        const QByteArray expected = "text " + pasted.toUtf8() + '\n';
        QTRY_VERIFY2_WITH_TIMEOUT(
            targetOutputSinceMark().contains(expected), targetOutput().constData(), 10000);
        QVERIFY2(!targetOutputSinceMark().contains("focus-lost"), targetOutput().constData());
        QCOMPARE(targetOutputSinceMark().count("text "), 1);
        // Reported as made: the HUD never says it was left on the clipboard.
        QTest::qWait(800);
        QVERIFY2(!hud().value(QStringLiteral("text")).toString().contains(QStringLiteral("Ctrl+V")),
            qPrintable(hud().value(QStringLiteral("text")).toString()));
    }

    // The recording HUD while the smart-recording key is held: above the
    // other windows at its X11 place (left edge W - 380, bottom 160 above the
    // screen's), the field keeping the focus.
    void recordingHudShowsAboveTheField()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        // A Mandarin recording's text comes from the script: with no Mandarin
        // model the service would refuse it and the HUD would say so instead.
        QCOMPARE(adminPost(QStringLiteral("/speech-script"),
                     R"({"steps": [{"after": "end", "pgs": "apd", "text": "录音。"}]})"),
            200);
        QTest::qWait(2100); // starts closer than 2 s are refused
        m_mark = targetOutput().size();
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x74")}), QStringLiteral("ok"));
        const QString name = QStringLiteral("recordHud");
        QTRY_VERIFY_WITH_TIMEOUT(hud(name).value(QStringLiteral("visible")).toBool(), 5000);
        QVERIFY(!hud(name).value(QStringLiteral("active")).toBool());
        const QRect panel(kWidth - 380, kHeight - 160 - 90, 300, 90);
        QCOMPARE(hud(name).value(QStringLiteral("x")).toInt(), panel.x());
        QCOMPARE(hud(name).value(QStringLiteral("y")).toInt(), panel.y());
        // The red dot (25, 20, 20 × 20 in the panel).
        const QPoint dot = panel.topLeft() + QPoint(35, 30);
        const auto red
            = [](QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 90 && qBlue(pixel) < 90; };
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = screenshot(QStringLiteral("gnome-record-hud.png"))).size() == QSize(kWidth, kHeight)
                && red(shot.pixel(dot)),
            5000);
        QVERIFY(!red(shot.pixel(dot - QPoint(20, 0))));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x75")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!hud(name).value(QStringLiteral("visible")).toBool(), 10000);
        QVERIFY2(!targetOutputSinceMark().contains("focus-lost"), targetOutput().constData());
    }

    // A window that ignores Ctrl+V (GNOME cannot tell the app which window
    // has the focus, so a terminal gets Ctrl+V too) never reads the
    // clipboard: the paste is not reported as made and the HUD says so.
    void unreadPasteLeavesTheTextOnTheClipboard()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        QProcess deaf;
        deaf.setProcessEnvironment(m_gnome.clientEnvironment(true));
        deaf.start(QStringLiteral(TARGET_PATH),
            {QStringLiteral("--class"), QStringLiteral("notes"), QStringLiteral("--terminal")});
        QVERIFY(deaf.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += deaf.readAllStandardOutput()).contains("ready\n"), 15000);
        const QString text = QStringLiteral("留在剪贴板上 ✓");
        scriptAnswer(text);
        dictate(QStringLiteral("0x85"));
        QTRY_VERIFY_WITH_TIMEOUT(
            hud().value(QStringLiteral("text")).toString().contains(QStringLiteral("Ctrl+V")), 10000);
        QVERIFY(hud().value(QStringLiteral("visible")).toBool());
        QVERIFY(!hud().value(QStringLiteral("active")).toBool());
        output += deaf.readAllStandardOutput();
        QVERIFY2(!output.contains("text ") && !output.contains("focus-lost"), output.constData());
        stop(deaf);
    }

    // Consent across runs. A portal of version 2 (GNOME 46 and later) keeps
    // it: the first run stored the session's restore token, and the next
    // run pastes with no dialog (the field never loses the focus). Version
    // 1 (GNOME 43) keeps nothing: a new run asks once again.
    void nextRunAsksOnlyWhereConsentCannotBeKept()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        stop(m_app);
        const uint version = portalVersion();
        QVERIFY(version >= 1);
        const QString token = restoreToken();
        if (version >= 2)
            QVERIFY2(!token.isEmpty(), "the first run kept no restore token");
        else
            QVERIFY(token.isEmpty());
        startApp();
        startTarget();
        const QString text = QStringLiteral("紫色的大象在月光下跳舞");
        scriptAnswer(text);
        dictate(QStringLiteral("0x85"));
        if (version < 2)
            answerConsent(true);
        QTRY_VERIFY2_WITH_TIMEOUT(targetOutputSinceMark().contains("text " + text.toUtf8() + '\n'),
            targetOutput().constData(), 15000);
        if (version >= 2) {
            QVERIFY2(!targetOutputSinceMark().contains("focus-lost"), targetOutput().constData());
            // Still kept for the run after.
            stop(m_app);
            QVERIFY(!restoreToken().isEmpty());
            startApp();
        }
    }

    // A new run whose user refuses: the text stays on the clipboard (the
    // field pastes it on the user's own Ctrl+V) and the HUD says so.
    void refusedConsentLeavesTheTextOnTheClipboard()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 10000);
        stop(m_app);
        // A user whose consent was never kept (or was revoked).
        setRestoreToken(QString());
        startApp();
        startTarget();
        const QString text = QStringLiteral("留在剪贴板上 ✓");
        scriptAnswer(text);
        dictate(QStringLiteral("0x85"));
        answerConsent(false);
        QTRY_VERIFY_WITH_TIMEOUT(
            hud().value(QStringLiteral("text")).toString().contains(QStringLiteral("Ctrl+V")), 10000);
        QVERIFY(hud().value(QStringLiteral("visible")).toBool());
        QVERIFY(!hud().value(QStringLiteral("active")).toBool());
        QVERIFY2(!targetOutputSinceMark().contains("text "), targetOutput().constData());

        refocusTarget();
        QVERIFY(m_gnome.key(29, true));
        QVERIFY(m_gnome.tap(47));
        QVERIFY(m_gnome.key(29, false));
        QTRY_VERIFY2_WITH_TIMEOUT(targetOutputSinceMark().contains("text " + text.toUtf8() + '\n'),
            targetOutput().constData(), 5000);
    }
};

QTEST_GUILESS_MAIN(tst_gnome_paste_e2e)
#include "tst_gnome_paste_e2e.moc"
