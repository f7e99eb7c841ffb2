// The M key and the volume buttons through the dispatcher: which tool is
// shown, resized and removed, and that nothing outlives the key.
#include "overlays/VelPresenterTools.h"
#include "settings/VelLangugeMKey.h"
#include "voice/VelAudioMonitorService.h"
#include "VoiceTestDoubles.h"

#include <QStandardPaths>
#include <QTest>

namespace {
QStringList g_calls;

struct RecordingTool : VelPresenterTool {
    explicit RecordingTool(QString name)
        : name(std::move(name))
    {
    }
    void showView() override { g_calls << name + QStringLiteral(" show"); }
    void dismissView() override
    {
        g_calls << name + QStringLiteral(" dismiss");
        // Like the real magnifier: switching zoom off clears the flag.
        if (name == QLatin1String("zoom"))
            VelLangugeMKey::sharedVelLangugeMKey().setFangdajingKai(false);
    }
    void changeDisplayRadiusWithAdd(bool add) override { g_calls << name + (add ? QStringLiteral(" +") : QStringLiteral(" -")); }
    QString name;
};

RecordingTool g_dot(QStringLiteral("dot"));
RecordingTool g_spotlight(QStringLiteral("spotlight"));
RecordingTool g_zoom(QStringLiteral("zoom"));

// A fresh controller per case (the constructor is protected); voice
// functions of the M key start fake recognizer connections.
QStringList g_recognizerLog;
struct Controller : TestController {
    Controller()
        : TestController(&g_recognizerLog)
    {
    }
};
} // namespace

class tst_mkey_dispatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        VelPresenterTools::install(&g_dot, &g_spotlight, &g_zoom);
    }
    void init()
    {
        g_calls.clear();
        VelLangugeMKey::sharedVelLangugeMKey().setFangdajingKai(false);
    }

    void keyPressesDriveTheChosenTool_data()
    {
        QTest::addColumn<quint64>("function");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QStringList>("expected");
        const QList<int> holdAndResize{0x72, 0x78, 0x79, 0x73};
        QTest::newRow("laser dot") << quint64(1) << holdAndResize
                                   << QStringList{"dot show", "dot +", "dot -", "dot dismiss"};
        QTest::newRow("spotlight") << quint64(2) << holdAndResize
                                   << QStringList{"spotlight show", "spotlight +", "spotlight -", "spotlight dismiss"};
        QTest::newRow("magnifier") << quint64(3) << holdAndResize
                                   << QStringList{"zoom show", "zoom +", "zoom -", "zoom dismiss"};
        QTest::newRow("pointer only") << quint64(0) << holdAndResize << QStringList{};
        QTest::newRow("voice typing: no tool") << quint64(4) << holdAndResize << QStringList{};
        QTest::newRow("volume without the M key") << quint64(2) << QList<int>{0x78, 0x79} << QStringList{};
        QTest::newRow("volume after release") << quint64(1) << QList<int>{0x72, 0x73, 0x78}
                                              << QStringList{"dot show", "dot dismiss"};
    }
    void keyPressesDriveTheChosenTool()
    {
        QFETCH(quint64, function);
        QFETCH(QList<int>, codes);
        QFETCH(QStringList, expected);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(function);
        Controller controller;
        for (int code : codes)
            controller.hidCallbackType(code);
        QCOMPARE(g_calls, expected);
        QVERIFY(!controller.MKeyIsON());
    }

    void releaseRecordsItsTime()
    {
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(2);
        Controller controller;
        controller.hidCallbackType(0x72);
        QVERIFY(controller.MKeyIsON());
        controller.clock = 1234.5;
        controller.hidCallbackType(0x73);
        QCOMPARE(controller.mKeyLongPressReleaseTime(), 1234.5);
    }

    // Zoom left on (a quit that failed, a desktop that refused) is switched
    // off before any tool starts.
    void zoomStillOnIsSwitchedOffFirst()
    {
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(2);
        VelLangugeMKey::sharedVelLangugeMKey().setFangdajingKai(true);
        Controller controller;
        controller.hidCallbackType(0x72);
        QCOMPARE(g_calls, (QStringList{"zoom dismiss", "spotlight show"}));
    }

    // The release ends what the press started, though the function was
    // changed in between (on the home window, or by a double click).
    void releaseEndsWhatThePressStarted_data()
    {
        QTest::addColumn<quint64>("atPress");
        QTest::addColumn<quint64>("atRelease");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("sessionLeftRunning");
        QTest::newRow("spotlight, then the laser dot chosen")
            << quint64(2) << quint64(1) << QStringList {"spotlight show", "spotlight dismiss"} << false;
        QTest::newRow("spotlight, then voice typing chosen")
            << quint64(2) << quint64(4) << QStringList {"spotlight show", "spotlight dismiss"} << false;
        QTest::newRow("voice typing, then the spotlight chosen")
            << quint64(4) << quint64(2) << QStringList {} << false;
        QTest::newRow("voice translation, then pointer only")
            << quint64(5) << quint64(0) << QStringList {} << false;
        QTest::newRow("pointer only, then voice typing")
            << quint64(0) << quint64(4) << QStringList {} << false;
    }
    void releaseEndsWhatThePressStarted()
    {
        QFETCH(quint64, atPress);
        QFETCH(quint64, atRelease);
        QFETCH(QStringList, expected);
        QFETCH(bool, sessionLeftRunning);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(atPress);
        Controller controller;
        controller.hidCallbackType(0x72);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(atRelease);
        controller.hidCallbackType(0x73);
        QCOMPARE(g_calls, expected);
        QCOMPARE(controller.hadStart(), sessionLeftRunning);
        QVERIFY(!controller.MKeyIsON());
    }

    // A voice session the M key did not start (its own key holds it) is not
    // the M key's to end.
    void releaseLeavesASessionItDidNotStart()
    {
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(4);
        Controller controller;
        controller.hidCallbackType(0x85); // voice typing by its own key
        controller.hidCallbackType(0x72); // refused: a session runs
        controller.hidCallbackType(0x73);
        QVERIFY(controller.hadStart());
        controller.hidCallbackType(0x86);
        QVERIFY(!controller.hadStart());
    }

    // The receiver's release code never comes once it is unplugged.
    void unplugWhileHeldRemovesTheTool_data()
    {
        QTest::addColumn<quint64>("function");
        QTest::addColumn<QString>("tool");
        QTest::newRow("laser dot") << quint64(1) << QStringLiteral("dot");
        QTest::newRow("spotlight") << quint64(2) << QStringLiteral("spotlight");
        QTest::newRow("magnifier") << quint64(3) << QStringLiteral("zoom");
    }
    void unplugWhileHeldRemovesTheTool()
    {
        QFETCH(quint64, function);
        QFETCH(QString, tool);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(function);
        Controller controller;
        controller.hidCallbackType(0x72);
        controller.endIMouseMonitor();
        QCOMPARE(g_calls, (QStringList{tool + " show", tool + " dismiss"}));
        QVERIFY(!controller.MKeyIsON());

        g_calls.clear();
        controller.endIMouseMonitor();
        QVERIFY(g_calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_mkey_dispatch)
#include "tst_mkey_dispatch.moc"
