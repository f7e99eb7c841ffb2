// The real binary with the simulated receiver and the local service: a voice
// key pressed on the mouse ends with the words in the text field of another
// application, which keeps the keyboard focus all along. What the HUD shows
// is read through the simulator's `state` query.
#include "speech/VelWavFile.h"

#include "../../common/E2eSupport.h"
#include "../../common/LocalServiceProcess.h"
#include "VelTestWhisperModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

using E2e::kSimPath;
using E2e::stop;

// A 16 kHz mono 16-bit WAV file of the samples.
QByteArray wavOf(const QByteArray &pcm)
{
    return VelWavFile::header(quint32(pcm.size())) + pcm;
}

// A tone loud enough to move the level meter.
QByteArray tonePcm(int samples)
{
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const double t = i / 16000.0;
        qToLittleEndian(qint16(12000 * std::sin(2 * M_PI * 220 * t)), pcm.data() + 2 * i);
    }
    return pcm;
}

} // namespace

class tst_voice_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    LocalServiceProcess m_service;
    QProcess m_app;
    QProcess m_target;
    QProcess m_pulse;
    QString m_socket;
    QByteArray m_targetOutput;
    qsizetype m_mark = 0;
    QString m_wav;
    QElapsedTimer m_sinceStart;

    QString sim(const QStringList &command) { return E2e::sim(m_socket, command); }

    QJsonObject hud() { return E2e::uiState(m_socket, QStringLiteral("speechHud")); }

    QString infoField(const QString &name)
    {
        const QString info = sim({QStringLiteral("info")});
        const QRegularExpression re(QStringLiteral("\\b%1=(\\S+)").arg(name));
        return re.match(info).captured(1);
    }

    QString field(const QString &key) { return hud().value(key).toVariant().toString(); }

    QByteArray targetOutput()
    {
        m_targetOutput += m_target.readAllStandardOutput();
        return m_targetOutput;
    }

    int adminPost(const QString &path, const QByteArray &json)
    {
        return m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/admin") + path), json)
            .status;
    }

    // What the text field printed since the last clear.
    QByteArray fieldOutput() { return targetOutput().mid(m_mark); }

    // The newest session the speech service accepted, as its admin view lists it.
    QJsonObject lastSpeechSession()
    {
        const QJsonArray sessions = QJsonDocument::fromJson(
            m_service.get(m_service.base("api") + QStringLiteral("/admin/speech-sessions")).body).array();
        return sessions.isEmpty() ? QJsonObject() : sessions.last().toObject();
    }

    // "open the calculator" in flite's 16 kHz voice, as a 16 kHz mono WAV file
    // with a little silence around it; empty when a tool failed.
    QString spokenPhrase()
    {
        const QString raw = m_home.filePath(QStringLiteral("phrase-raw.wav"));
        const QString wav = m_home.filePath(QStringLiteral("phrase.wav"));
        if (QFile::exists(wav))
            return wav;
        QProcess flite;
        flite.start(QStringLiteral("flite"), {"-voice", "slt", "-t", "open the calculator", "-o", raw});
        if (!flite.waitForFinished(30000) || flite.exitCode() != 0)
            return {};
        QProcess sox;
        sox.start(QStringLiteral("sox"), {raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "0.3", "0.8"});
        return sox.waitForFinished(30000) && sox.exitCode() == 0 ? wav : QString();
    }

    // Device kind 1: the computer's microphone, here `wav` played in real
    // time as the microphone by --mic-wav. The app's main window comes up
    // with the focus; the user clicks back into the field, which is empty.
    void restartWithMicrophone(const QString &wav)
    {
        stop(m_app);
        const qsizetype before = targetOutput().size();
        startApp({QStringLiteral("--simulate-receiver=1"), QStringLiteral("--mic-wav"), wav});
        QTRY_VERIFY_WITH_TIMEOUT(targetOutput().mid(before).contains("focus-lost"), 10000);
        m_target.write("focus\n");
        QTRY_VERIFY_WITH_TIMEOUT(targetOutput().endsWith("ready\n"), 10000);
        clearField();
        m_mark = targetOutput().size();
    }

    void clearField()
    {
        m_target.write("clear\n");
        QTRY_VERIFY(targetOutput().endsWith("text \n") || !targetOutput().mid(m_mark).contains("text "));
        m_mark = targetOutput().size();
    }

    // Starts less than 2 s apart are refused: let the previous one age.
    void spaceFromLastStart()
    {
        if (m_sinceStart.isValid() && m_sinceStart.elapsed() < 2100)
            QTest::qWait(int(2100 - m_sinceStart.elapsed()));
    }

    QString press(const char *code)
    {
        if (QByteArray(code) == "0x85" || QByteArray(code) == "0x87" || QByteArray(code) == "0x89")
            m_sinceStart.start();
        return sim({QStringLiteral("key"), QString::fromLatin1(code)});
    }

    QString hold(const char *code, const QString &wav)
    {
        spaceFromLastStart();
        m_sinceStart.start();
        return sim({QStringLiteral("hold"), QString::fromLatin1(code), wav});
    }

    // The next speech session answers with this text after the end marker.
    void queueSpeech(const QString &text)
    {
        const QJsonObject step {{QStringLiteral("after"), QStringLiteral("end")},
            {QStringLiteral("pgs"), QStringLiteral("apd")}, {QStringLiteral("text"), text}};
        const QJsonObject script {{QStringLiteral("steps"), QJsonArray {step}}};
        QCOMPARE(adminPost(QStringLiteral("/speech-script"), QJsonDocument(script).toJson()), 200);
    }

    QString opened() const
    {
        QFile file(m_home.filePath(QStringLiteral("opened.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString appLog() const
    {
        const QDir dir(m_home.filePath(QStringLiteral("Documents/Log")));
        QString all;
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        // The per-chunk lines say nothing here.
        all.remove(QRegularExpression(QStringLiteral("[^\\n]*---中间的音频---\\n")));
        return all;
    }

    void startApp(const QStringList &arguments)
    {
        m_app.start(
            QStringLiteral(VEL_APP_PATH), arguments + QStringList {QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        const QString data = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY2(m_service.start(data), qPrintable(m_service.failure()));
        // Every speech session answers with this text after the end marker.
        QCOMPARE(adminPost(QStringLiteral("/speech-script?default=1"),
                     R"({"steps": [{"after": "end", "pgs": "apd", "text": "hello world."}]})"),
            200);

        m_socket = QStringLiteral("tv-voice-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        m_service.pointAt(&env);
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
        env.remove(QStringLiteral("LC_ALL"));
        // Opened addresses are recorded instead of starting a browser.
        const QString bin = m_home.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile opener(bin + QStringLiteral("/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/opened.txt\"\n");
        opener.close();
        opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        // Voice typing in English (the offline engine's language).
        const QString config = m_home.filePath(QStringLiteral(".config/travik-vazade"));
        QVERIFY(QDir().mkpath(config));
        QFile defaults(config + QStringLiteral("/defaults.ini"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[General]\nrecordLanguageIndexKey=1\n");
        defaults.close();
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startApp({QStringLiteral("--simulate-receiver")});

        // The app opens its main window at start; the user then clicks into
        // the application they dictate into.
        m_target.start(QStringLiteral(TARGET_PATH), QStringList {});
        QVERIFY(m_target.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(targetOutput().contains("ready\n"), 10000);

        m_wav = m_home.filePath(QStringLiteral("speech.wav"));
        QFile wav(m_wav);
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(wavOf(tonePcm(16000 * 3 / 2)));
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VEL_E2E_KEEP_LOG")) {
            QFile keep(QDir::temp().filePath(QStringLiteral("tst_voice_e2e-app.log")));
            if (keep.open(QIODevice::WriteOnly))
                keep.write(appLog().toUtf8());
        }
        stop(m_app);
        stop(m_target);
        m_service.stop();
        stop(m_pulse);
    }

    void voiceTypingLandsInTheFocusedField()
    {
        clearField();
        QCOMPARE(press("0x85"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("text")), QStringLiteral("语音打字..."), 5000);
        QJsonObject shown = hud();
        QVERIFY(shown.value(QStringLiteral("visible")).toBool());
        QVERIFY(!shown.value(QStringLiteral("active")).toBool());
        // Lower right of the 1920 × 1080 screen: 330 from the right edge,
        // bottom edge 180 above the screen's.
        QCOMPARE(shown.value(QStringLiteral("x")).toInt(), 1920 - 330);
        QCOMPARE(shown.value(QStringLiteral("y")).toInt(), 1080 - 180 - 60);
        QCOMPARE(shown.value(QStringLiteral("width")).toInt(), 250);
        QCOMPARE(shown.value(QStringLiteral("height")).toInt(), 60);

        const qulonglong sentBefore = infoField(QStringLiteral("audioSent")).toULongLong();
        const QString streamed = sim({QStringLiteral("audio"), m_wav});
        QVERIFY2(streamed.startsWith(QLatin1String("ok frames=")), qPrintable(streamed));
        const qulonglong frames = streamed.section(QLatin1Char('='), 1).toULongLong();
        // The level image follows the audio while it flows.
        QTRY_VERIFY_WITH_TIMEOUT(hud().value(QStringLiteral("levelVisible")).toBool(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(field(QStringLiteral("level")) != QLatin1String("level_0"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(
            infoField(QStringLiteral("audioSent")).toULongLong(), sentBefore + frames, 5000);

        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x86")}), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("text")), QStringLiteral("处理中..."), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 3000);

        QTRY_VERIFY2_WITH_TIMEOUT(
            targetOutput().contains("text hello world.\n"), targetOutput().constData(), 10000);
        QVERIFY2(!targetOutput().contains("focus-lost"), targetOutput().constData());
    }

    // Held with the simulator's hold: the translation (English by default)
    // is pasted.
    void voiceTranslationPastesTheTranslation()
    {
        clearField();
        queueSpeech(QStringLiteral("你好"));
        QVERIFY(hold("0x89", m_wav).startsWith(QLatin1String("ok frames=")));
        QTRY_VERIFY2_WITH_TIMEOUT(fieldOutput().contains("text Hello\n"), fieldOutput().constData(), 10000);
    }

    // A text the desktop cannot take (control characters only: nothing is
    // left to paste) is not lost in silence: the HUD says the paste failed
    // and where the text is, and the history has it beside the texts that
    // were pasted.
    void aFailedPasteIsToldAndKept()
    {
        clearField();
        queueSpeech(QStringLiteral("kept too."));
        QVERIFY(hold("0x85", m_wav).startsWith(QLatin1String("ok frames=")));
        QTRY_VERIFY2_WITH_TIMEOUT(
            fieldOutput().contains("text kept too.\n"), fieldOutput().constData(), 10000);

        clearField();
        const QString said = QStringLiteral("\u0007\u0007");
        queueSpeech(said);
        QVERIFY(hold("0x85", m_wav).startsWith(QLatin1String("ok frames=")));
        QTRY_COMPARE_WITH_TIMEOUT(
            field(QStringLiteral("text")), QStringLiteral("粘贴失败，文字在“最近的文字”中"), 10000);
        const QJsonObject history = E2e::uiState(m_socket, QStringLiteral("textHistory"));
        QVERIFY(history.value(QStringLiteral("enabled")).toBool());
        const QJsonArray entries = history.value(QStringLiteral("entries")).toArray();
        QVERIFY(entries.size() >= 2);
        const auto entry = [&entries](int index, const char *key) {
            return entries.at(index).toObject().value(QLatin1String(key)).toString();
        };
        QCOMPARE(entry(0, "kind"), QStringLiteral("typing"));
        QCOMPARE(entry(0, "outcome"), QStringLiteral("failed"));
        QCOMPARE(entry(0, "text"), said);
        // On X11 nothing tells whether the window read it: the key was sent.
        QCOMPARE(entry(1, "outcome"), QStringLiteral("sent"));
        QCOMPARE(entry(1, "text"), QStringLiteral("kept too."));
        QVERIFY(!fieldOutput().contains("text "));
    }

    void voiceSearchOpensCommandOrSearch_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("address");
        QTest::newRow("matched command")
            << QStringLiteral("打开地图") << QStringLiteral("https://www.openstreetmap.org");
        QTest::newRow("no match: the engine's search, text encoded") << QStringLiteral(
            "rock & roll") << QStringLiteral("https://www.baidu.com/s?ie=utf-8&wd=rock%20%26%20roll");
    }
    void voiceSearchOpensCommandOrSearch()
    {
        QFETCH(QString, spoken);
        QFETCH(QString, address);
        QFile::remove(m_home.filePath(QStringLiteral("opened.txt")));
        queueSpeech(spoken);
        QVERIFY(hold("0x87", m_wav).startsWith(QLatin1String("ok frames=")));
        QTRY_COMPARE_WITH_TIMEOUT(opened(), address + QLatin1Char('\n'), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 3000);
    }

    // A second start while one runs is refused and the running session goes
    // on as what it is; a start under 2 s after the last is "too fast".
    void startGuard()
    {
        clearField();
        spaceFromLastStart();
        QCOMPARE(press("0x85"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("text")), QStringLiteral("语音打字..."), 5000);
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x89")}), QStringLiteral("ok"));
        QVERIFY(sim({QStringLiteral("audio"), m_wav}).startsWith(QLatin1String("ok")));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x8a")}), QStringLiteral("ok"));
        // Typed, not translated.
        QTRY_VERIFY2_WITH_TIMEOUT(
            fieldOutput().contains("text hello world.\n"), fieldOutput().constData(), 10000);

        // The refused press renewed the start time, so this one is too fast.
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x85")}), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("text")), QStringLiteral("操作太快了"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 3000);
        m_sinceStart.start();
    }

    void mKeyClickRightAfterLongPressIsTooFast()
    {
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x72")}), QStringLiteral("ok"));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x73")}), QStringLiteral("ok"));
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x71")}), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("text")), QStringLiteral("操作太快啦！"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!hud().value(QStringLiteral("visible")).toBool(), 3000);
    }

    // The service answers with an error code and closes; the reconnection
    // works, so the session still waits for its final and pastes it.
    void voiceTypingPastesAfterAReconnection()
    {
        clearField();
        QCOMPARE(adminPost(QStringLiteral("/speech-script"),
                     R"({"steps": [{"after": 3, "code": 10114}, {"after": 3, "close": true}]})"),
            200);
        QVERIFY(hold("0x85", m_wav).startsWith(QLatin1String("ok frames=")));
        QTRY_VERIFY2_WITH_TIMEOUT(
            fieldOutput().contains("text hello world.\n"), fieldOutput().constData(), 10000);
    }

    // The receiver goes away mid-sentence: the session ends and its text
    // still lands.
    void unplugDuringTypingStillPastes()
    {
        clearField();
        spaceFromLastStart();
        QCOMPARE(press("0x85"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("text")), QStringLiteral("语音打字..."), 5000);
        QVERIFY(sim({QStringLiteral("audio"), m_wav}).startsWith(QLatin1String("ok")));
        QTRY_VERIFY_WITH_TIMEOUT(hud().value(QStringLiteral("levelVisible")).toBool(), 3000);
        QCOMPARE(sim({QStringLiteral("unplug")}), QStringLiteral("ok"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            fieldOutput().contains("text hello world.\n"), fieldOutput().constData(), 10000);
        QCOMPARE(sim({QStringLiteral("plug")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);
    }

    // A phrase spoken by flite, recognized by the local service's offline
    // engine, typed into the field.
    void realSpeechLandsInTheField()
    {
#if defined(__SANITIZE_THREAD__)
        QSKIP("the offline engine is too slow under ThreadSanitizer");
#endif
        const QString wav = spokenPhrase();
        QVERIFY(!wav.isEmpty());
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.deleteResource(
            QNetworkRequest(QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script"))));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();

        restartWithMicrophone(wav);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(press("0x85"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("text")), QStringLiteral("语音打字..."), 5000);
        QTest::qWait(3500); // the phrase, spoken in real time
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x86")}), QStringLiteral("ok"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            fieldOutput().toLower().contains("calculator"), fieldOutput().constData(), 30000);
        QVERIFY2(!fieldOutput().contains("focus-lost"), fieldOutput().constData());
    }

    // Device kind 1 records the computer's microphone. Without any input the
    // start is refused with one "未接入麦克风" alert however often the key is
    // pressed; with the sound server's virtual microphone (a pipe source) its
    // audio reaches the speech service and the text lands.
    void deviceKind1UsesTheComputersMicrophone()
    {
        QProcessEnvironment env = m_app.processEnvironment();
        stop(m_app);
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/pulse/native"));
        m_app.setProcessEnvironment(env);
        startApp({QStringLiteral("--simulate-receiver=1")});
        const auto alerts = [this] {
            return E2e::uiState(m_socket, QStringLiteral("alerts")).value(QStringLiteral("texts")).toArray();
        };
        QCOMPARE(press("0x85"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(alerts(), QJsonArray {QStringLiteral("未接入麦克风")}, 5000);
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x86")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("lastKey=0x86")), 5000);
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x85")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("lastKey=0x85")), 5000);
        QCOMPARE(alerts().size(), 1);
        QVERIFY(!hud().value(QStringLiteral("visible")).toBool());
        stop(m_app);

        // The virtual microphone: PCM written to the FIFO is what is captured.
        const QString run = m_home.filePath(QStringLiteral("pulse-run"));
        QVERIFY(QDir().mkpath(run));
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString fifo = m_home.filePath(QStringLiteral("mic.fifo"));
        QProcessEnvironment pulseEnv = QProcessEnvironment::systemEnvironment();
        pulseEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        pulseEnv.insert(QStringLiteral("HOME"), m_home.path());
        m_pulse.setProcessEnvironment(pulseEnv);
        m_pulse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_pulse.start(QStringLiteral("pulseaudio"),
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--log-level=error", "-L",
                "module-native-protocol-unix", "-L", "module-null-sink sink_name=null", "-L",
                QStringLiteral(
                    "module-pipe-source source_name=vmic file=%1 format=s16le rate=16000 channels=1")
                    .arg(fifo)});
        QVERIFY(m_pulse.waitForStarted());
        const QString socket = run + QStringLiteral("/pulse/native");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket) && QFile::exists(fifo), 10000);
        QProcess pactl;
        pactl.setProcessEnvironment(pulseEnv);
        pactl.start(QStringLiteral("pactl"), {"set-default-source", "vmic"});
        QVERIFY(pactl.waitForFinished(10000) && pactl.exitCode() == 0);

        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
        m_app.setProcessEnvironment(env);
        startApp({QStringLiteral("--simulate-receiver=1")});
        // Its main window is up (shown before the receiver is opened); the
        // user clicks back into the field.
        const qsizetype before = targetOutput().size();
        m_target.write("focus\n");
        QTRY_VERIFY_WITH_TIMEOUT(targetOutput().mid(before).contains("ready\n"), 10000);
        clearField();

        queueSpeech(QStringLiteral("hello world."));
        spaceFromLastStart();
        QCOMPARE(press("0x85"), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("text")), QStringLiteral("语音打字..."), 5000);
        QFile pipe(fifo);
        QVERIFY(pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray pcm = tonePcm(16000 * 3 / 2);
        // Spoken in real time, 20 ms at a time, as a microphone delivers it
        // (Qt 6.11's PulseAudio input has the server keep at most 64 ms).
        for (qsizetype at = 0; at < pcm.size(); at += 640) {
            QCOMPARE(pipe.write(pcm.mid(at, 640)), qint64(std::min<qsizetype>(640, pcm.size() - at)));
            QTest::qWait(20);
        }
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x86")}), QStringLiteral("ok"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            fieldOutput().contains("text hello world.\n"), fieldOutput().constData(), 10000);
        pipe.close();

        // The service heard the microphone: at least a second of audio.
        const QJsonObject session = lastSpeechSession();
        QVERIFY2(session.value(QStringLiteral("bytes")).toInteger() >= 32000, qPrintable(QJsonDocument(session).toJson()));
    }

    // The service as an installed app has it: no script, a Whisper model
    // chosen. The model's weights are random, so its words are not the
    // phrase's, but they go the whole way: key held, speech streamed,
    // decoded by whisper.cpp, final text pasted into the field.
    void whisperEngineTypesIntoTheField()
    {
#if defined(__SANITIZE_THREAD__)
        QSKIP("the Whisper engine is too slow under ThreadSanitizer");
#endif
        const QString model = m_home.filePath(QStringLiteral("ggml-mini.bin"));
        QString error;
        QVERIFY2(VelTestWhisperModel::write(model, QStringLiteral("mini"), &error), qPrintable(error));
        const QString wav = spokenPhrase();
        QVERIFY(!wav.isEmpty());
        m_service.stop();
        QVERIFY2(m_service.restart({QStringLiteral("--speech-model"), model}), qPrintable(m_service.failure()));

        restartWithMicrophone(wav);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(press("0x85"), QStringLiteral("ok"));
        QTest::qWait(3000); // the phrase, spoken in real time
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x86")}), QStringLiteral("ok"));
        static const QRegularExpression typed(QStringLiteral("text [!-~][^\n]*\n"));
        QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(fieldOutput()).contains(typed), fieldOutput().constData(), 30000);
        QVERIFY2(!fieldOutput().contains("focus-lost"), fieldOutput().constData());

        const QJsonObject session = lastSpeechSession();
        QCOMPARE(session.value(QStringLiteral("engine")).toString(), QStringLiteral("whisper"));
        QCOMPARE(session.value(QStringLiteral("model")).toString(), model);
        m_service.stop();
        QVERIFY2(m_service.restart(), qPrintable(m_service.failure()));
    }
};

QTEST_GUILESS_MAIN(tst_voice_e2e)
#include "tst_voice_e2e.moc"
