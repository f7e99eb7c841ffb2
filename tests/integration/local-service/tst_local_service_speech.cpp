// The local service's speech WebSocket: signed connection, scripted sessions
// (partials, confirmed text, final after the end marker, injected errors,
// dropped connections) and the offline English recognizer on real speech.

#include "../../common/LocalServiceProcess.h"
#include "../../common/SpeechTestSession.h"
#include "VelBuildConstants.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <array>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>

namespace {

// Runs a tool with a time limit, so a stuck tool fails the test instead of hanging it.
int run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

using Session = SpeechTestSession;

}  // namespace

class TestLocalServiceSpeech : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scriptedSession();
    void injectedErrorAndDrop();
    void refusedConnections_data();
    void refusedConnections();
    void offlineEnglishRecognizesFliteSpeech();
    void offlineEnglishClosesASentenceAtAPause();
    void closingWithQueuedAudioBlocksNothing();
    void waitingForTheFinalIsNotIdle();
    void sessionsAndMessagesAreCapped();
    void scriptQueueIsBounded();
    void unmaskedFramesCloseWith1002();

private:
    QUrl signedUrl(const QString &scene, const QByteArray &apiKey, qint64 curtime) const;
    void open(Session &session, const QUrl &url);
    void postScript(const QByteArray &script);
    QJsonObject lastSpeechSession()
    {
        const QJsonArray sessions =
            QJsonDocument::fromJson(m_service.get(m_service.base("api") + QStringLiteral("/admin/speech-sessions")).body).array();
        return sessions.isEmpty() ? QJsonObject() : sessions.last().toObject();
    }

    QTemporaryDir m_dir;
    LocalServiceProcess m_service;
};

void TestLocalServiceSpeech::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_service.start(m_dir.path()), m_service.output().constData());
}

QUrl TestLocalServiceSpeech::signedUrl(const QString &scene, const QByteArray &apiKey, qint64 curtime) const
{
    const QJsonObject parameters{{QStringLiteral("scene"), scene},
                                 {QStringLiteral("auth_id"), QStringLiteral("0000000000000000SN1")},
                                 {QStringLiteral("data_type"), QStringLiteral("audio")},
                                 {QStringLiteral("result_level"), QStringLiteral("complete")},
                                 {QStringLiteral("dwa"), QStringLiteral("wpgs")},
                                 {QStringLiteral("ptt"), QStringLiteral("1")}};
    const QByteArray param = QJsonDocument(parameters).toJson(QJsonDocument::Indented).toBase64();
    const QByteArray time = QByteArray::number(curtime);
    const QByteArray checksum = QCryptographicHash::hash(apiKey + time + param, QCryptographicHash::Sha256).toHex();
    return QUrl::fromEncoded(QStringLiteral("ws://127.0.0.1:%1/v1/aiui?appid=%2&checksum=%3&curtime=%4&param=%5&signtype=sha256")
                                 .arg(m_service.port("speech"))
                                 .arg(QLatin1String(VelBuild::kSpeechAppId), QLatin1String(checksum),
                                      QLatin1String(time), QLatin1String(param))
                                 .toLatin1());
}

void TestLocalServiceSpeech::open(Session &session, const QUrl &url)
{
    connect(&session.socket, &QWebSocket::textMessageReceived, this,
            [&session](const QString &text) { session.messages.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
    connect(&session.socket, &QWebSocket::disconnected, this, [&session] { session.disconnected = true; });
    session.socket.open(url);
}

void TestLocalServiceSpeech::postScript(const QByteArray &script)
{
    const HttpResult reply = m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")), script);
    QVERIFY2(reply.status == 200, reply.body.constData());
}

void TestLocalServiceSpeech::scriptedSession()
{
    postScript("1 rpl 你好\n2 apd 你好世界。\nend apd 再见。\n");
    Session session;
    open(session, signedUrl(QStringLiteral("main"), VelBuild::kSpeechApiKey, QDateTime::currentSecsSinceEpoch()));
    QTRY_COMPARE(session.messages.size(), 1);
    QCOMPARE(session.messages.at(0).value(QStringLiteral("action")).toString(), QStringLiteral("started"));

    const QByteArray first(1280, '\1');
    const QByteArray second(1000, '\2');
    session.socket.sendBinaryMessage(first);
    QTRY_COMPARE(session.results(), QStringList{"rpl:你好"});
    const QJsonObject midway = lastSpeechSession();
    QCOMPARE(midway.value(QStringLiteral("bytes")).toInteger(), first.size());
    QCOMPARE(midway.value(QStringLiteral("ended")).toBool(), false);
    session.socket.sendBinaryMessage(second);
    QTRY_COMPARE(session.results(), (QStringList{"rpl:你好", "apd:你好世界。"}));

    session.socket.sendBinaryMessage("--end--");
    session.socket.sendBinaryMessage("--end--");
    QTRY_VERIFY(session.finished());
    // Nothing is final before the end marker: the final is the last result, after the end's own text.
    QCOMPARE(session.results(), (QStringList{"rpl:你好", "apd:你好世界。", "apd:再见。", ":"}));

    // What reached the service, for comparing with what a client recorded.
    const QJsonObject digest = lastSpeechSession();
    QCOMPARE(digest.value(QStringLiteral("id")).toInt(), midway.value(QStringLiteral("id")).toInt());
    QCOMPARE(digest.value(QStringLiteral("bytes")).toInteger(), first.size() + second.size());
    QCOMPARE(digest.value(QStringLiteral("sha256")).toString().toLatin1(),
             QCryptographicHash::hash(first + second, QCryptographicHash::Sha256).toHex());
    QCOMPARE(digest.value(QStringLiteral("ended")).toBool(), true);
    QCOMPARE(session.messages.last().value(QStringLiteral("code")).toString(), QStringLiteral("0"));
    QTest::qWait(200);
    QCOMPARE(session.results().size(), 4);  // a repeated end marker ends nothing twice
}

void TestLocalServiceSpeech::injectedErrorAndDrop()
{
    postScript(R"({"steps":[{"after":1,"code":10114,"desc":"timeout"},{"after":2,"delayMs":100,"drop":true}]})");
    Session session;
    open(session, signedUrl(QStringLiteral("english"), VelBuild::kSpeechApiKey, QDateTime::currentSecsSinceEpoch()));
    QTRY_COMPARE(session.messages.size(), 1);
    session.socket.sendBinaryMessage(QByteArray(1280, '\0'));
    QTRY_COMPARE(session.messages.size(), 2);
    QCOMPARE(session.messages.at(1).value(QStringLiteral("code")).toString(), QStringLiteral("10114"));
    QVERIFY(!session.disconnected);
    session.socket.sendBinaryMessage(QByteArray(1280, '\0'));
    QTRY_VERIFY(session.disconnected);
}

void TestLocalServiceSpeech::refusedConnections_data()
{
    QTest::addColumn<QByteArray>("apiKey");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<QString>("code");

    QTest::newRow("wrong checksum") << QByteArray("ffffffffffffffffffffffffffffffff") << qint64(0) << "10110";
    QTest::newRow("curtime too old") << QByteArray(VelBuild::kSpeechApiKey) << qint64(6 * 60) << "10107";
}

void TestLocalServiceSpeech::refusedConnections()
{
    QFETCH(QByteArray, apiKey);
    QFETCH(qint64, ageSeconds);
    QFETCH(QString, code);
    Session session;
    open(session, signedUrl(QStringLiteral("main"), apiKey, QDateTime::currentSecsSinceEpoch() - ageSeconds));
    QTRY_VERIFY(session.disconnected);
    QCOMPARE(session.messages.size(), 1);
    QCOMPARE(session.messages.at(0).value(QStringLiteral("code")).toString(), code);
    QVERIFY(session.results().isEmpty());
}

void TestLocalServiceSpeech::offlineEnglishRecognizesFliteSpeech()
{
    m_service.send("DELETE", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")));
    // A 16 kHz voice: the recognizer's model is wide-band, the 8 kHz default voice is not.
    const QString spoken = m_dir.filePath(QStringLiteral("spoken.wav"));
    const QString pcmPath = m_dir.filePath(QStringLiteral("spoken.raw"));
    QCOMPARE(run(QStringLiteral("flite"), {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("-t"), QStringLiteral("open the calculator"),
                                                        QStringLiteral("-o"), spoken}), 0);
    // 16 kHz mono 16-bit, as the app streams it, with a second of silence after the words.
    QCOMPARE(run(QStringLiteral("sox"), {spoken, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                                      QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                                                      QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                                      QStringLiteral("signed-integer"), pcmPath, QStringLiteral("pad"),
                                                      QStringLiteral("0.3"), QStringLiteral("1.0")}), 0);
    QFile pcmFile(pcmPath);
    QVERIFY(pcmFile.open(QIODevice::ReadOnly));
    const QByteArray pcm = pcmFile.readAll();
    QVERIFY(pcm.size() > 32000);

    Session session;
    open(session, signedUrl(QStringLiteral("english"), VelBuild::kSpeechApiKey, QDateTime::currentSecsSinceEpoch()));
    QTRY_COMPARE(session.messages.size(), 1);
    for (qsizetype offset = 0; offset < pcm.size(); offset += 1280) {
        session.socket.sendBinaryMessage(pcm.mid(offset, 1280));  // 40 ms a chunk
        QTest::qWait(5);
    }
    session.socket.sendBinaryMessage("--end--");
    QTRY_VERIFY_WITH_TIMEOUT(session.finished(), 60000);
    const QString text = session.results().join(QLatin1Char(' '));
    QVERIFY2(text.contains(QStringLiteral("calculator"), Qt::CaseInsensitive), qPrintable(text));
}

void TestLocalServiceSpeech::offlineEnglishClosesASentenceAtAPause()
{
    // Words, then a pause with the session still open: the pause alone must
    // close the sentence, whatever the recognizer's version.
    m_service.send("DELETE", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")));
    const QString spoken = m_dir.filePath(QStringLiteral("paused.wav"));
    const QString pcmPath = m_dir.filePath(QStringLiteral("paused.raw"));
    QCOMPARE(run(QStringLiteral("flite"), {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("-t"),
                                           QStringLiteral("open the calculator"), QStringLiteral("-o"), spoken}),
             0);
    QCOMPARE(run(QStringLiteral("sox"), {spoken, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                         QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                                         QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                         QStringLiteral("signed-integer"), pcmPath, QStringLiteral("pad"),
                                         QStringLiteral("0.3"), QStringLiteral("1.5")}),
             0);
    QFile pcmFile(pcmPath);
    QVERIFY(pcmFile.open(QIODevice::ReadOnly));
    const QByteArray pcm = pcmFile.readAll();

    Session session;
    open(session, signedUrl(QStringLiteral("english"), VelBuild::kSpeechApiKey, QDateTime::currentSecsSinceEpoch()));
    QTRY_COMPARE(session.messages.size(), 1);
    for (qsizetype offset = 0; offset < pcm.size(); offset += 1280) {
        session.socket.sendBinaryMessage(pcm.mid(offset, 1280));
        QTest::qWait(5);
    }
    const auto sentence = [&] {
        const QStringList results = session.results();
        return std::any_of(results.begin(), results.end(), [](const QString &result) {
            return result.startsWith(QLatin1String("apd:")) && result.contains(QLatin1String("calculator"), Qt::CaseInsensitive);
        });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(sentence(), qPrintable(session.results().join(QLatin1Char('|'))), 30000);
    QVERIFY(!session.finished());
    session.socket.sendBinaryMessage("--end--");
    QTRY_VERIFY_WITH_TIMEOUT(session.finished(), 30000);
}

void TestLocalServiceSpeech::closingWithQueuedAudioBlocksNothing()
{
    // 20 MiB of audio at once is minutes of decoding: the session is closed
    // with 1008 once more than 20 s of it waits, and ending it must not make
    // the service finish the decoding first, on any port.
    m_service.send("DELETE", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")));
    Session session;
    open(session, signedUrl(QStringLiteral("english"), VelBuild::kSpeechApiKey, QDateTime::currentSecsSinceEpoch()));
    QTRY_COMPARE(session.messages.size(), 1);
    // Loud noise: the decoder works hardest on it.
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    for (int i = 0; i < 80; ++i)
        session.socket.sendBinaryMessage(noise);
    QTRY_VERIFY_WITH_TIMEOUT(session.disconnected, 30000);
    QCOMPARE(session.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QVERIFY2(session.socket.closeReason().contains(QLatin1String("faster")),
        qPrintable(session.socket.closeReason()));
    const qint64 received = lastSpeechSession().value(QStringLiteral("bytes")).toInteger();
    QVERIFY2(received >= 20 * 32000 && received < 80 * noise.size(), qPrintable(QString::number(received)));

    // The service ends the session just after the close: it must keep answering.
    qint64 slowest = 0;
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < 1500) {
        QElapsedTimer one;
        one.start();
        QCOMPARE(m_service.get(m_service.base("api") + QStringLiteral("/api/getRecords?userid=u")).status, 200);
        slowest = std::max(slowest, one.elapsed());
        QTest::qWait(50);
    }
    QVERIFY2(slowest < 1000, qPrintable(QStringLiteral("an answer took %1 ms").arg(slowest)));
}

void TestLocalServiceSpeech::waitingForTheFinalIsNotIdle()
{
    // The client has said everything and sent the end marker; the recognizer
    // takes longer than the idle window to answer (a slow machine, a large
    // model): the session stays open until its final.
    postScript("1 rpl 好\ndelay 17000\nend apd 好。\n");
    Session session;
    open(session, signedUrl(QStringLiteral("main"), VelBuild::kSpeechApiKey, QDateTime::currentSecsSinceEpoch()));
    QTRY_COMPARE(session.messages.size(), 1);
    session.socket.sendBinaryMessage(QByteArray(1280, '\1'));
    QTRY_COMPARE(session.results(), QStringList{"rpl:好"});
    session.socket.sendBinaryMessage("--end--");
    // The final arrives; once it is out, the idle rule may close the session.
    QTRY_VERIFY2_WITH_TIMEOUT(session.finished() || session.disconnected, qPrintable(session.socket.closeReason()), 25000);
    QVERIFY2(session.finished(), qPrintable(session.socket.closeReason()));
    QCOMPARE(session.results(), (QStringList{"rpl:好", "apd:好。", ":"}));
}

void TestLocalServiceSpeech::sessionsAndMessagesAreCapped()
{
    // Scripted sessions: the cap is on sessions, whatever engine they use.
    QCOMPARE(m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script?default=1")),
                            "end apd done\n").status, 200);
    auto allEnded = [this] {
        const QJsonArray sessions =
            QJsonDocument::fromJson(m_service.get(m_service.base("api") + QStringLiteral("/admin/speech-sessions")).body).array();
        return std::all_of(sessions.begin(), sessions.end(),
                           [](const QJsonValue &session) { return session.toObject().value(QStringLiteral("ended")).toBool(); });
    };
    QTRY_VERIFY(allEnded());  // the earlier tests' sessions have closed
    const QUrl url = signedUrl(QStringLiteral("main"), VelBuild::kSpeechApiKey, QDateTime::currentSecsSinceEpoch());

    std::array<Session, 8> sessions;
    for (Session &session : sessions) {
        open(session, url);
        QTRY_COMPARE(session.messages.size(), 1);
        QCOMPARE(session.messages.at(0).value(QStringLiteral("action")).toString(), QStringLiteral("started"));
    }
    Session refused;
    open(refused, url);
    QTRY_VERIFY(refused.disconnected);
    QCOMPARE(refused.messages.size(), 1);
    QCOMPARE(refused.messages.at(0).value(QStringLiteral("code")).toString(), QStringLiteral("10800"));
    QCOMPARE(refused.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QVERIFY(refused.socket.closeReason().contains(QStringLiteral("too many speech sessions")));

    // When one ends, the next is welcome.
    sessions[0].socket.close();
    QTRY_VERIFY(sessions[0].disconnected);
    Session next;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (next.socket.state() == QAbstractSocket::UnconnectedState && (next.messages.isEmpty() || next.disconnected)) {
                next.messages.clear();
                next.disconnected = false;
                next.socket.disconnect();
                open(next, url);
            }
            QTest::qWait(50);
            return !next.messages.isEmpty() && next.messages.at(0).value(QStringLiteral("action")).toString() == QLatin1String("started");
        }(),
        5000);

    // A message over 1 MiB closes the connection as too big.
    next.socket.sendBinaryMessage(QByteArray((1 << 20) + 1, 'x'));
    QTRY_VERIFY(next.disconnected);
    QCOMPARE(next.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    m_service.send("DELETE", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")));
}

void TestLocalServiceSpeech::scriptQueueIsBounded()
{
    const QUrl url(m_service.base("api") + QStringLiteral("/admin/speech-script"));
    m_service.send("DELETE", url);
    int accepted = 0;
    HttpResult last;
    for (int i = 0; i < 100 && (last = m_service.send("POST", url, "end apd x.\n")).status == 200; ++i)
        ++accepted;
    QCOMPARE(accepted, 64);
    QCOMPARE(last.status, 400);
    QVERIFY2(last.body.contains("64 scripts are already queued"), last.body.constData());
    m_service.send("DELETE", url);
    QCOMPARE(m_service.send("POST", url, "end apd x.\n").status, 200);
    m_service.send("DELETE", url);
}

void TestLocalServiceSpeech::unmaskedFramesCloseWith1002()
{
    // A masked frame is audio; the unmasked one after it fails the connection
    // with 1002 and is not taken as audio.
    m_service.send("DELETE", QUrl(m_service.base("api") + QStringLiteral("/admin/speech-script")));
    const QUrl url = signedUrl(QStringLiteral("english"), VelBuild::kSpeechApiKey, QDateTime::currentSecsSinceEpoch());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY((answer += socket.readAll()).contains("\"started\""));
    const QByteArray audio(300, '\x05');
    const char mask[4] = {1, 2, 3, 4};
    QByteArray masked("\x82\xFE\x01\x2C", 4);
    masked.append(mask, 4);
    for (qsizetype i = 0; i < audio.size(); ++i)
        masked.append(char(audio.at(i) ^ mask[i % 4]));
    socket.write(masked);
    QTRY_COMPARE(lastSpeechSession().value(QStringLiteral("bytes")).toInteger(), 300);
    socket.write(QByteArray("\x82\x04", 2) + "abcd");
    answer.clear();
    QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\x88"), 5000);
    const QByteArray close = answer.mid(answer.indexOf("\x88"));
    QVERIFY(close.size() >= 4);
    QCOMPARE((quint8(close.at(2)) << 8) | quint8(close.at(3)), 1002);
    QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(lastSpeechSession().value(QStringLiteral("bytes")).toInteger(), 300);
}

QTEST_GUILESS_MAIN(TestLocalServiceSpeech)
#include "tst_local_service_speech.moc"
