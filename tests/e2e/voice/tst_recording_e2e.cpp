// Smart recording and live captions on the real binary, with the simulated
// receiver and the local service: what the recording HUD and the caption
// window show (read through the simulator's `state` query), the WAV file in
// the recordings folder, and the record, file and play address the service
// ends up holding, also when the service was out of reach for a while.
#include "../../common/E2eSupport.h"
#include "../../common/LocalServiceProcess.h"
#include "cloud/VelOSSClient.h"
#include "settings/VelUserInfoItem.h"
#include "speech/VelLanguageZhimuUtils.h"
#include "speech/VelWavFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

using E2e::kSimPath;
using E2e::stop;
using E2e::tonePcm;

} // namespace

class tst_recording_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_serviceData;
    LocalServiceProcess m_service;
    QProcess m_app;
    QString m_socket;
    QString m_wav;
    QString m_wav3; // 3 s of tone
    QElapsedTimer m_sinceStart;
    QNetworkAccessManager m_network;

    QString sim(const QStringList &command)
    {
        QProcess p;
        p.start(kSimPath, QStringList {QStringLiteral("--socket"), m_socket} + command);
        if (!p.waitForFinished(20000))
            return QStringLiteral("timeout");
        return QString::fromUtf8(p.exitCode() == 0 ? p.readAllStandardOutput() : p.readAllStandardError()).trimmed();
    }
    QJsonObject state(const QString &part) { return E2e::uiState(m_socket, part); }
    QString recordHudText() { return state(QStringLiteral("recordHud")).value(QStringLiteral("text")).toString(); }
    bool recordHudVisible() { return state(QStringLiteral("recordHud")).value(QStringLiteral("visible")).toBool(); }
    QJsonObject captions() { return state(QStringLiteral("captionWindow")); }
    QStringList savesIn(const char *list)
    {
        QStringList names;
        for (const QJsonValue &name : state(QStringLiteral("recordSaves")).value(QLatin1String(list)).toArray())
            names << name.toString();
        return names;
    }

    HttpResult http(const QByteArray &method, const QUrl &url, const QByteArray &body = {})
    {
        QByteArray host;
        QNetworkRequest request(VelOSSClient::connectableURL(url, host));
        if (!host.isEmpty())
            request.setRawHeader("Host", host);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(10000);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        reply->deleteLater();
        return result;
    }
    QJsonObject recordNamed(const QString &name)
    {
        const QJsonArray all
            = http("GET", QUrl(m_service.base("api") + QStringLiteral("/api/getRecords?userid=7")))
                  .json()
                  .value("data")
                  .toArray();
        for (const QJsonValue &record : all) {
            if (record.toObject().value("filename").toString() == name)
                return record.toObject();
        }
        return {};
    }
    QStringList recordings(const QString &kind) const
    {
        return QDir(m_home.filePath(QStringLiteral("Documents")))
            .entryList({QStringLiteral("* %1.wav").arg(kind)}, QDir::Files, QDir::Time | QDir::Reversed);
    }

    void spaceFromLastStart()
    {
        if (m_sinceStart.isValid() && m_sinceStart.elapsed() < 2100)
            QTest::qWait(int(2100 - m_sinceStart.elapsed()));
        m_sinceStart.start();
    }
    QString key(const char *code) { return sim({QStringLiteral("key"), QString::fromLatin1(code)}); }
    // With VEL_E2E_SHOTS set to a folder, the screen as the user sees it at
    // this moment is kept there (to look at the windows; nothing compares it).
    static void keepScreenshot(const char *name)
    {
        const QString folder = qEnvironmentVariable("VEL_E2E_SHOTS");
        if (!folder.isEmpty() && QGuiApplication::primaryScreen())
            QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(QString::fromLatin1(name) + ".png"));
    }

    qulonglong audioSent()
    {
        const QRegularExpression re(QStringLiteral("\\baudioSent=(\\d+)"));
        return re.match(sim({QStringLiteral("info")})).captured(1).toULongLong();
    }
    // Streams the tone under the held key and waits until the receiver has
    // sent all of it.
    bool streamTone() { return stream(m_wav); }
    bool stream(const QString &wav)
    {
        const qulonglong before = audioSent();
        const QString answer = sim({QStringLiteral("audio"), wav});
        if (!answer.startsWith(QLatin1String("ok frames="))) {
            qWarning("audio: %s", qPrintable(answer));
            return false;
        }
        const qulonglong frames = answer.section(QLatin1Char('='), 1).toULongLong();
        return QTest::qWaitFor([&] { return audioSent() >= before + frames; }, 10000);
    }

    void startService()
    {
        // Once the app knows its ports, a restarted service takes the same ones.
        const bool started = m_service.port("api") ? m_service.restart() : m_service.start(m_serviceData);
        QVERIFY2(started, qPrintable(m_service.failure()));
        QCOMPARE(http("POST", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script?default=1")),
                     R"({"steps": [{"after": "end", "pgs": "apd", "text": "hello world."}]})")
                     .status,
            200);
    }
    void startApp(const QStringList &receiver = {QStringLiteral("--simulate-receiver")})
    {
        m_app.start(QStringLiteral(VEL_APP_PATH), receiver + QStringList {QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);
    }
    void writeDefaults(bool loggedIn, int captionSource = 0)
    {
        QSettings defaults(m_home.filePath(QStringLiteral(".config/travik-vazade/defaults.ini")), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("languageIndexOfAiZhiMuSourceKey"), captionSource);
        defaults.setValue(QStringLiteral("recordWindowShowKey1"), 1);
        defaults.setValue(QStringLiteral("zhimuWindowShowKey1"), 1);
        if (loggedIn) {
            VelUserInfoItem user;
            user.userid = QStringLiteral("7");
            user.phone = QStringLiteral("13800000000");
            defaults.setValue(QStringLiteral("userInfoItemKey2"), user.archivedData());
        } else {
            defaults.remove(QStringLiteral("userInfoItemKey2"));
        }
    }

    // The saved record carries the transcript, its file is the WAV byte for
    // byte at the record's play address.
    void verifySaved(const QString &name, const QString &content, const QString &translated = QString())
    {
        QTRY_VERIFY_WITH_TIMEOUT(savesIn("saved").contains(name), 15000);
        const QJsonObject record = recordNamed(name);
        QCOMPARE(record.value("content").toString(), content);
        QCOMPARE(record.value("translatedText").toString(), translated);
        QCOMPARE(record.value("userid").toString(), QStringLiteral("7"));
        QFile wav(m_home.filePath(QStringLiteral("Documents/") + name));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        QCOMPARE(record.value("duration").toString(),
            QString::number(std::lround((bytes.size() - VelWavFile::kHeaderSize) / 32000.0)));
        const HttpResult object = http("GET", QUrl(record.value("attr1").toString()));
        QCOMPARE(object.status, 200);
        QVERIFY(object.body == bytes);
    }

    // Press, stream the tone, release; the name of the WAV file it made.
    QString recordOnce(
        const char *press, const char *release, const QString &kind, const QString &wav = QString())
    {
        const QStringList before = recordings(kind);
        spaceFromLastStart();
        if (key(press) != QLatin1String("ok"))
            return QString();
        if (!stream(wav.isEmpty() ? m_wav : wav))
            return QString();
        if (QByteArray(release) == "unplug") {
            sim({QStringLiteral("unplug")});
        } else if (key(release) != QLatin1String("ok")) {
            return QString();
        }
        QStringList after = recordings(kind);
        for (const QString &name : before)
            after.removeAll(name);
        return after.size() == 1 ? after.first() : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_serviceData = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(m_serviceData));
        startService();
        m_socket = QStringLiteral("tv-rec-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        m_service.pointAt(&env);
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral(".config/travik-vazade"))));
        writeDefaults(true);
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startApp();

        m_wav = m_home.filePath(QStringLiteral("tone.wav"));
        QFile wav(m_wav);
        QVERIFY(wav.open(QIODevice::WriteOnly));
        const QByteArray pcm = tonePcm(16000 * 5 / 2);
        wav.write(VelWavFile::header(quint32(pcm.size())) + pcm);
        m_wav3 = m_home.filePath(QStringLiteral("tone3.wav"));
        QFile wav3(m_wav3);
        QVERIFY(wav3.open(QIODevice::WriteOnly));
        const QByteArray pcm3 = tonePcm(16000 * 3);
        wav3.write(VelWavFile::header(quint32(pcm3.size())) + pcm3);
    }

    // The WAV holds the 3 s the key was held, to one frame (8 ms), and the
    // record says 3.
    void verifyThreeSeconds(const QString &name)
    {
        const auto info = VelWavFile::parseFile(m_home.filePath(QStringLiteral("Documents/") + name));
        QVERIFY(info.has_value());
        QVERIFY2(std::abs(qint64(info->dataSize) - 96000) <= 256,
            qPrintable(QStringLiteral("%1 bytes of audio recorded, 96000 held").arg(info->dataSize)));
        QCOMPARE(recordNamed(name).value("duration").toString(), QStringLiteral("3"));
        qInfo("%s: %u bytes of audio (96000 held)", qPrintable(name), info->dataSize);
    }
    void cleanupTestCase()
    {
        stop(m_app);
        m_service.stop();
    }

    void smartRecording()
    {
        const QStringList before = recordings(QStringLiteral("录音"));
        spaceFromLastStart();
        QCOMPARE(key("0x74"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(recordHudText(), QStringLiteral("开始录音..."), 5000);
        const QJsonObject hud = state(QStringLiteral("recordHud"));
        QVERIFY(hud.value("visible").toBool());
        QVERIFY(!hud.value("active").toBool());
        QCOMPARE(hud.value("x").toInt(), 1920 - 380);
        QCOMPARE(hud.value("y").toInt(), 1080 - 160 - 90);
        QTRY_COMPARE_WITH_TIMEOUT(recordHudText(), QStringLiteral("00:01"), 3000);
        QVERIFY(streamTone());
        QTRY_COMPARE_WITH_TIMEOUT(recordHudText(), QStringLiteral("00:03"), 3000);
        keepScreenshot("recording-hud");
        QCOMPARE(key("0x75"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(recordHudText(), QStringLiteral("处理中..."), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!recordHudVisible(), 3000);

        QStringList made = recordings(QStringLiteral("录音"));
        for (const QString &name : before)
            made.removeAll(name);
        QCOMPARE(made.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^([0-9A-F]{12}|\\(null\\)) \\d{14} 录音\\.wav$")).match(made.first()).hasMatch(),
            qPrintable(made.first()));
        verifySaved(made.first(), QStringLiteral("hello world."));
    }

    // Partials in the caption colour, each confirmed sentence with its
    // translation; the window goes after the release and the session is
    // saved with the translations.
    void liveCaptions()
    {
        QCOMPARE(
            http("POST", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")),
                R"({"steps": [{"after": 2, "pgs": "rpl", "text": "你好"}, {"after": 4, "pgs": "apd", "text": "。"},
                                   {"after": 30, "pgs": "rpl", "text": "再见"}, {"after": 34, "pgs": "apd", "text": "。"}]})")
                .status,
            200);
        const QStringList before = recordings(QStringLiteral("字幕"));
        spaceFromLastStart();
        QCOMPARE(key("0x7A"), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(captions().value("visible").toBool(), 5000);
        QJsonObject shown = captions();
        QVERIFY(!shown.value("active").toBool());
        QCOMPARE(shown.value("x").toInt(), 60);
        QCOMPARE(shown.value("y").toInt(), 1080 - 80 - 250);
        QCOMPARE(shown.value("width").toInt(), 1920 - 120);
        const qulonglong sentBefore = audioSent();
        const QString streaming = sim({QStringLiteral("audio"), m_wav});
        QVERIFY2(streaming.startsWith(QLatin1String("ok frames=")), qPrintable(streaming));
        QTRY_COMPARE_WITH_TIMEOUT(captions().value("translation").toString(), QStringLiteral("Hello"), 5000);
        QCOMPARE(captions().value("text").toString(), QStringLiteral("你好"));
        keepScreenshot("captions");
        QTRY_COMPARE_WITH_TIMEOUT(captions().value("translation").toString(), QStringLiteral("Goodbye"), 5000);
        shown = captions();
        QCOMPARE(shown.value("text").toString(), QStringLiteral("再见"));
        QCOMPARE(shown.value("fontPixelSize").toInt(), 40);
        QCOMPARE(QColor(shown.value("textColor").toString()), VelLanguageZhimuUtils::defaultCaptionWordColor());
        QTRY_VERIFY_WITH_TIMEOUT(audioSent() >= sentBefore + streaming.section(QLatin1Char('='), 1).toULongLong(), 10000);
        QCOMPARE(key("0x7B"), QStringLiteral("ok"));
        // The last translation stays readable for 2 s after it appeared.
        QVERIFY(captions().value("visible").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!captions().value("visible").toBool(), 4000);

        QStringList made = recordings(QStringLiteral("字幕"));
        for (const QString &name : before)
            made.removeAll(name);
        QCOMPARE(made.size(), 1);
        verifySaved(made.first(), QStringLiteral("你好。再见。"), QStringLiteral("HelloGoodbye"));
    }

    // Either release ends whichever of the two runs; so does unplugging.
    void releaseCrossOverAndUnplug_data()
    {
        QTest::addColumn<QByteArray>("press");
        QTest::addColumn<QByteArray>("release");
        QTest::addColumn<QString>("kind");
        QTest::newRow("recording ended by the caption key") << QByteArray("0x74") << QByteArray("0x7B") << "录音";
        QTest::newRow("captions ended by the recording key") << QByteArray("0x7A") << QByteArray("0x75") << "字幕";
        QTest::newRow("recording, unplugged") << QByteArray("0x76") << QByteArray("unplug") << "录音";
        QTest::newRow("captions, unplugged") << QByteArray("0x7C") << QByteArray("unplug") << "字幕";
    }
    void releaseCrossOverAndUnplug()
    {
        QFETCH(QByteArray, press);
        QFETCH(QByteArray, release);
        QFETCH(QString, kind);
        const QString name = recordOnce(press.constData(), release.constData(), kind);
        QVERIFY(!name.isEmpty());
        if (kind == QLatin1String("录音")) {
            QTRY_VERIFY_WITH_TIMEOUT(!recordHudVisible(), 3000);
            verifySaved(name, QStringLiteral("hello world."));
        } else {
            // Up to the wait for a last translation on its way.
            QTRY_VERIFY_WITH_TIMEOUT(!captions().value("visible").toBool(), 8000);
            verifySaved(name, QStringLiteral("hello world."));
        }
        if (release == "unplug") {
            QCOMPARE(sim({QStringLiteral("plug")}), QStringLiteral("ok"));
            QTRY_VERIFY_WITH_TIMEOUT(sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);
        }
    }

    // Made while the service is out of reach: kept, and saved once it is
    // back, by the app still running and by the next start of the app.
    // The speech service is out of reach for the whole session: the WAV
    // still holds all the audio.
    void offlineRecordingIsSavedLater()
    {
        m_service.stop();
        const QString whileRunning = recordOnce("0x74", "0x75", QStringLiteral("录音"), m_wav3);
        QVERIFY(!whileRunning.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(savesIn("pending").contains(whileRunning), 15000);
        startService();
        verifySaved(whileRunning, QString());
        verifyThreeSeconds(whileRunning);

        m_service.stop();
        const QString acrossRestart = recordOnce("0x74", "0x75", QStringLiteral("录音"));
        QVERIFY(!acrossRestart.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(savesIn("pending").contains(acrossRestart), 15000);
        stop(m_app);
        startService();
        startApp();
        m_sinceStart.invalidate();
        verifySaved(acrossRestart, QString());
    }

    // The connection drops mid-session (saved with what was recognized
    // until then, captions too), or fails with an error code and a close and
    // reconnects (the final still comes): either way the WAV holds every
    // chunk of the 3 s held.
    void connectionTroubleLosesNoAudio_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("press");
        QTest::addColumn<QString>("kind");
        const QByteArray drop
            = R"({"steps": [{"after": 2, "pgs": "rpl", "text": "hello world."}, {"after": 10, "drop": true}]})";
        QTest::newRow("recording, dropped after 10 chunks") << drop << QByteArray("0x74") << "录音";
        QTest::newRow("captions, dropped after 10 chunks") << drop << QByteArray("0x7A") << "字幕";
        QTest::newRow("recording, error code, close, reconnection")
            << QByteArray(R"({"steps": [{"after": 3, "code": 10114}, {"after": 3, "close": true}]})")
            << QByteArray("0x74") << "录音";
    }
    void connectionTroubleLosesNoAudio()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, press);
        QFETCH(QString, kind);
        QCOMPARE(http("POST", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")), script).status, 200);
        const QByteArray release = QByteArray::number(press.toInt(nullptr, 16) + 1, 16).prepend("0x");
        const QString name = recordOnce(press.constData(), release.constData(), kind, m_wav3);
        QVERIFY(!name.isEmpty());
        verifySaved(name, QStringLiteral("hello world."));
        verifyThreeSeconds(name);
    }

    // A phrase spoken by flite into the computer's microphone under the
    // caption key, recognized by the service's offline engine: its words are
    // in the saved transcript, and the saved file lasts as long as the key
    // was held.
    void realSpeechWithCaptions()
    {
#if defined(__SANITIZE_THREAD__)
        QSKIP("the offline engine is too slow under ThreadSanitizer");
#endif
        const QString raw = m_home.filePath(QStringLiteral("phrase-raw.wav"));
        const QString phrase = m_home.filePath(QStringLiteral("phrase.wav"));
        QProcess flite;
        flite.start(QStringLiteral("flite"), {"-voice", "slt", "-t", "open the calculator", "-o", raw});
        QVERIFY(flite.waitForFinished(30000) && flite.exitCode() == 0);
        QProcess sox;
        sox.start(QStringLiteral("sox"), {raw, "-r", "16000", "-c", "1", "-b", "16", phrase, "pad", "0.3", "0.8"});
        QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
        QFile phraseFile(phrase);
        QVERIFY(phraseFile.open(QIODevice::ReadOnly));
        const double phraseSeconds = (phraseFile.size() - VelWavFile::kHeaderSize) / 32000.0;
        // No script: the offline English engine answers.
        QCOMPARE(
            http("DELETE", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script"))).status, 200);
        stop(m_app);
        writeDefaults(true, 1);
        // Device kind 1: the phrase is played in real time as the microphone.
        startApp({QStringLiteral("--simulate-receiver=1"), QStringLiteral("--mic-wav"), phrase});
        m_sinceStart.invalidate();

        const QStringList before = recordings(QStringLiteral("字幕"));
        QCOMPARE(key("0x7A"), QStringLiteral("ok"));
        QTest::qWait(int(phraseSeconds * 1000) + 300); // held while the phrase is spoken
        QCOMPARE(key("0x7B"), QStringLiteral("ok"));
        QStringList made = recordings(QStringLiteral("字幕"));
        for (const QString &name : before)
            made.removeAll(name);
        QCOMPARE(made.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(savesIn("saved").contains(made.first()), 40000);
        const QJsonObject record = recordNamed(made.first());
        QVERIFY2(record.value("content").toString().toLower().contains(QStringLiteral("calculator")),
            qPrintable(record.value("content").toString()));
        QVERIFY2(std::abs(record.value("duration").toString().toDouble() - phraseSeconds) <= 1.0,
            qPrintable(QStringLiteral("%1 s saved, %2 s spoken").arg(record.value("duration").toString()).arg(phraseSeconds)));
        verifySaved(made.first(), record.value("content").toString(), record.value("translatedText").toString());
    }

    // Without an account the recording and caption keys ask for a login and
    // record nothing.
    void notLoggedIn()
    {
        stop(m_app);
        writeDefaults(false);
        startApp();
        const QStringList before = recordings(QStringLiteral("录音")) + recordings(QStringLiteral("字幕"));
        QCOMPARE(key("0x74"), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(state(QStringLiteral("alerts")).value("texts").toArray().contains(QStringLiteral("请您登录账号")), 5000);
        QCOMPARE(key("0x75"), QStringLiteral("ok"));
        QVERIFY(!recordHudVisible());
        QCOMPARE(recordings(QStringLiteral("录音")) + recordings(QStringLiteral("字幕")), before);
    }
};

QTEST_MAIN(tst_recording_e2e)
#include "tst_recording_e2e.moc"
