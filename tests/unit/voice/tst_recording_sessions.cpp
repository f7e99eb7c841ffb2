// Smart recording and live captions in the voice-session controller: what
// each session keeps when it ends, what is saved and when, where a late
// caption translation goes, and what the windows are told.
#include "VoiceTestDoubles.h"
#include "overlays/VelRecordingOverlayHook.h"
#include "overlays/VelVoiceHudHook.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "settings/VelUserInfoItem.h"
#include "speech/VelAudioObjectManager.h"
#include "speech/VelLanguageZhimuUtils.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTest>

namespace {
QStringList g_log;

struct Saved {
    QVariantMap record;
    QString fileName;
    QString filePath;
};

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

// A controller whose saves and caption translations stay in the test.
struct RecordingController : TestController {
    explicit RecordingController(QStringList *log)
        : TestController(log)
    {
        setRecordSaver([this](const QVariantMap &record, const QString &fileName, const QString &filePath) {
            saved.push_back({record, fileName, filePath});
        });
        setCaptionTranslator([this](const QString &text, const QString &, auto success, auto failure) {
            translations.push_back({text, success, failure});
        });
    }
    struct Translation {
        QString text;
        std::function<void(const QString &)> success;
        std::function<void(const QString &)> failure;
    };
    std::vector<Saved> saved;
    std::vector<Translation> translations;
};
} // namespace

class tst_recording_sessions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        TextOutput::setFactory([](TextOutput::KeyPoster) { return std::make_unique<RecordingTextOutput>(); });
        VelVoiceHudHook::install([](const QString &text, qint64, qint64) { g_log << QStringLiteral("hud ") + text; },
            [](double) {}, [](const QString &, double) {});
        VelRecordingOverlayHook::install({
            [](const QString &text, qint64) { g_log << QStringLiteral("record ") + text; },
            [](const QString &text) { g_log << QStringLiteral("record-finish ") + text; },
            [](const QString &text, const QString &translation) {
                g_log << QStringLiteral("caption %1|%2").arg(text, translation);
            },
            [](const QString &text, const QString &translation) {
                g_log << QStringLiteral("caption-if-visible %1|%2").arg(text, translation);
            },
            [] { g_log << QStringLiteral("caption-dismiss"); },
        });
    }
    void init()
    {
        g_log.clear();
        VelUserInfoItem user;
        user.userid = QStringLiteral("42");
        VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(user);
        VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(2);
        VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().setLanguageIndexOfAiZhiMuTarget(2);
    }

    // Each session keeps its own file: a final that arrives after the next
    // session opened another file is saved with the file it was recorded in.
    void finalIsSavedWithItsOwnSessionsFile()
    {
        RecordingController controller(&g_log);
        controller.entryGate(1, 0x74);
        VelAudioObjectManager::sharedManager().writePcmData(QByteArray(32000, '\x01'));
        controller.entryGate(1, 0x75);
        const QString firstName = VelAudioObjectManager::sharedManager().fileName();
        const QString firstPath = VelAudioObjectManager::sharedManager().audioFilePath();
        // Another recording of the same second (a test beside this one) is
        // kept too: this one then takes a numbered name.
        QVERIFY2(QRegularExpression(QStringLiteral(" %1( \\(\\d+\\))?\\.wav$").arg(zh("录音")))
                     .match(firstName)
                     .hasMatch(),
            qPrintable(firstName));
        QVERIFY(QFileInfo::exists(firstPath));
        QCOMPARE(g_log, (QStringList {QStringLiteral("record ") + zh("开始录音..."), "begin", "end",
                            QStringLiteral("record-finish ") + zh("处理中...")}));

        controller.clock += 3;
        controller.entryGate(1, 0x7A); // captions open the next file
        QVERIFY(VelAudioObjectManager::sharedManager().fileName() != firstName);
        controller.connections.at(0)->deliver(true, QStringLiteral("会议记录"), 3);

        QCOMPARE(controller.saved.size(), size_t(1));
        const Saved &saved = controller.saved.front();
        QCOMPARE(saved.fileName, firstName);
        QCOMPARE(saved.filePath, firstPath);
        const QVariantMap expected {{"filename", firstName},
            {"recordTitle",
                QString(firstName)
                    .remove(QRegularExpression(QStringLiteral("( \\(\\d+\\))?\\.wav$")))
                    .section(QLatin1Char(' '), 1, 2)},
            {"content", "会议记录"},
            {"userid", "42"}, {"attr2", "9"}, {"duration", "1"}, {"channalname", "暂无经销商渠道"},
            {"productname", "Travik Vazade"}};
        QCOMPARE(saved.record, expected);
    }

    // A recording or caption session is never dropped for want of a final:
    // after a failure or when the wait for the final runs out it is saved
    // with the text known so far (the captions' confirmed sentences and the
    // one in progress).
    void whatEndsUpSaved_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QStringList>("script"); // before/after release: "p:text", "s:text", "f:text", "fail", "release"
        QTest::addColumn<bool>("waitForTimeout");
        QTest::addColumn<QString>("content"); // "-" when nothing is saved
        QTest::newRow("recording: failure after release")
            << 0x74 << QStringList {"p:今天", "s:今天开会", "release", "fail"} << false << "今天开会";
        QTest::newRow("recording: failure while held")
            << 0x76 << QStringList {"p:你好", "fail", "release"} << false << "你好";
        QTest::newRow("recording: no final within the wait")
            << 0x74 << QStringList {"p:安静", "release"} << true << "安静";
        QTest::newRow("recording: silence, empty final")
            << 0x74 << QStringList {"release", "f:"} << false << "";
        QTest::newRow("recording: final replaces what was known")
            << 0x74 << QStringList {"p:今", "release", "f:今天好"} << false << "今天好";
        QTest::newRow("captions: failure after release")
            << 0x7A << QStringList {"s:你好", "p:再", "release", "fail"} << false << "你好再";
        QTest::newRow("captions: failure while held")
            << 0x7C << QStringList {"p:你好", "fail", "release"} << false << "你好";
        QTest::newRow("captions: no final within the wait")
            << 0x7A << QStringList {"s:你好", "s:再见", "release"} << true << "你好再见";
        QTest::newRow("captions: a lone mark is no text")
            << 0x7C << QStringList {"release", "f:。"} << false << "";
        QTest::newRow("captions: final without its leading mark")
            << 0x7A << QStringList {"release", "f:，好的"} << false << "好的";
    }
    void whatEndsUpSaved()
    {
        QFETCH(int, start);
        QFETCH(QStringList, script);
        QFETCH(bool, waitForTimeout);
        QFETCH(QString, content);
        VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().setLanguageIndexOfAiZhiMuTarget(0);
        RecordingController controller(&g_log);
        controller.setFinalTimeoutMs(20);
        controller.entryGate(1, start);
        FakeRecognizer *connection = controller.connections.at(0);
        for (const QString &step : script) {
            if (step == QLatin1String("release"))
                controller.entryGate(1, start + 1);
            else if (step == QLatin1String("fail"))
                connection->deliver(false, QString(), 4);
            else
                connection->deliver(true, step.mid(2),
                    step.startsWith(QLatin1Char('p')) ? 1 : step.startsWith(QLatin1Char('s')) ? 2 : 3);
        }
        if (waitForTimeout)
            QTRY_COMPARE(controller.finishingSessionCount(), size_t(0));
        QCOMPARE(controller.finishingSessionCount(), size_t(0));
        if (content == QLatin1String("-")) {
            QVERIFY(controller.saved.empty());
            return;
        }
        QCOMPARE(controller.saved.size(), size_t(1));
        QCOMPARE(controller.saved.front().record.value("content").toString(), content);
        QVERIFY(!controller.saved.front().record.contains("translatedText"));
    }

    // Each session's audio path: every chunk played under the key is in its
    // WAV and reaches its own recognizer connection; the release lets go of
    // the source, and the next session's first chunks go to the next session
    // only (the ended one still waits for its final on its own connection).
    void eachSessionHasItsOwnAudio()
    {
        RecordingController controller(&g_log);
        const QByteArray chunk(256, '\x05');
        controller.entryGate(1, 0x74);
        for (int i = 0; i < 3; ++i)
            controller.playAudio(chunk);
        controller.entryGate(1, 0x75);
        QVERIFY(!controller.deviceAudio);
        const QString wav = VelAudioObjectManager::sharedManager().audioFilePath();
        QCOMPARE(QFileInfo(wav).size(), qint64(44 + 3 * chunk.size()));
        QCOMPARE(controller.connections.at(0)->audio, chunk.repeated(3));

        controller.clock += 3;
        controller.entryGate(1, 0x85);
        controller.playAudio(QByteArray(256, '\x07'));
        QCOMPARE(controller.finishingSessionCount(), size_t(1));
        QCOMPARE(controller.connections.at(0)->audio, chunk.repeated(3));
        QCOMPARE(controller.connections.at(1)->audio, QByteArray(256, '\x07'));
        QCOMPARE(QFileInfo(wav).size(), qint64(44 + 3 * chunk.size()));
        controller.entryGate(1, 0x86);
        QVERIFY(!controller.deviceAudio);
    }

    // A connection that fails under the key costs the recording no audio.
    void aFailedConnectionStillRecordsEveryChunk()
    {
        RecordingController controller(&g_log);
        controller.entryGate(1, 0x74);
        controller.playAudio(QByteArray(320, '\x01'));
        controller.connections.at(0)->deliver(false, QString(), 4);
        controller.playAudio(QByteArray(320, '\x02'));
        controller.entryGate(1, 0x75);
        QCOMPARE(controller.saved.size(), size_t(1));
        QCOMPARE(QFileInfo(controller.saved.front().filePath).size(), qint64(44 + 640));
    }

    // A translation that comes back after the caption session ended (and
    // voice typing started) stays with its captions: appended to their text,
    // shown only where still visible, saved with the record, never pasted.
    void lateCaptionTranslationStaysWithItsSession()
    {
        RecordingController controller(&g_log);
        controller.entryGate(1, 0x7A);
        FakeRecognizer *captions = controller.connections.at(0);
        captions->deliver(true, QStringLiteral("，你好"), 1);
        captions->deliver(true, QStringLiteral("你好"), 2);
        captions->deliver(true, QStringLiteral("再见"), 2);
        QCOMPARE(controller.translations.size(), size_t(2));
        controller.translations.at(0).success(QStringLiteral("Hello"));
        controller.entryGate(1, 0x7B);
        captions->deliver(true, QStringLiteral("你好再见"), 3);
        QVERIFY2(controller.saved.empty(), "the save waits for the translation still out");

        controller.clock += 3;
        controller.entryGate(1, 0x85);
        controller.translations.at(1).success(QStringLiteral("Goodbye"));
        QTRY_COMPARE(controller.saved.size(), size_t(1));
        QCOMPARE(controller.saved.front().record.value("translatedText").toString(), QStringLiteral("HelloGoodbye"));
        QCOMPARE(controller.saved.front().record.value("content").toString(), QStringLiteral("你好再见"));
        QCOMPARE(g_log.filter(QStringLiteral("paste")), QStringList {});
        QCOMPARE(g_log,
            (QStringList {"caption |", "begin", "caption 你好|", "caption 你好|", "caption 再见|",
                "caption 你好|Hello", "end", "caption-dismiss", QStringLiteral("hud ") + zh("语音打字..."), "begin",
                "caption-if-visible 再见|Goodbye"}));
    }

    // Once the next caption session runs, the window shows its texts: what
    // comes late for the ended one goes to that session's record only.
    void lateCaptionTextsLeaveTheNextCaptionSessionAlone()
    {
        RecordingController controller(&g_log);
        controller.entryGate(1, 0x7A);
        FakeRecognizer *first = controller.connections.at(0);
        first->deliver(true, QStringLiteral("你好"), 2);
        controller.entryGate(1, 0x7B);
        controller.clock += 3;
        controller.entryGate(1, 0x7A);
        g_log.clear();
        first->deliver(true, QStringLiteral("你好吗"), 1);
        controller.translations.at(0).success(QStringLiteral("Hello"));
        first->deliver(true, QStringLiteral("你好"), 3);
        QCOMPARE(g_log.filter(QStringLiteral("caption")), QStringList {});
        QTRY_COMPARE(controller.saved.size(), size_t(1));
        QCOMPARE(controller.saved.front().record.value("translatedText").toString(), QStringLiteral("Hello"));
    }

    // A failed translation does not hold the save back.
    void failedTranslationStillSaves()
    {
        RecordingController controller(&g_log);
        controller.entryGate(1, 0x7A);
        controller.connections.at(0)->deliver(true, QStringLiteral("你好"), 2);
        controller.entryGate(1, 0x7B);
        controller.connections.at(0)->deliver(true, QStringLiteral("你好"), 3);
        controller.translations.at(0).failure(QStringLiteral("54003"));
        QTRY_COMPARE(controller.saved.size(), size_t(1));
        QVERIFY(!controller.saved.front().record.contains("translatedText"));
    }

    // Either release, or unplugging, ends whichever of the two runs, and
    // closes that session's window.
    void releaseCrossOverAndUnplug_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end"); // 0: unplug
        QTest::addColumn<QString>("closing");
        const QString finish = QStringLiteral("record-finish ") + zh("处理中...");
        QTest::newRow("recording, caption release") << 0x74 << 0x7B << finish;
        QTest::newRow("recording, unplug") << 0x76 << 0 << finish;
        QTest::newRow("captions, recording release") << 0x7A << 0x75 << "caption-dismiss";
        QTest::newRow("captions, unplug") << 0x7C << 0 << "caption-dismiss";
    }
    void releaseCrossOverAndUnplug()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, closing);
        RecordingController controller(&g_log);
        controller.entryGate(1, start);
        if (end)
            controller.entryGate(1, end);
        else
            controller.hidProtectWhenUSBDidconnted();
        QVERIFY(!controller.hadStart());
        QCOMPARE(g_log.last(), closing);
        QVERIFY(!VelAudioObjectManager::sharedManager().isRecordingOpen());
        controller.connections.at(0)->deliver(true, QStringLiteral("好"), 3);
        QCOMPARE(controller.saved.size(), size_t(1));
    }

    // With the recording HUD switched off nothing shows at the start, and the
    // end still closes it.
    void recordWindowSwitchedOff()
    {
        VelUserInfoData::sharedVelUserInfoData().setRecordWindowShow(0);
        RecordingController controller(&g_log);
        controller.entryGate(1, 0x74);
        controller.entryGate(1, 0x75);
        VelUserInfoData::sharedVelUserInfoData().setRecordWindowShow(1);
        QCOMPARE(g_log, (QStringList {"begin", "end", QStringLiteral("record-finish ") + zh("处理中...")}));
    }
};

QTEST_GUILESS_MAIN(tst_recording_sessions)
#include "tst_recording_sessions.moc"
