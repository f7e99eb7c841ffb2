// The local service's Whisper engine over the real speech WebSocket, with
// model files of the real format and random weights written at test time:
// they recognize no word, but load, decode and stream like released models.
// Which engine answers a session, the partials while the user speaks, the
// final after the end marker, the app's choice of model taking effect at the
// next session, and what happens with no model, a damaged one, or an
// English-only one given Mandarin.

#include "../../common/LocalServiceProcess.h"
#include "../../common/SpeechTestSession.h"
#include "VelBuildConstants.h"
#include "VelTestWhisperModel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>

#include <cmath>

namespace {

using Session = SpeechTestSession;

// Speech-like audio: bursts of a voiced sound (a buzz with formants) with
// the given pauses between them, at a level a microphone gives.
QByteArray speechLike(const QList<std::pair<int, int>> &burstsAndPausesMs)
{
    QByteArray pcm;
    int n = 0;
    for (const auto &[burstMs, pauseMs] : burstsAndPausesMs) {
        for (int i = 0; i < burstMs * 16; ++i, ++n) {
            const double t = n / 16000.0;
            const double pitch = 120.0 + 20.0 * std::sin(2 * M_PI * 3 * t);
            const double s = 0.5 * std::sin(2 * M_PI * pitch * t) + 0.3 * std::sin(2 * M_PI * 700 * t)
                             + 0.2 * std::sin(2 * M_PI * 1200 * t);
            const qint16 v = qint16(6000 * s);
            pcm.append(reinterpret_cast<const char *>(&v), 2);
        }
        pcm.append(QByteArray(pauseMs * 32, '\0'));
        n += pauseMs * 16;
    }
    return pcm;
}

}  // namespace

class TestLocalServiceWhisper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void engineForEachSceneAndModel_data();
    void engineForEachSceneAndModel();
    void streamsPartialsSentencesAndTheFinal_data();
    void streamsPartialsSentencesAndTheFinal();
    void choiceTakesEffectAtTheNextSession();
    void damagedModelAtStartIsOneLogLineAndEnglishStillWorks();

private:
    QUrl signedUrl(const QString &scene) const;
    void open(Session &session, const QString &scene);
    void stream(Session &session, const QByteArray &pcm, int chunkWaitMs);
    QJsonObject lastSpeechSession();
    void choose(const QString &modelPath);
    bool startService(const QStringList &extra = {});

    QTemporaryDir m_dir;
    QString m_dataHome;
    QString m_mini;      // multilingual, two layers of 128
    QString m_tinyEn;    // English only
    LocalServiceProcess m_service;
};

void TestLocalServiceWhisper::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_dataHome = m_dir.filePath(QStringLiteral("home-data"));
    QVERIFY(QDir().mkpath(m_dataHome + QStringLiteral("/travik-vazade/models")));
    m_mini = m_dir.filePath(QStringLiteral("ggml-mini.bin"));
    m_tinyEn = m_dir.filePath(QStringLiteral("ggml-tiny.en.bin"));
    QString error;
    QVERIFY2(VelTestWhisperModel::write(m_mini, QStringLiteral("mini"), &error), qPrintable(error));
    QVERIFY2(VelTestWhisperModel::write(m_tinyEn, QStringLiteral("tiny.en"), &error), qPrintable(error));
    m_service.setDataHome(m_dataHome);
    QVERIFY2(startService(), qPrintable(m_service.failure()));
}

bool TestLocalServiceWhisper::startService(const QStringList &extra)
{
    m_service.stop();
    return m_service.start(m_dir.filePath(QStringLiteral("service")), extra);
}

QUrl TestLocalServiceWhisper::signedUrl(const QString &scene) const
{
    const QJsonObject parameters{{QStringLiteral("scene"), scene},
                                 {QStringLiteral("auth_id"), QStringLiteral("0000000000000000SN1")},
                                 {QStringLiteral("data_type"), QStringLiteral("audio")}};
    const QByteArray param = QJsonDocument(parameters).toJson(QJsonDocument::Indented).toBase64();
    const QByteArray time = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray checksum =
        QCryptographicHash::hash(QByteArray(VelBuild::kSpeechApiKey) + time + param, QCryptographicHash::Sha256).toHex();
    return QUrl::fromEncoded(QStringLiteral("ws://127.0.0.1:%1/v1/aiui?appid=%2&checksum=%3&curtime=%4&param=%5&signtype=sha256")
                                 .arg(m_service.port("speech"))
                                 .arg(QLatin1String(VelBuild::kSpeechAppId), QLatin1String(checksum),
                                      QLatin1String(time), QLatin1String(param))
                                 .toLatin1());
}

void TestLocalServiceWhisper::open(Session &session, const QString &scene)
{
    connect(&session.socket, &QWebSocket::textMessageReceived, this, [&session](const QString &text) {
        session.messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    connect(&session.socket, &QWebSocket::disconnected, this, [&session] { session.disconnected = true; });
    session.socket.open(signedUrl(scene));
}

void TestLocalServiceWhisper::stream(Session &session, const QByteArray &pcm, int chunkWaitMs)
{
    for (qsizetype offset = 0; offset < pcm.size(); offset += 1280) {
        session.socket.sendBinaryMessage(pcm.mid(offset, 1280));  // 40 ms a chunk
        QTest::qWait(chunkWaitMs);
    }
}

QJsonObject TestLocalServiceWhisper::lastSpeechSession()
{
    const QJsonArray sessions =
        QJsonDocument::fromJson(m_service.get(m_service.base("api") + QStringLiteral("/admin/speech-sessions")).body).array();
    return sessions.isEmpty() ? QJsonObject() : sessions.last().toObject();
}

void TestLocalServiceWhisper::choose(const QString &modelPath)
{
    // As the app records the user's choice.
    QSaveFile file(m_dataHome + QStringLiteral("/travik-vazade/models/selected"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(modelPath.toUtf8() + '\n');
    QVERIFY(file.commit());
}

void TestLocalServiceWhisper::engineForEachSceneAndModel_data()
{
    QTest::addColumn<QString>("model");  // "", "mini", "tiny.en", "missing"
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("engine");  // empty: refused
    QTest::addColumn<QString>("code");

    QTest::newRow("no model, English") << "" << "english" << "pocketsphinx" << "";
    QTest::newRow("no model, Mandarin") << "" << "main" << "" << "10701";
    QTest::newRow("multilingual, Mandarin") << "mini" << "main" << "whisper" << "";
    QTest::newRow("multilingual, English") << "mini" << "english" << "whisper" << "";
    QTest::newRow("English only, English") << "tiny.en" << "english" << "whisper" << "";
    QTest::newRow("English only, Mandarin") << "tiny.en" << "main" << "" << "10701";
    QTest::newRow("chosen file gone, Mandarin") << "missing" << "main" << "" << "10701";
    QTest::newRow("chosen file gone, English") << "missing" << "english" << "pocketsphinx" << "";
}

void TestLocalServiceWhisper::engineForEachSceneAndModel()
{
    QFETCH(QString, model);
    QFETCH(QString, scene);
    QFETCH(QString, engine);
    QFETCH(QString, code);
    const QString path = model == QLatin1String("mini")      ? m_mini
                         : model == QLatin1String("tiny.en") ? m_tinyEn
                         : model == QLatin1String("missing") ? m_dir.filePath(QStringLiteral("gone.bin"))
                                                             : QString();
    choose(path);

    Session session;
    open(session, scene);
    QTRY_VERIFY(!session.messages.isEmpty());
    if (engine.isEmpty()) {
        // Said in words the app can show, never silence.
        QCOMPARE(session.errorCode(), code);
        QCOMPARE(session.messages.first().value(QStringLiteral("desc")).toString(),
                 QStringLiteral("no Mandarin recognizer: download a model in Settings"));
        QTRY_VERIFY(session.disconnected);
        return;
    }
    QCOMPARE(session.messages.first().value(QStringLiteral("action")).toString(), QStringLiteral("started"));
    const QJsonObject digest = lastSpeechSession();
    QCOMPARE(digest.value(QStringLiteral("engine")).toString(), engine);
    QCOMPARE(digest.value(QStringLiteral("model")).toString(), engine == QLatin1String("whisper") ? path : QString());
    stream(session, speechLike({{800, 300}}), 0);
    session.socket.sendBinaryMessage("--end--");
    QTRY_VERIFY_WITH_TIMEOUT(session.finished(), 30000);
}

void TestLocalServiceWhisper::streamsPartialsSentencesAndTheFinal_data()
{
    QTest::addColumn<QString>("scene");
    QTest::newRow("Mandarin") << "main";
    QTest::newRow("English") << "english";
}

void TestLocalServiceWhisper::streamsPartialsSentencesAndTheFinal()
{
    QFETCH(QString, scene);
    choose(m_mini);
    Session session;
    open(session, scene);
    QTRY_VERIFY(!session.messages.isEmpty());
    QCOMPARE(session.messages.first().value(QStringLiteral("action")).toString(), QStringLiteral("started"));

    // 3 s of speech, a pause that closes the sentence, then 2.5 s more, sent
    // in real time as the app does.
    stream(session, speechLike({{3000, 900}, {2500, 200}}), 40);
    const qsizetype beforeEnd = session.messages.size();
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    session.socket.sendBinaryMessage("--end--");
    QTRY_VERIFY_WITH_TIMEOUT(session.finished(), 30000);
    const qint64 finalMs = sinceEnd.elapsed();

    // While the user spoke: partials ("rpl") and the first sentence, which
    // random weights give as some text or as none.
    const QStringList results = session.results();
    QVERIFY2(!session.errorCode().size(), qPrintable(results.join(QLatin1Char('|'))));
    qsizetype partials = 0;
    for (qsizetype i = 0; i < beforeEnd; ++i) {
        const QJsonObject text = session.messages.at(i).value(QStringLiteral("data")).toObject().value(QStringLiteral("text")).toObject();
        partials += text.value(QStringLiteral("pgs")).toString() == QLatin1String("rpl");
    }
    QVERIFY2(partials >= 2, qPrintable(results.join(QLatin1Char('|'))));
    // The final is the last message, and it came within a generous bound
    // (the benchmark measures it quietly).
    QCOMPARE(results.last(), QStringLiteral(":"));
    QVERIFY2(finalMs < 5000, qPrintable(QString::number(finalMs)));
    QCOMPARE(lastSpeechSession().value(QStringLiteral("engine")).toString(), QStringLiteral("whisper"));
}

void TestLocalServiceWhisper::choiceTakesEffectAtTheNextSession()
{
    for (const QString &model : {m_mini, m_tinyEn}) {
        choose(model);
        Session session;
        open(session, QStringLiteral("english"));
        QTRY_VERIFY(!session.messages.isEmpty());
        QCOMPARE(lastSpeechSession().value(QStringLiteral("model")).toString(), model);
        stream(session, speechLike({{1000, 300}}), 0);
        session.socket.sendBinaryMessage("--end--");
        QTRY_VERIFY_WITH_TIMEOUT(session.finished(), 30000);
    }
}

void TestLocalServiceWhisper::damagedModelAtStartIsOneLogLineAndEnglishStillWorks()
{
    const QString damaged = m_dir.filePath(QStringLiteral("ggml-cut.bin"));
    QString error;
    VelTestWhisperModel::Layout layout;
    QVERIFY2(VelTestWhisperModel::write(damaged, QStringLiteral("mini"), &error, 1, -1, &layout), qPrintable(error));
    QVERIFY(QFile::resize(damaged, layout.bytes - 1000));
    choose(QString());
    QVERIFY2(startService({QStringLiteral("--speech-model"), damaged}), qPrintable(m_service.failure()));

    Session english;
    open(english, QStringLiteral("english"));
    QTRY_VERIFY(!english.messages.isEmpty());
    QCOMPARE(lastSpeechSession().value(QStringLiteral("engine")).toString(), QStringLiteral("pocketsphinx"));
    Session mandarin;
    open(mandarin, QStringLiteral("main"));
    QTRY_VERIFY(mandarin.disconnected);
    QCOMPARE(mandarin.errorCode(), QStringLiteral("10701"));

    // One line names the file and what is wrong with it, however many sessions ask.
    const QString log = QString::fromUtf8(m_service.output());
    QCOMPARE(log.count(damaged), 1);
    QVERIFY2(log.contains(QStringLiteral("truncated")), qPrintable(log));

    QVERIFY(startService());  // the others' service, as it was
}

QTEST_GUILESS_MAIN(TestLocalServiceWhisper)
#include "tst_local_service_whisper.moc"
