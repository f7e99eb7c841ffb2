// The voice-session controller with its clock in the test's hand: which key
// starts and ends what, the start guard, the M-key click timing, the gates in
// front of the dispatcher, and which session a result belongs to.
#include "VoiceTestDoubles.h"
#include "cloud/checkUpdateUtil.h"
#include "device/VelMyUtils.h"
#include "overlays/VelVoiceHudHook.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "settings/VelUserInfoData.h"
#include "settings/VelUserInfoItem.h"
#include "speech/VelLanguageRecord.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QStandardPaths>
#include <QTest>

namespace {
QStringList g_log;
QList<VelMyUtils::AlertCompletion> g_openAlerts;

struct RecordingTextOutput : TextOutput {
    Result paste(const QString &text) override
    {
        g_log << QStringLiteral("paste ") + text;
        return Result::Pasted;
    }
};

QString zh(const char *key)
{
    return RakLocalizedString::rakAppLocalizedString(QString::fromUtf8(key));
}

// One key code at a clock time (seconds after the start of the case).
struct Step {
    double at;
    int code;
};
} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class tst_VelAudioMonitorService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        TextOutput::setFactory([](TextOutput::KeyPoster) { return std::make_unique<RecordingTextOutput>(); });
        VelVoiceHudHook::install(
            [](const QString &text, qint64, qint64) { g_log << QStringLiteral("hud ") + text; },
            [](double after) { g_log << QStringLiteral("dismiss %1").arg(after); },
            [](const QString &text, double after) {
                g_log << QStringLiteral("finish %1 %2").arg(text).arg(after);
            });
        VelMyUtils::setAlertPresenter(
            [](const VelMyUtils::Alert &alert, VelMyUtils::AlertCompletion completion) {
                g_log << QStringLiteral("alert ") + alert.messageText;
                g_openAlerts << completion;
            });
        for (const char *name :
            {VelNotification::HadMkeyDoubleClickNoti, VelNotification::HadOpenLoginWindowNoti})
            VelNotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this,
                [name] { g_log << QStringLiteral("noti ") + QString::fromLatin1(name); });
    }
    void init()
    {
        g_log.clear();
        g_openAlerts.clear();
        VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(VelUserInfoItem {});
        VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(2);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfTransTarget(2);
        checkUpdateUtil::sharedcheckUpdateUtil().setMustToUpdate(false);
        MicrophoneAccess::setFactory(nullptr);
    }

    void keysDriveSessions_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("expected");
        const QString typing = QStringLiteral("hud ") + zh("语音打字...");
        const QString search = QStringLiteral("hud ") + zh("语音搜索...");
        const QString translation = QStringLiteral("hud ") + zh("语音翻译...");
        const QString processing = QStringLiteral("finish %1 0.5").arg(zh("处理中..."));
        const QString tooFast = QStringLiteral("hud ") + zh("操作太快了");

        QTest::newRow("typing") << QList<Step> {{0, 0x85}, {1, 0x86}}
                                << QStringList {typing, "begin", "end", processing};
        QTest::newRow("any voice release ends search")
            << QList<Step> {{0, 0x87}, {1, 0x8A}} << QStringList {search, "begin", "end", processing};
        QTest::newRow("translation") << QList<Step> {{0, 0x89}, {1, 0x88}}
                                     << QStringList {translation, "begin", "end", processing};
        QTest::newRow("ignored codes")
            << QList<Step> {{0, 0x00}, {0, 0x7E}, {0, 0x8B}, {0, 0xFF}} << QStringList {};
        QTest::newRow("release without a session")
            << QList<Step> {{0, 0x86}, {0, 0x75}, {0, 0x7B}} << QStringList {};
        QTest::newRow("recording ended by the caption release")
            << QList<Step> {{0, 0x74}, {1, 0x7B}} << QStringList {"begin", "end"};
        QTest::newRow("captions ended by the recording release")
            << QList<Step> {{0, 0x7C}, {1, 0x77}} << QStringList {"begin", "end"};
        QTest::newRow("a recording release does not end typing") << QList<Step> {
            {0, 0x85}, {0.5, 0x75}, {1, 0x86}} << QStringList {typing, "begin", "end", processing};
        QTest::newRow("second start while one runs is refused") << QList<Step> {
            {0, 0x85}, {3, 0x89}, {4, 0x8A}} << QStringList {typing, "begin", "end", processing};
        QTest::newRow("starts under 2 s apart are refused, and the refusal renews the time")
            << QList<Step> {{0, 0x85}, {0.2, 0x86}, {1.5, 0x74}, {2.5, 0x74}, {4.6, 0x85}, {5, 0x86}}
            << QStringList {typing, "begin", "end", processing, tooFast, "dismiss 0.3", tooFast,
                   "dismiss 0.3", typing, "begin", "end", processing};
        QTest::newRow("two clicks 0.3 s apart are a double click, a third starts over") << QList<Step> {
            {0, 0x71}, {0.3, 0x71}, {0.6, 0x71}} << QStringList {"noti HadMkeyDoubleClickNoti"};
        QTest::newRow("clicks 0.6 s apart are two single clicks")
            << QList<Step> {{0, 0x71}, {0.6, 0x71}} << QStringList {};
        QTest::newRow("a click 0.5 s after a long press is too fast and not counted")
            << QList<Step> {{0, 0x72}, {1, 0x73}, {1.5, 0x71}, {2.0, 0x71}}
            << QStringList {QStringLiteral("hud ") + zh("操作太快啦！"), "dismiss 1"};
        QTest::newRow("the device's double click")
            << QList<Step> {{0, 0x70}} << QStringList {"noti HadMkeyDoubleClickNoti"};
    }
    void keysDriveSessions()
    {
        QFETCH(QList<Step>, steps);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(0);
        TestController controller(&g_log);
        const double start = controller.clock;
        for (const Step &step : steps) {
            controller.clock = start + step.at;
            controller.entryGate(1, step.code);
        }
        QTEST(g_log, "expected");
    }

    // The M key's voice functions run like the keys, and never disturb a
    // running recording.
    void mKeyVoiceFunctions_data()
    {
        QTest::addColumn<quint64>("function");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QStringList>("expected");
        const QString processing = QStringLiteral("finish %1 0.5").arg(zh("处理中..."));
        QTest::newRow("typing") << quint64(4) << QList<int> {0x72, 0x73}
                                << QStringList {QStringLiteral("hud ") + zh("语音打字..."), "begin", "end",
                                       processing};
        QTest::newRow("translation") << quint64(5) << QList<int> {0x72, 0x73}
                                     << QStringList {QStringLiteral("hud ") + zh("语音翻译..."), "begin",
                                            "end", processing};
        QTest::newRow("during a recording")
            << quint64(4) << QList<int> {0x74, 0x72, 0x73} << QStringList {"begin"};
    }
    void mKeyVoiceFunctions()
    {
        QFETCH(quint64, function);
        QFETCH(QList<int>, codes);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(function);
        TestController controller(&g_log);
        for (int code : codes)
            controller.entryGate(1, code);
        QTEST(g_log, "expected");
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfFunction(0);
    }

    // Only an accepted start decides the running kind: the refused
    // translation press leaves the typed text untranslated.
    void refusedStartKeepsTheRunningKind()
    {
        TestController controller(&g_log);
        controller.entryGate(1, 0x85);
        controller.clock += 0.5;
        controller.entryGate(1, 0x89);
        QCOMPARE(controller.pressType(), 133);
        controller.entryGate(1, 0x8A);
        g_log.clear();
        controller.connections.at(0)->deliver(true, QStringLiteral("hello"), 3);
        QCOMPARE(g_log, QStringList {"paste hello"});
    }

    void sessionLanguageFollowsItsKind_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("language");
        const VelLangugeMKey &mkey = VelLangugeMKey::sharedVelLangugeMKey();
        const VelLanguageRecord &record = VelLanguageRecord::sharedVelLanguageRecord();
        QTest::newRow("typing") << 0x85 << mkey.getRecLanguageCodeWithIndex(1);
        QTest::newRow("search") << 0x87 << mkey.getRecLanguageCodeWithIndex(1);
        QTest::newRow("translation") << 0x89 << mkey.getRecLanguageCodeWithIndex(0);
        QTest::newRow("recording") << 0x74
                                   << record.getRecLanguageCodeWithIndex(record.languageIndexOfRecord());
    }
    void sessionLanguageFollowsItsKind()
    {
        QFETCH(int, code);
        VelLangugeMKey &mkey = VelLangugeMKey::sharedVelLangugeMKey();
        mkey.setIndexOfSource(1);
        mkey.setIndexOfTransSource(0);
        TestController controller(&g_log);
        controller.entryGate(1, code);
        QCOMPARE(controller.connections.size(), size_t(1));
        QTEST(controller.connections.at(0)->language, "language");
        QCOMPARE(controller.currentSession()->kind, qint64(code));
    }

    // A final that arrives after the next session started still belongs to
    // its own session, and neither session's text is lost.
    void lateFinalReachesItsOwnSession()
    {
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfTransTarget(0);
        TestController controller(&g_log);
        controller.entryGate(1, 0x85);
        controller.entryGate(1, 0x86);
        controller.clock += 2.5;
        controller.entryGate(1, 0x89);
        QCOMPARE(controller.finishingSessionCount(), size_t(1));
        g_log.clear();

        controller.connections.at(1)->deliver(true, QStringLiteral("partial"), 1);
        controller.connections.at(0)->deliver(true, QStringLiteral("typed"), 3);
        QCOMPARE(controller.finishingSessionCount(), size_t(0));
        controller.entryGate(1, 0x8A);
        controller.connections.at(1)->deliver(true, QStringLiteral("translated"), 3);
        QCOMPARE(g_log,
            (QStringList {"paste typed", "end", QStringLiteral("finish %1 0.5").arg(zh("处理中...")),
                "paste translated"}));
    }

    // An ended session whose connection stays silent gives up after the
    // final timeout; one whose connection failed gives up at once.
    void silentOrFailedConnectionIsDropped()
    {
        TestController controller(&g_log);
        controller.setFinalTimeoutMs(20);
        controller.entryGate(1, 0x85);
        controller.entryGate(1, 0x86);
        QCOMPARE(controller.finishingSessionCount(), size_t(1));
        QTRY_COMPARE(controller.finishingSessionCount(), size_t(0));

        controller.clock += 3;
        controller.entryGate(1, 0x85);
        controller.connections.at(1)->deliver(false, QString(), 4);
        controller.entryGate(1, 0x86);
        QCOMPARE(controller.finishingSessionCount(), size_t(0));
        QVERIFY(!controller.hadStart());
    }

    // A refusal the service explains (no Mandarin recognizer) is shown on the
    // HUD once, while the key is still held; the release does not cover it
    // with "processing", and the session is over. A plain failure keeps the
    // usual closing text.
    void anExplainedRefusalIsShownOnceOnTheHud()
    {
        const QString words = QStringLiteral("No Mandarin recognizer: download a model in Settings");
        TestController controller(&g_log);
        controller.entryGate(1, 0x85);
        g_log.clear();
        controller.connections.at(0)->deliver(false, words, 5);
        controller.entryGate(1, 0x86);
        QCOMPARE(g_log.filter(QStringLiteral("finish")), QStringList {QStringLiteral("finish %1 4").arg(words)});
        QCOMPARE(controller.finishingSessionCount(), size_t(0));

        controller.clock += 3;
        controller.entryGate(1, 0x85);
        g_log.clear();
        controller.connections.at(1)->deliver(false, QStringLiteral("识别失败(-1)"), 4);
        controller.entryGate(1, 0x86);
        QCOMPARE(g_log.filter(QStringLiteral("finish")), QStringList {QStringLiteral("finish %1 0.5").arg(zh("处理中..."))});
    }

    // Removing the receiver ends whatever runs (a voice search too), and its
    // text is still handled.
    void unplugEndsEverySession_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("typing") << 0x85;
        QTest::newRow("search") << 0x87;
        QTest::newRow("translation") << 0x89;
        QTest::newRow("recording") << 0x76;
        QTest::newRow("captions") << 0x7A;
    }
    void unplugEndsEverySession()
    {
        QFETCH(int, code);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfTransTarget(0);
        TestController controller(&g_log);
        controller.entryGate(1, code);
        controller.hidProtectWhenUSBDidconnted();
        QVERIFY(!controller.hadStart());
        QVERIFY(g_log.contains("end"));
        QCOMPARE(controller.finishingSessionCount(), size_t(1));
        controller.connections.at(0)->deliver(true, QStringLiteral("kept"), 3);
        if (code == 0x85 || code == 0x89)
            QCOMPARE(g_log.last(), QStringLiteral("paste kept"));
        QCOMPARE(controller.finishingSessionCount(), size_t(0));
    }

    // Recording and captions need an account; the voice functions do not.
    void loginCheck_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("starts");
        QTest::newRow("recording") << 0x74 << false;
        QTest::newRow("captions") << 0x7C << false;
        QTest::newRow("typing") << 0x85 << true;
    }
    void loginCheck()
    {
        QFETCH(int, code);
        QFETCH(bool, starts);
        VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(std::nullopt);
        TestController controller(&g_log);
        controller.entryGate(1, code);
        QCOMPARE(controller.hadStart(), starts);
        QCOMPARE(controller.pressType(), starts ? qint64(code) : qint64(0));
        if (!starts) {
            QCOMPARE(g_log, QStringList {QStringLiteral("alert ") + zh("请您登录账号")});
            g_openAlerts.takeFirst()(VelMyUtils::kAlertFirstButtonReturn);
            QTRY_COMPARE(g_log.last(), QStringLiteral("noti HadOpenLoginWindowNoti"));
        }
    }

    // The microphone matters only when the computer's microphone is the
    // source (kind 1), and only for starts: releases and the M key's tools
    // always get through, and one alert is shown at a time.
    void microphoneGate_data()
    {
        QTest::addColumn<qint64>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("alert");
        using A = MicrophoneAccess::Authorization;
        const QString built = QStringLiteral("Built-in");
        QTest::newRow("kind 1, present") << qint64(1) << int(A::Authorized) << built << QString();
        QTest::newRow("kind 1, no input")
            << qint64(1) << int(A::Authorized) << QString() << zh("未接入麦克风");
        QTest::newRow("kind 1, denied")
            << qint64(1) << int(A::Denied) << built
            << zh("抱歉，我们检测到您未授权麦克风使用权限，语音识别功能将不能使用！");
        QTest::newRow("kind 1, not determined, refused")
            << qint64(1) << int(A::NotDetermined) << built << QString();
        QTest::newRow("kind 2, no input") << qint64(2) << int(A::Authorized) << QString() << QString();
        QTest::newRow("kind 2, denied") << qint64(2) << int(A::Denied) << built << QString();
    }
    void microphoneGate()
    {
        QFETCH(qint64, kind);
        QFETCH(int, status);
        QFETCH(QString, input);
        QFETCH(QString, alert);
        VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(kind);
        MicrophoneAccess::setFactory([status, input] {
            auto microphone = std::make_unique<FakeMicrophone>();
            microphone->status = MicrophoneAccess::Authorization(status);
            microphone->input = input;
            return microphone;
        });
        TestController controller(&g_log);
        // The denial found at start-up shows its alert once; answer it.
        if (!g_openAlerts.isEmpty())
            g_openAlerts.takeFirst()(VelMyUtils::kAlertSecondButtonReturn);
        QVERIFY(!controller.showAlert());
        g_log.clear();

        const bool mayStart
            = kind != 1 || (status == int(MicrophoneAccess::Authorization::Authorized) && !input.isEmpty());
        for (int press = 0; press < 2; ++press) {
            controller.clock += 3;
            controller.entryGate(1, 0x85);
            QCOMPARE(controller.hadStart(), mayStart);
            controller.entryGate(1, 0x86);
            QVERIFY(!controller.hadStart());
        }
        const QStringList alerts = g_log.filter(QRegularExpression(QStringLiteral("^alert ")));
        QCOMPARE(alerts, alert.isEmpty() ? QStringList {} : QStringList {QStringLiteral("alert ") + alert});
    }

    // A client that must be updated holds back what starts something, not the
    // releases that end it.
    void updateGateHoldsBackStartsOnly()
    {
        TestController controller(&g_log);
        controller.entryGate(1, 0x85);
        checkUpdateUtil::sharedcheckUpdateUtil().setMustToUpdate(true);
        controller.entryGate(1, 0x86);
        QVERIFY(!controller.hadStart());
        g_log.clear();
        controller.clock += 3;
        controller.entryGate(1, 0x85);
        QVERIFY(!controller.hadStart());
        QCOMPARE(g_log, (QStringList {QStringLiteral("hud ") + zh("请更新客户端"), "dismiss 2.5"}));
    }
};

QTEST_GUILESS_MAIN(tst_VelAudioMonitorService)
#include "tst_VelAudioMonitorService.moc"
