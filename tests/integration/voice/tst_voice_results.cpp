// What the final text of a session becomes, by the session's kind, with the
// translation and the spoken-command matching answered by the local service:
// the paste is recorded by a text-output double, the opened address by the
// opener's.
#include "LocalServiceProcess.h"
#include "VoiceTestDoubles.h"

#include "overlays/VelVoiceHudHook.h"
#include "platform/VelUserDefaults.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelServiceConfig.h"
#include "voice/VelCmdService.h"
#include "voice/VelTextHistory.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
QStringList g_pastes;
QStringList g_hud;
TextOutput::Result g_result = TextOutput::Result::Pasted;

struct RecordingTextOutput : TextOutput {
    Result paste(const QString &text) override
    {
        g_pastes << text;
        return g_result;
    }
};

QString localizedKey(const char *key)
{
    return RakLocalizedString::rakAppLocalizedString(QString::fromUtf8(key));
}

// The newest history entry as "kind outcome text".
QString newestKept()
{
    const VelTextHistory &history = VelTextHistory::sharedVelTextHistory();
    if (history.entries().isEmpty())
        return QString();
    const VelTextHistory::Entry &entry = history.entries().first();
    return QStringLiteral("%1 %2 %3")
        .arg(VelTextHistory::kindName(entry.kind), VelTextHistory::outcomeName(entry.outcome), entry.text);
}
} // namespace

class tst_voice_results : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    LocalServiceProcess m_service;
    VelServiceConfig::Values m_config;
    QStringList m_log;
    QList<QUrl> m_opened;
    bool m_openSucceeds = true;

    // Runs one session of the kind through to its final text.
    void finishSession(TestController &controller, int code, const QString &text)
    {
        controller.entryGate(1, code);
        controller.entryGate(1, code + 1);
        controller.connections.back()->deliver(true, text, 3);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
        QVERIFY2(m_service.start(m_dir.filePath("service")), m_service.output().constData());
        m_config = VelServiceConfig::buildDefaults();
        m_config.semanticBaseUrl = m_service.base("semantic");
        m_config.translateBaseUrl = m_service.base("translate");
        VelServiceConfig::setOverridesForTesting(m_config);
        TextOutput::setFactory([](TextOutput::KeyPoster) { return std::make_unique<RecordingTextOutput>(); });
        VelCmdService::sharedVelCmdService().setOpener([this](const QUrl &url) {
            m_opened << url;
            return m_openSucceeds;
        });
        VelVoiceHudHook::install([](const QString &text, qint64, qint64) { g_hud << text; },
            [](double after) { g_hud << QStringLiteral("dismiss %1").arg(after); },
            [](const QString &text, double) { g_hud << text; });
    }
    void init()
    {
        g_pastes.clear();
        g_hud.clear();
        m_opened.clear();
        m_openSucceeds = true;
        g_result = TextOutput::Result::Pasted;
        VelServiceConfig::setOverridesForTesting(m_config);
        VelTextHistory::sharedVelTextHistory().setEnabled(true);
        VelTextHistory::sharedVelTextHistory().clear();
    }

    // Whatever the desktop did with the text, it is kept with that outcome,
    // and anything but a confirmed paste is told with where the text is.
    void pasteOutcomeIsToldAndKept_data()
    {
        QTest::addColumn<int>("resultValue");
        QTest::addColumn<bool>("historyOn");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("kept");
        const QString clipboard = localizedKey("已复制到剪贴板，请按 Ctrl+V 粘贴");
        QTest::newRow("pasted: no notice")
            << int(TextOutput::Result::Pasted) << true << QString() << QStringLiteral("typing pasted 你好");
        QTest::newRow("left on the clipboard: Ctrl+V notice")
            << int(TextOutput::Result::ClipboardOnly) << true << clipboard
            << QStringLiteral("typing clipboard 你好");
        QTest::newRow("failed: the HUD points to the history")
            << int(TextOutput::Result::Failed) << true << localizedKey("粘贴失败，文字在“最近的文字”中")
            << QStringLiteral("typing failed 你好");
        QTest::newRow("failed, history off: the HUD says only that it failed")
            << int(TextOutput::Result::Failed) << false << localizedKey("粘贴失败") << QString();
    }
    void pasteOutcomeIsToldAndKept()
    {
        QFETCH(int, resultValue);
        const auto result = TextOutput::Result(resultValue);
        QFETCH(bool, historyOn);
        QFETCH(QString, notice);
        g_result = result;
        VelTextHistory::sharedVelTextHistory().setEnabled(historyOn);
        TestController controller(&m_log);
        QSignalSpy pasted(&controller, &VelAudioMonitorService::resultPasted);
        finishSession(controller, 0x85, QStringLiteral("你好"));
        QTRY_COMPARE(pasted.size(), 1);
        QCOMPARE(pasted.at(0).at(1).toBool(), result == TextOutput::Result::Pasted);
        const QStringList notices {localizedKey("已复制到剪贴板，请按 Ctrl+V 粘贴"),
            localizedKey("粘贴失败，文字在“最近的文字”中"), localizedKey("粘贴失败")};
        for (const QString &other : notices)
            QCOMPARE(g_hud.contains(other), other == notice);
        QTEST(newestKept(), "kept");
    }

    void voiceTypingPastesTheFinalText()
    {
        TestController controller(&m_log);
        QSignalSpy pasted(&controller, &VelAudioMonitorService::resultPasted);
        finishSession(controller, 0x85, QStringLiteral("你好"));
        QTRY_COMPARE(pasted.size(), 1);
        QCOMPARE(g_pastes, QStringList {QStringLiteral("你好")});
    }

    void voiceTranslationPastesByTarget_data()
    {
        QTest::addColumn<quint64>("target");
        QTest::addColumn<QString>("pasted");
        QTest::newRow("target 0: the recognized text") << quint64(0) << QStringLiteral("你好");
        QTest::newRow("target English: the translation") << quint64(2) << QStringLiteral("Hello");
    }
    void voiceTranslationPastesByTarget()
    {
        QFETCH(quint64, target);
        VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
        settings.setIndexOfTransTarget(target);
        QCOMPARE(settings.getTransLanguageCodeWithIndex(2), QStringLiteral("en"));
        const QString lastBefore
            = m_service.get(m_service.base("api") + "/admin/last-request?service=translate").body;
        TestController controller(&m_log);
        QSignalSpy pasted(&controller, &VelAudioMonitorService::resultPasted);
        finishSession(controller, 0x89, QStringLiteral("你好"));
        QTRY_COMPARE(pasted.size(), 1);
        QTEST(g_pastes.value(0), "pasted");
        QCOMPARE(newestKept(), QStringLiteral("translation pasted ") + g_pastes.value(0));
        // With target 0 no translation request goes out.
        const QString lastAfter
            = m_service.get(m_service.base("api") + "/admin/last-request?service=translate").body;
        QCOMPARE(lastAfter == lastBefore, target == 0);
    }

    // The service's error answer is a failure: nothing is pasted.
    void translationErrorIsNotPasted()
    {
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfTransTarget(2);
        VelServiceConfig::Values wrongKey = m_config;
        wrongKey.translateSecretKey = QStringLiteral("not the service's key");
        VelServiceConfig::setOverridesForTesting(wrongKey);
        TestController controller(&m_log);
        QSignalSpy failed(&controller, &VelAudioMonitorService::voiceTranslationFailed);
        QSignalSpy pasted(&controller, &VelAudioMonitorService::resultPasted);
        finishSession(controller, 0x89, QStringLiteral("你好"));
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(QLatin1String("Error: ")),
            qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(pasted.size(), 0);
        QVERIFY(g_pastes.isEmpty());
        // What was said is not lost with the translation.
        QCOMPARE(newestKept(), QStringLiteral("translation failed 你好"));
    }

    void voiceSearchOpensCommandOrWebSearch_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<quint64>("engine");
        QTest::addColumn<bool>("semanticDown");
        QTest::addColumn<QString>("opened");
        QTest::newRow("matched command") << QStringLiteral(" 打开地图。") << quint64(0) << false
                                         << QStringLiteral("https://www.openstreetmap.org");
        QTest::newRow("no match: web search, text encoded")
            << QStringLiteral("rock & roll") << quint64(1) << false
            << QStringLiteral("https://www.google.com/search?ei=Qm3TnRk7VhPz2LdYe9Sa&q=rock%20%26%20roll");
        QTest::newRow("semantic service down: web search")
            << QStringLiteral("天气 #1") << quint64(0) << true
            << QStringLiteral("https://www.baidu.com/s?ie=utf-8&wd=%E5%A4%A9%E6%B0%94%20%231");
        QTest::newRow("engine beyond the list uses the first") << QStringLiteral(
            "a+b") << quint64(7) << false << QStringLiteral("https://www.baidu.com/s?ie=utf-8&wd=a%2Bb");
    }
    void voiceSearchOpensCommandOrWebSearch()
    {
        QFETCH(QString, spoken);
        QFETCH(quint64, engine);
        QFETCH(bool, semanticDown);
        VelLangugeMKey::sharedVelLangugeMKey().setIndexOfSearch(engine);
        if (semanticDown) {
            VelServiceConfig::Values down = m_config;
            down.semanticBaseUrl = QStringLiteral("http://127.0.0.1:1");
            VelServiceConfig::setOverridesForTesting(down);
        }
        TestController controller(&m_log);
        QSignalSpy opened(&controller, &VelAudioMonitorService::searchOpened);
        finishSession(controller, 0x87, spoken);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
        QCOMPARE(m_opened.size(), 1);
        QTEST(QString::fromLatin1(m_opened.first().toEncoded()), "opened");
        QCOMPARE(g_hud.last(), QStringLiteral("dismiss 0"));
        QCOMPARE(newestKept().section(QLatin1Char(' '), 0, 1), QStringLiteral("search opened"));
    }

    void failedOpenSaysSo()
    {
        m_openSucceeds = false;
        TestController controller(&m_log);
        QSignalSpy opened(&controller, &VelAudioMonitorService::searchOpened);
        finishSession(controller, 0x87, QStringLiteral("地图"));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(1).toBool(), false);
        QCOMPARE(g_hud.last(), RakLocalizedString::rakAppLocalizedString(QStringLiteral("打开失败")));
        QCOMPARE(newestKept(), QStringLiteral("search notOpened 地图"));
    }
};

QTEST_GUILESS_MAIN(tst_voice_results)
#include "tst_voice_results.moc"
