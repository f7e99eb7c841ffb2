// The streaming recognizer against the local speech service over a real
// WebSocket: the signed address, the partial/sentence/final flows of both
// assemblies, ending early, the error-code reconnection, dropped connections,
// the end-marker fallback, the audio captured before the connection opened,
// and real English speech through the offline engine.

#include "../../common/LocalServiceProcess.h"

#include "settings/VelLanguageManager.h"
#include "settings/VelUserInfoData.h"
#include "platform/AudioInput.h"
#include "platform/VelUserDefaults.h"
#include "sim/WavFileAudioInput.h"
#include "speech/VelAIUIWebApiAsrService.h"
#include "speech/VelSessionAudioPath.h"
#include "util/VelServiceConfig.h"
#include "util/VelTextHelpers.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <thread>

namespace {

struct Recognizer : VelAIUIWebApiAsrService {};

struct Result {
    bool success;
    QString text;
    qint64 type;
};

// The microphone's part, played by the test from a thread of its own.
class FakeMicrophone : public AudioInput
{
public:
    BufferHandler handler;
    bool start(BufferHandler h) override
    {
        handler = std::move(h);
        return true;
    }
    void stop() override {} // falls silent: nothing after the stop
    void feed(int chunks)
    {
        std::thread capture([this, chunks] {
            for (int i = 0; i < chunks; ++i)
                handler(QByteArray(1280, char(i + 1)));
        });
        capture.join();
    }
};

} // namespace

class TestRecognizer : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    LocalServiceProcess m_service;
    std::unique_ptr<Recognizer> m_asr;
    FakeMicrophone *m_mic = nullptr;
    QList<Result> m_results;

    void queueScript(const QString &script)
    {
        const auto reply = m_service.send("POST", QUrl(m_service.base("api") + "/admin/speech-script"), script.toUtf8());
        QVERIFY2(reply.status == 200, reply.body.constData());
    }

    bool lastSessionEnded()
    {
        const QJsonArray all = QJsonDocument::fromJson(m_service.get(m_service.base("api") + "/admin/speech-sessions").body).array();
        return !all.isEmpty() && all.last().toObject().value("ended").toBool();
    }

    QJsonObject lastSession()
    {
        return QJsonDocument::fromJson(m_service.get(m_service.base("api") + "/admin/speech-sessions").body)
            .array()
            .last()
            .toObject();
    }

    int sessions() { return m_service.get(m_service.base("api") + "/admin/speech-script").json().value("sessions").toInt(); }

    void begin(const QString &language)
    {
        m_asr->beginAsrWithRecognitionLanguage(language, QString(), [this](bool ok, const QString &text, bool, qint64 type) {
            m_results << Result{ok, text, type};
        });
    }

    bool waitForMicrophone()
    {
        return QTest::qWaitFor([this] { return m_mic && m_mic->handler && m_asr->isConnectionOpen(); }, 5000);
    }

    QList<qint64> types() const
    {
        QList<qint64> out;
        for (const auto &r : m_results)
            out << r.type;
        return out;
    }

    std::optional<QString> finalText() const
    {
        for (const auto &r : m_results)
            if (r.type == 3)
                return r.text;
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
        QVERIFY2(m_service.start(m_dir.filePath("service")), m_service.output().constData());
        auto config = VelServiceConfig::buildDefaults();
        config.speechWebSocketUrl = QStringLiteral("ws://127.0.0.1:%1/v1/aiui").arg(m_service.port("speech"));
        VelServiceConfig::setOverridesForTesting(config);
        VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(1); // audio from the microphone
    }

    void init()
    {
        m_results.clear();
        m_mic = nullptr;
        m_asr = std::make_unique<Recognizer>();
        m_asr->setAudioInputFactory([this] {
            auto mic = std::make_unique<FakeMicrophone>();
            m_mic = mic.get();
            return mic;
        });
        m_service.send("DELETE", QUrl(m_service.base("api") + "/admin/speech-script"));
    }

    void cleanup() { m_asr.reset(); }

    void signedAddress()
    {
        auto &mouse = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
        mouse.setSn(QString()); // not read yet
        begin("main");
        const QUrl url = m_asr->requestUrl(1700000000);
        const QUrlQuery query(url);
        const auto &config = VelServiceConfig::current();
        QCOMPARE(url.scheme() + "://" + url.authority() + url.path(), config.speechWebSocketUrl);
        QCOMPARE(url.toString(QUrl::FullyEncoded).section('?', 1).section('&', 0, 0), "appid=" + config.speechAppId);
        const QString param = query.queryItemValue("param", QUrl::FullyDecoded);
        QCOMPARE(query.queryItemValue("curtime"), QStringLiteral("1700000000"));
        QCOMPARE(query.queryItemValue("signtype"), QStringLiteral("sha256"));
        QCOMPARE(query.queryItemValue("checksum"), VelTextHelpers::sha256Value(config.speechApiKey + "1700000000" + param));
        const QByteArray json = QByteArray::fromBase64(param.toLatin1());
        QVERIFY(json.contains('\n')); // pretty-printed
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        QCOMPARE(object, (QJsonObject{{"scene", "main"}, {"auth_id", "0000000000000000(null)"}, {"data_type", "audio"},
                                      {"result_level", "complete"}, {"dwa", "wpgs"}, {"ptt", "1"}}));
        // Base64's "+", "/" and "=" travel as they are.
        QVERIFY(!url.toString(QUrl::FullyEncoded).contains("%2B") && !url.toString(QUrl::FullyEncoded).contains("%3D"));
        mouse.setSn(QStringLiteral("velo0123"));
        QVERIFY(QJsonDocument::fromJson(QByteArray::fromBase64(QUrlQuery(m_asr->requestUrl(1)).queryItemValue("param", QUrl::FullyDecoded).toLatin1()))
                    .object()
                    .value("auth_id")
                    .toString()
                    .endsWith("velo0123"));
        m_asr->endAsr();
    }

    void flows_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<qint64>>("reported");
        QTest::addColumn<QString>("final");
        QTest::newRow("mandarin: confirmed sentence, the one in progress dropped after 。")
            << "main" << "1 rpl 你好\n2 apd 。\n3 rpl 再见\n" << QList<qint64>{1, 2, 1, 3} << "你好。";
        QTest::newRow("mandarin: no confirmed result, the last partial is the text")
            << "main" << "1 rpl 打开\n2 rpl 打开计算器\n" << QList<qint64>{1, 1, 3} << "打开计算器";
        QTest::newRow("mandarin: a sentence confirmed without punctuation is not repeated")
            << "main" << "1 rpl 今天\n2 apd 天气好\n" << QList<qint64>{1, 2, 3} << "今天天气好";
        QTest::newRow("english: sentences confirmed, nothing repeated in the final")
            << "english" << "1 rpl hello\n2 apd hello world\n3 rpl and\n4 apd and more\n"
            << QList<qint64>{1, 2, 1, 2, 3} << "hello worldand more";
        QTest::newRow("english: the sentence in progress ends the text")
            << "english" << "1 apd Hi.\n2 rpl there\n" << QList<qint64>{2, 1, 3} << "Hi.";
        QTest::newRow("fallback language codes take the mandarin assembly")
            << "简体中文 code" << "1 rpl 你好\n2 apd 。\n" << QList<qint64>{1, 2, 3} << "你好。";
    }

    void flows()
    {
        QFETCH(QString, language);
        QFETCH(QString, script);
        QFETCH(QList<qint64>, reported);
        QFETCH(QString, final);
        queueScript(script);
        QSignalSpy sent(m_asr.get(), &VelAIUIWebApiAsrService::binaryMessageSent);
        begin(language);
        QVERIFY(waitForMicrophone());
        m_mic->feed(4);
        QTRY_COMPARE(sent.count(), 4);
        QTest::qWait(100);
        m_asr->endAsr();
        QTRY_VERIFY(finalText().has_value());
        QCOMPARE(*finalText(), final);
        QList<qint64> successful;
        for (const auto &r : m_results)
            if (r.success)
                successful << r.type;
        QCOMPARE(successful, reported);
        QCOMPARE(sent.last().at(1).toBool(), true); // the end marker went out (on its own: the mic fell silent)
        QTRY_VERIFY(!m_results.last().success && m_results.last().type == 4); // the closing after the final
    }

    void endingBeforeTheConnectionOpens()
    {
        queueScript("1 rpl 你好\n");
        QSignalSpy sent(m_asr.get(), &VelAIUIWebApiAsrService::binaryMessageSent);
        const int before = sessions();
        begin("main");
        m_asr->endAsr(); // before the event loop has even connected
        QTRY_COMPARE(sessions(), before + 1);
        // Once the service has seen the connection closed, the recognizer has
        // made every decision it will make for it.
        QTRY_VERIFY(lastSessionEnded());
        QVERIFY(!m_mic); // no audio source was started
        QCOMPARE(sent.count(), 0);
        QVERIFY(!finalText());
    }

    // A voice session captures from the press on, through its own audio path;
    // what it captured before the connection opened goes out first, in order,
    // and nothing twice. Over the bound, the oldest is what is dropped.
    void theAudioBeforeTheConnectionGoesFirst_data()
    {
        QTest::addColumn<bool>("mouse");
        QTest::addColumn<int>("beforeOpen");
        QTest::addColumn<int>("afterOpen");
        QTest::addColumn<bool>("releasedBeforeOpen");
        QTest::addColumn<int>("kept"); // of the chunks captured before the connection opened
        QTest::newRow("microphone: 40 ms buffers from the capture thread") << false << 3 << 4 << false << 3;
        QTest::newRow("mouse: 8 ms frames on the main thread") << true << 6 << 5 << false << 6;
        QTest::newRow("released before the connection opens: the audio, then the end")
            << false << 3 << 0 << true << 3;
        QTest::newRow("more than two seconds before it opens: the oldest dropped")
            << false << 60 << 2 << false << 50;
    }

    void theAudioBeforeTheConnectionGoesFirst()
    {
        QFETCH(bool, mouse);
        QFETCH(int, beforeOpen);
        QFETCH(int, afterOpen);
        QFETCH(bool, releasedBeforeOpen);
        QFETCH(int, kept);
        queueScript("end rpl 你好\n");
        VelSessionAudioPath::Chunk deviceBlock;
        VelSessionAudioPath::Source source;
        source.device = mouse;
        source.registrar
            = [&deviceBlock](VelSessionAudioPath::Chunk block) { deviceBlock = std::move(block); };
        source.microphone = [this] {
            auto mic = std::make_unique<FakeMicrophone>();
            m_mic = mic.get();
            return mic;
        };
        m_asr->setAudioFedBySession(true);
        auto path = VelSessionAudioPath::create(
            source, false, [this](const QByteArray &pcm) { m_asr->pcmDataWorkWithPcm(pcm); });
        // Every chunk its own bytes, so a lost, repeated or reordered one shows.
        const int chunkBytes = mouse ? 256 : AudioInput::kBufferBytes;
        int next = 0;
        auto capture = [&](int count) {
            QList<QByteArray> chunks;
            for (int i = 0; i < count; ++i, ++next)
                chunks << QByteArray(chunkBytes, char(next % 250 + 1));
            if (mouse) {
                for (const QByteArray &chunk : chunks)
                    deviceBlock(chunk);
            } else {
                std::thread thread([&] {
                    for (const QByteArray &chunk : chunks)
                        m_mic->handler(chunk);
                });
                thread.join();
            }
            return chunks;
        };

        const int before = sessions();
        begin("main");
        path->start();
        QByteArray expected;
        const QList<QByteArray> early = capture(beforeOpen); // the event loop has not even connected yet
        QVERIFY(!m_asr->isConnectionOpen());
        for (int i = beforeOpen - kept; i < beforeOpen; ++i)
            expected += early.at(i);
        if (!releasedBeforeOpen) {
            QTRY_VERIFY(m_asr->isConnectionOpen());
            for (const QByteArray &chunk : capture(afterOpen))
                expected += chunk;
        }
        path->stop();
        m_asr->endAsr();
        QTRY_VERIFY(finalText().has_value());
        QCOMPARE(*finalText(), QStringLiteral("你好"));
        QTRY_VERIFY(lastSessionEnded());
        QCOMPARE(sessions(), before + 1);
        const QJsonObject heard = lastSession();
        QCOMPARE(heard.value("bytes").toInteger(), expected.size());
        QCOMPARE(heard.value("sha256").toString(),
            QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
    }

    void anErrorCodeReconnectsOncePerError()
    {
        queueScript("1 error 10114\n");
        queueScript("1 error 10114\n");
        queueScript("1 rpl 你好\n");
        const int before = sessions();
        begin("main");
        QVERIFY(waitForMicrophone());
        QCOMPARE(sessions(), before + 1);
        m_mic->feed(1);
        QTRY_COMPARE(sessions(), before + 2); // 0.3 s after the error
        QTRY_VERIFY(m_asr->isConnectionOpen());
        m_mic->feed(1);
        QTRY_COMPARE(sessions(), before + 3);
        QTRY_VERIFY(m_asr->isConnectionOpen());
        m_mic->feed(2);
        QTRY_VERIFY(!m_results.isEmpty());
        QCOMPARE(m_results.first().text, QStringLiteral("你好"));
        m_asr->endAsr();
        QTRY_VERIFY(finalText().has_value());
        QTRY_VERIFY(lastSessionEnded());
        QCOMPARE(sessions(), before + 3); // no error, no further connection
    }

    // The service closes the connection after its error code: while the
    // reconnection is pending that close is no failure, so the session still
    // ends with its final.
    void anErrorAndItsCloseAreNoFailureWhenTheReconnectionWorks()
    {
        queueScript("1 error 10114\n1 close\n");
        queueScript("1 rpl hello world.\n");
        const int before = sessions();
        begin("english");
        QVERIFY(waitForMicrophone());
        m_mic->feed(1);
        QTRY_COMPARE(sessions(), before + 2);
        QTRY_VERIFY(m_asr->isConnectionOpen());
        m_mic->feed(2);
        QTRY_VERIFY(!m_results.isEmpty());
        m_asr->endAsr();
        QTRY_VERIFY(finalText().has_value());
        QCOMPARE(*finalText(), QStringLiteral("hello world."));
        QVERIFY2(!types().mid(0, types().indexOf(3)).contains(4), "a failure was reported before the final");
    }

    // Ended while its reconnection waited: the failure held back is reported
    // (no final will come), once.
    void anEndWhileTheReconnectionWaitsIsAFailure()
    {
        queueScript("1 error 10114\n1 close\n");
        begin("main");
        QVERIFY(waitForMicrophone());
        m_mic->feed(1);
        QTRY_VERIFY(!m_asr->isConnectionOpen());
        m_asr->endAsr();
        QTRY_COMPARE(types().count(4), 1);
        QTest::qWait(2 * VelAIUIWebApiAsrService::kReconnectDelayMs);
        QCOMPARE(types().count(4), 1);
        QVERIFY(!finalText());
    }

    // No recognizer for the language: no reconnection can help, so the
    // session fails at once, with words the HUD can show, and only once.
    void noRecognizerForTheLanguageFailsWithWordsAndNoReconnection()
    {
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(1);
        queueScript("1 error 10701\n1 close\n");
        const int before = sessions();
        begin("main");
        QVERIFY(waitForMicrophone());
        m_mic->feed(1);
        QTRY_COMPARE(types().count(5), 1);
        QVERIFY(!m_results.last().success);
        QCOMPARE(m_results.last().text, QStringLiteral("No Mandarin recognizer: download a model in Settings"));
        m_asr->endAsr();
        QTest::qWait(3 * VelAIUIWebApiAsrService::kReconnectDelayMs);
        QCOMPARE(sessions(), before + 1);
        QCOMPARE(types(), QList<qint64> {5});
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(0);
    }

    // The log shows where the recognizer connects, never its signature.
    void theLoggedAddressHidesTheSignature()
    {
        const QUrl url = m_asr->requestUrl(1700000000);
        const QString shown = VelAIUIWebApiAsrService::loggableUrl(url);
        const QUrlQuery query(QUrl(shown).query());
        QCOMPARE(query.queryItemValue("checksum"), QStringLiteral("***"));
        QCOMPARE(query.queryItemValue("curtime"), QStringLiteral("***"));
        QVERIFY(!shown.contains(QUrlQuery(url).queryItemValue("checksum")));
        QVERIFY(!shown.contains(QStringLiteral("1700000000")));
        QCOMPARE(query.queryItemValue("appid"), QUrlQuery(url).queryItemValue("appid"));
    }

    void noReconnectionAfterTheEnd()
    {
        queueScript("end error 10114\n");
        const int before = sessions();
        begin("main");
        QVERIFY(waitForMicrophone());
        m_mic->feed(2);
        m_asr->endAsr();
        // The error has arrived; a reconnection would follow it within 0.3 s.
        QTRY_VERIFY(!m_results.isEmpty() && !m_results.last().success);
        QTRY_VERIFY(lastSessionEnded());
        QTest::qWait(900);
        QCOMPARE(sessions(), before + 1);
    }

    void aDroppedConnectionIsAFailure()
    {
        queueScript("2 drop\n");
        begin("main");
        QVERIFY(waitForMicrophone());
        m_mic->feed(3);
        QTRY_VERIFY(!m_results.isEmpty());
        QCOMPARE(m_results.last().success, false);
        QCOMPARE(m_results.last().type, 4);
        QCOMPARE(types().count(4), 1); // one failure, not one per signal
        m_asr->endAsr();
    }

    void chunksAfterTheEndEachSendTheMarker()
    {
        queueScript("1 rpl 你好\n");
        QSignalSpy sent(m_asr.get(), &VelAIUIWebApiAsrService::binaryMessageSent);
        begin("main");
        QVERIFY(waitForMicrophone());
        m_mic->feed(1);
        QTRY_COMPARE(sent.count(), 1);
        m_asr->endAsr();
        // Two chunks arrive (the device's PCM comes on the main thread).
        m_asr->pcmDataWorkWithPcm(QByteArray(256, '\1'));
        m_asr->pcmDataWorkWithPcm(QByteArray(256, '\1'));
        QTRY_VERIFY(finalText().has_value());
        QCOMPARE(sent.count(), 3);
        QCOMPARE(sent.at(1).at(1).toBool(), true);
        QCOMPARE(sent.at(2).at(1).toBool(), true);
    }

    void anEndFromAnotherThreadDuringTheFirstChunkStillEnds()
    {
        // The end arrives from another thread while the first chunk is being
        // sent; the microphone then falls silent, so only the fallback can
        // send the end marker that brings the final.
        queueScript("1 rpl 你好\n");
        QSignalSpy sent(m_asr.get(), &VelAIUIWebApiAsrService::binaryMessageSent);
        bool ended = false;
        connect(m_asr.get(), &VelAIUIWebApiAsrService::binaryMessageSent, this, [this, &ended](qint64, bool marker) {
            if (marker || ended)
                return;
            ended = true;
            std::thread other([this] { m_asr->endAsr(); });
            other.join();
        }, Qt::DirectConnection);
        begin("main");
        QVERIFY(waitForMicrophone());
        m_mic->feed(1);
        QTRY_VERIFY(finalText().has_value());
        QCOMPARE(*finalText(), QStringLiteral("你好"));
        QCOMPARE(sent.last().at(1).toBool(), true);
    }

    void realSpeechThroughTheOfflineEngine()
    {
#if defined(__SANITIZE_THREAD__)
        // The instrumented local service cannot recognize speech in real
        // time; the threads involved are covered by the tests above.
        QSKIP("the offline engine is too slow under ThreadSanitizer");
#endif
        const QString raw = m_dir.filePath("phrase-raw.wav");
        const QString wav = m_dir.filePath("phrase.wav");
        QProcess flite;
        // A 16 kHz voice: the offline model is wide-band.
        flite.start("flite", {"-voice", "slt", "-t", "open the calculator", "-o", raw});
        QVERIFY(flite.waitForFinished(30000) && flite.exitCode() == 0);
        QProcess sox;
        sox.start("sox", {raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "0.3", "0.8"});
        QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);

        m_asr->setAudioInputFactory([wav] { return std::make_unique<WavFileAudioInput>(wav); });
        begin("english");
        QTRY_VERIFY_WITH_TIMEOUT(m_asr->isConnectionOpen(), 5000);
        QTest::qWait(3500); // the phrase, spoken in real time
        m_asr->endAsr();
        QTRY_VERIFY_WITH_TIMEOUT(finalText().has_value(), 30000);
        QVERIFY2(finalText()->contains("calculator", Qt::CaseInsensitive), qPrintable(*finalText()));
    }
};

QTEST_GUILESS_MAIN(TestRecognizer)
#include "tst_recognizer.moc"
