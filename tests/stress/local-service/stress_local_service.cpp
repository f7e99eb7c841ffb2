// Replays a hostile or clumsy client's cases against a fresh local service,
// bounded in count and time, on loopback only. After each case the service
// must answer a normal request within 100 ms, the stored object must be the
// one the last well-formed signed PUT stored, and its resident memory must stay
// under the bound. Each case prints its figures.

#include "../../common/LocalServiceProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>

#include <unistd.h>

namespace {

constexpr qint64 kMemoryBound = 300LL * 1024 * 1024;
constexpr int kAnswerBoundMs = 100;
constexpr int kOpenFileLimit = 512;
const QString kKey = QStringLiteral("stress/object.bin");

// CPU time (user + system) the process has used, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

int openFiles(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

}  // namespace

class StressLocalService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void malformedFraming_data();
    void malformedFraming();
    void oversizeBodiesAndHeads();
    void speechCloseWithQueuedAudio();
    void speechSessionFlood();
    void speechHugeMessage();
    void codeGuessing();
    void idleConnectionFlood();
    void versionsMethodsAndKeys();

private:
    QUrl speechUrl() const;
    QByteArray signedHead(const QString &key) const;

    QTemporaryDir m_dir;
    LocalServiceProcess m_service;
    QByteArray m_object;
};

void StressLocalService::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // This process opens many connections; let it have its own hard limit.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    m_service.setOpenFileLimit(kOpenFileLimit);
    // Short time-outs keep the run short; another build given in VEL_LOCAL_SERVICE
    // (to compare with) may not know the options and runs with its own.
    const QStringList timeouts = qEnvironmentVariableIsSet("VEL_LOCAL_SERVICE")
                                     ? QStringList()
                                     : QStringList{QStringLiteral("--head-timeout-ms"), QStringLiteral("2000"),
                                                   QStringLiteral("--idle-timeout-ms"), QStringLiteral("4000")};
    QVERIFY2(m_service.start(m_dir.path(), timeouts), m_service.output().constData());
    m_object = QByteArray(100, 's');
    QCOMPARE(m_service.send("PUT", m_service.objectUrl(kKey), m_object, LocalServiceProcess::signedPutHeaders(kKey, "text/plain")).status, 200);
    qInfo("idle: resident %lld MB, open-file limit %d", m_service.residentBytes() >> 20, kOpenFileLimit);
}

void StressLocalService::cleanup()
{
    QElapsedTimer timer;
    timer.start();
    const HttpResult normal = m_service.get(m_service.base("api") + QStringLiteral("/api/getRecords?userid=stress"));
    const qint64 answerMs = timer.elapsed();
    const QByteArray stored = m_service.send("GET", m_service.objectUrl(kKey)).body;
    const qint64 resident = m_service.residentBytes();
    qInfo("after %s: normal request %d in %lld ms, object %s, resident %lld MB", QTest::currentTestFunction(),
          normal.status, answerMs, stored == m_object ? "unchanged" : "CHANGED", resident >> 20);
    QCOMPARE(normal.status, 200);
    QVERIFY(answerMs < kAnswerBoundMs);
    QCOMPARE(stored, m_object);
    QVERIFY(resident > 0 && resident < kMemoryBound);
}

QByteArray StressLocalService::signedHead(const QString &key) const
{
    QByteArray head = "PUT /" + key.toUtf8() + " HTTP/1.1\r\nHost: " + m_service.objectUrl(key).host().toUtf8() + "\r\n";
    for (const auto &[name, value] : LocalServiceProcess::signedPutHeaders(key, "text/plain"))
        head += name + ": " + value + "\r\n";
    return head;
}

void StressLocalService::malformedFraming_data()
{
    QTest::addColumn<QByteArray>("framing");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("Content-Length -5") << QByteArray("Content-Length: -5\r\n") << QByteArray("abc");
    QTest::newRow("Content-Length abc") << QByteArray("Content-Length: abc\r\n") << QByteArray("abc");
    QTest::newRow("Content-Length 5, 50") << QByteArray("Content-Length: 5, 50\r\n") << QByteArray("abc");
    QTest::newRow("Content-Length beyond 64 bits") << QByteArray("Content-Length: 36893488147419103232\r\n") << QByteArray("abc");
    QTest::newRow("bad chunk size") << QByteArray("Transfer-Encoding: chunked\r\n")
                                    << "5\r\nhello\r\nzz\r\n" + QByteArray(1000, 'x');
    QTest::newRow("conflicting Content-Length") << QByteArray("Content-Length: 0\r\nContent-Length: 200\r\n") << QByteArray("{second}");
    QTest::newRow("duplicate Content-Length") << QByteArray("Content-Length: 3\r\nContent-Length: 3\r\n") << QByteArray("abc");
}

void StressLocalService::malformedFraming()
{
    QFETCH(QByteArray, framing);
    QFETCH(QByteArray, body);
    body.replace("{second}", signedHead(kKey) + "Content-Length: 0\r\n\r\n");
    bool closed = false;
    const QByteArray answer =
        LocalServiceProcess::rawExchange(m_service.port("oss"), signedHead(kKey) + framing + "\r\n" + body, 5000, &closed);
    qInfo("%s: %s, %s", QTest::currentDataTag(), answer.left(answer.indexOf('\r')).constData(), closed ? "closed" : "open");
    QVERIFY(answer.startsWith("HTTP/1.1 400 "));
    QVERIFY(closed);
}

void StressLocalService::oversizeBodiesAndHeads()
{
    const qint64 before = m_service.residentBytes();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 3; ++i) {
        // The whole 100 MiB is offered; the answer must not wait for it.
        const QByteArray answer = LocalServiceProcess::rawExchange(
            m_service.port("api"),
            "POST /api/editiorSaveRecord HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n"
                + QByteArray(100 * 1024 * 1024, 'x'),
            10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer.left(100).constData());
    }
    qInfo("three 100 MiB POSTs: 413 in %lld ms, resident %lld -> %lld MB", timer.restart(), before >> 20,
          m_service.residentBytes() >> 20);
    for (int i = 0; i < 3; ++i) {
        const QByteArray answer = LocalServiceProcess::rawExchange(
            m_service.port("api"), "GET /api/getRecords?userid=" + QByteArray(100 * 1024 * 1024, 'q') + " HTTP/1.1\r\n", 10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 414 "), answer.left(100).constData());
    }
    const QByteArray headers = LocalServiceProcess::rawExchange(
        m_service.port("api"), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(10 * 1024 * 1024, 'h') + "\r\n\r\n", 10000);
    QVERIFY(headers.startsWith("HTTP/1.1 431 "));
    qInfo("three GETs with a 100 MiB query: 414, 10 MiB header: 431, in %lld ms, resident %lld MB", timer.elapsed(),
          m_service.residentBytes() >> 20);
}

QUrl StressLocalService::speechUrl() const
{
    const QByteArray param = QJsonDocument(QJsonObject{{QStringLiteral("scene"), QStringLiteral("english")}}).toJson().toBase64();
    const QByteArray time = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray checksum =
        QCryptographicHash::hash(QByteArray(VelBuild::kSpeechApiKey) + time + param, QCryptographicHash::Sha256).toHex();
    return QUrl::fromEncoded("ws://127.0.0.1:" + QByteArray::number(m_service.port("speech")) + "/v1/aiui?appid="
                             + VelBuild::kSpeechAppId + "&checksum=" + checksum + "&curtime=" + time + "&param=" + param
                             + "&signtype=sha256");
}

void StressLocalService::speechCloseWithQueuedAudio()
{
    QWebSocket socket;
    int messages = 0;
    connect(&socket, &QWebSocket::textMessageReceived, this, [&] { ++messages; });
    socket.open(speechUrl());
    QTRY_COMPARE(messages, 1);
    // 1 MiB of loud noise: the decoder works hardest on it.
    QByteArray noise(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    for (int i = 0; i < 20; ++i)
        socket.sendBinaryMessage(noise);
    socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(socket.bytesToWrite(), 0, 30000);
    QTest::qWait(500);
    socket.close();
    QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState);
    // The service ends the session just after the close; ask for two seconds.
    qint64 slowest = 0;
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < 2000) {
        QElapsedTimer one;
        one.start();
        m_service.get(m_service.base("api") + QStringLiteral("/api/getRecords?userid=stress"));
        slowest = std::max(slowest, one.elapsed());
        QTest::qWait(100);
    }
    qInfo("20 MiB of audio, then close: slowest answer in the next 2 s took %lld ms", slowest);
    QVERIFY(slowest < kAnswerBoundMs);
}

void StressLocalService::speechSessionFlood()
{
    constexpr int kClients = 100;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int started = 0;
    int refused = 0;
    for (int i = 0; i < kClients; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        connect(socket.get(), &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QStringLiteral("action")).toString() == QLatin1String("started"))
                ++started;
            else if (message.value(QStringLiteral("code")).toString() == QLatin1String("10800"))
                ++refused;
        });
        socket->open(speechUrl());
        sockets.push_back(std::move(socket));
    }
    QTRY_COMPARE_WITH_TIMEOUT(started + refused, kClients, 30000);
    // Every accepted session speaks a second, so each wants a decoder.
    const QByteArray second(32000, '\x01');
    for (auto &socket : sockets)
        socket->sendBinaryMessage(second);
    QTest::qWait(2000);
    const qint64 busy = m_service.residentBytes();
    sockets.clear();
    QTest::qWait(1000);
    qInfo("%d speech clients at once: %d started, %d refused; resident %lld MB while busy, %lld MB after", kClients, started,
          refused, busy >> 20, m_service.residentBytes() >> 20);
    QVERIFY(started <= 8);
}

void StressLocalService::speechHugeMessage()
{
    QWebSocket socket;
    socket.setOutgoingFrameSize(256 * 1024);
    int messages = 0;
    connect(&socket, &QWebSocket::textMessageReceived, this, [&] { ++messages; });
    socket.open(speechUrl());
    QTRY_COMPARE(messages, 1);
    socket.sendBinaryMessage(QByteArray(256 * 1024 * 1024, '\x02'));  // sent in 1,024 frames
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 30000);
    qInfo("a 256 MiB fragmented message: closed with %d", int(socket.closeCode()));
    QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
}

void StressLocalService::codeGuessing()
{
    const QString phone = QStringLiteral("13900000042");
    QCOMPARE(m_service.get(m_service.base("api") + QStringLiteral("/api/getLoginVerifyCode?phone=%1&country=86").arg(phone))
                 .json().value(QStringLiteral("rc")).toInt(-1), 0);
    const QString code = m_service.lastCode(phone);
    int guesses = 0;
    bool fell = false;
    QElapsedTimer timer;
    timer.start();
    for (int guess = 0; guess < 10000 && !fell; ++guess, ++guesses) {
        const QString path = QStringLiteral("/api/registerAndModifyPwd?phone=%1&password=secret1&code=%2&mark=")
                                 .arg(phone)
                                 .arg(guess, 4, 10, QLatin1Char('0'));
        fell = m_service.get(m_service.base("api") + path).json().value(QStringLiteral("rc")).toInt(-1) == 0;
    }
    qInfo("guessing a 4-digit code, up to 10000 tries: %s after %d guesses in %lld ms", fell ? "FELL" : "held", guesses,
          timer.elapsed());
    // Only a guess among the first five could have hit; the code is dead after them.
    QVERIFY(!fell || code.toInt() < 5);
    if (!fell) {
        const QString path = QStringLiteral("/api/registerAndModifyPwd?phone=%1&password=secret1&code=%2&mark=").arg(phone, code);
        QVERIFY(m_service.get(m_service.base("api") + path).json().value(QStringLiteral("rc")).toInt(-1) != 0);
    }
    for (int i = 0; i < 3; ++i)
        m_service.get(m_service.base("api") + QStringLiteral("/api/getLoginVerifyCode?phone=%1&country=86").arg(phone));
    QCOMPARE(m_service.get(m_service.base("api") + QStringLiteral("/api/getLoginVerifyCode?phone=%1&country=86").arg(phone))
                 .json().value(QStringLiteral("rc")).toInt(-1), 8);
}

void StressLocalService::idleConnectionFlood()
{
    // More silent connections than the service may hold open: it pauses
    // accepting instead of spinning at the limit, and times them out.
    constexpr int kConnections = kOpenFileLimit + 200;
    const int filesBefore = openFiles(m_service.pid());
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < kConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, quint16(m_service.port("api")));
        sockets.push_back(std::move(socket));
    }
    QTest::qWait(500);
    const int filesHeld = openFiles(m_service.pid());
    const qint64 ticksBefore = cpuTicks(m_service.pid());
    QTest::qWait(1000);
    const qint64 cpuPercent = (cpuTicks(m_service.pid()) - ticksBefore) * 100 / sysconf(_SC_CLK_TCK);
    // Every connection the service accepted is closed after the head's time;
    // the ones it never accepted stay in the kernel until this side closes them.
    QTRY_VERIFY_WITH_TIMEOUT(openFiles(m_service.pid()) <= filesBefore + 2, 30000);
    qInfo("%d silent connections: service held %d open files (limit %d), used %lld %% of a core, then closed them all",
          kConnections, filesHeld, kOpenFileLimit, cpuPercent);
    QVERIFY(filesHeld < kOpenFileLimit);
    QVERIFY(cpuPercent < 30);
    sockets.clear();
}

void StressLocalService::versionsMethodsAndKeys()
{
    const struct {
        QByteArray request;
        QByteArray status;
    } cases[] = {
        {"GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", "505"},
        {"BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "501"},
        {signedHead(QStringLiteral("%FF")) + "Content-Length: 1\r\n\r\nx", "400"},
    };
    for (const auto &[request, status] : cases) {
        const QByteArray answer = LocalServiceProcess::rawExchange(m_service.port("oss"), request, 5000);
        qInfo("%s -> %s", request.left(request.indexOf('\r')).constData(), answer.left(answer.indexOf('\r')).constData());
        QVERIFY(answer.startsWith("HTTP/1.1 " + status + ' '));
    }
}

QTEST_GUILESS_MAIN(StressLocalService)
#include "stress_local_service.moc"
