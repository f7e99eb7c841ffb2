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
#include <QTimer>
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

// The highest resident memory of the service while it lives, sampled every 50 ms.
class PeakMemory
{
public:
    explicit PeakMemory(const LocalServiceProcess &service)
        : m_service(service)
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        sample();
        m_timer.start();
    }
    qint64 peak()
    {
        sample();
        return m_peak;
    }

private:
    void sample() { m_peak = std::max(m_peak, m_service.residentBytes()); }
    const LocalServiceProcess &m_service;
    QTimer m_timer;
    qint64 m_peak = 0;
};

// A masked client frame (the client side's form).
QByteArray clientFrame(quint8 opcode, const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    Q_ASSERT(payload.size() < 126);
    frame.append(char(0x80 | payload.size()));
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return frame;
}

int openFiles(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

} // namespace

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
    void pipelinedGetsUnread();
    void slowReader_data();
    void slowReader();
    void leadingEmptyLine();
    void silentSpeechClients();
    void speechFlatOut();
    void pingFlood();
    void stalledBodies();
    void trickledBodies();
    void halfOpenHandshakes();
    void tricklingSpeechClients();
    void largeRecordListedUnread();
    void uploadDuringConnectionFlood();

private:
    void putObject(const QString &key, const QByteArray &data);
    qint64 normalAnswerMs();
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
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    m_service.setOpenFileLimit(kOpenFileLimit);
    // Short time-outs keep the run short; another build given in VEL_LOCAL_SERVICE
    // (to compare with) may not know the options and runs with its own.
    const QStringList timeouts = qEnvironmentVariableIsSet("VEL_LOCAL_SERVICE")
        ? QStringList()
        : QStringList {QStringLiteral("--head-timeout-ms"), QStringLiteral("2000"),
            QStringLiteral("--idle-timeout-ms"), QStringLiteral("4000")};
    QVERIFY2(m_service.start(m_dir.path(), timeouts), m_service.output().constData());
    m_object = QByteArray(100, 's');
    QCOMPARE(m_service
                 .send("PUT", m_service.objectUrl(kKey), m_object,
                     LocalServiceProcess::signedPutHeaders(kKey, "text/plain"))
                 .status,
        200);
    qInfo("idle: resident %lld MB, open-file limit %d", m_service.residentBytes() >> 20, kOpenFileLimit);
}

void StressLocalService::cleanup()
{
    QElapsedTimer timer;
    timer.start();
    const HttpResult normal
        = m_service.get(m_service.base("api") + QStringLiteral("/api/getRecords?userid=stress"));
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
    QByteArray head
        = "PUT /" + key.toUtf8() + " HTTP/1.1\r\nHost: " + m_service.objectUrl(key).host().toUtf8() + "\r\n";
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
    QTest::newRow("Content-Length beyond 64 bits")
        << QByteArray("Content-Length: 36893488147419103232\r\n") << QByteArray("abc");
    QTest::newRow("bad chunk size") << QByteArray("Transfer-Encoding: chunked\r\n")
                                    << "5\r\nhello\r\nzz\r\n" + QByteArray(1000, 'x');
    QTest::newRow("conflicting Content-Length")
        << QByteArray("Content-Length: 0\r\nContent-Length: 200\r\n") << QByteArray("{second}");
    QTest::newRow("duplicate Content-Length")
        << QByteArray("Content-Length: 3\r\nContent-Length: 3\r\n") << QByteArray("abc");
}

void StressLocalService::malformedFraming()
{
    QFETCH(QByteArray, framing);
    QFETCH(QByteArray, body);
    body.replace("{second}", signedHead(kKey) + "Content-Length: 0\r\n\r\n");
    bool closed = false;
    const QByteArray answer = LocalServiceProcess::rawExchange(
        m_service.port("oss"), signedHead(kKey) + framing + "\r\n" + body, 5000, &closed);
    qInfo("%s: %s, %s", QTest::currentDataTag(), answer.left(answer.indexOf('\r')).constData(),
        closed ? "closed" : "open");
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
        const QByteArray answer = LocalServiceProcess::rawExchange(m_service.port("api"),
            "POST /api/editiorSaveRecord HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n"
                + QByteArray(100 * 1024 * 1024, 'x'),
            10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer.left(100).constData());
    }
    qInfo("three 100 MiB POSTs: 413 in %lld ms, resident %lld -> %lld MB", timer.restart(), before >> 20,
        m_service.residentBytes() >> 20);
    for (int i = 0; i < 3; ++i) {
        const QByteArray answer = LocalServiceProcess::rawExchange(m_service.port("api"),
            "GET /api/getRecords?userid=" + QByteArray(100 * 1024 * 1024, 'q') + " HTTP/1.1\r\n", 10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 414 "), answer.left(100).constData());
    }
    const QByteArray headers = LocalServiceProcess::rawExchange(m_service.port("api"),
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(10 * 1024 * 1024, 'h') + "\r\n\r\n", 10000);
    QVERIFY(headers.startsWith("HTTP/1.1 431 "));
    qInfo("three GETs with a 100 MiB query: 414, 10 MiB header: 431, in %lld ms, resident %lld MB",
        timer.elapsed(), m_service.residentBytes() >> 20);
}

QUrl StressLocalService::speechUrl() const
{
    const QByteArray param = QJsonDocument(QJsonObject {{QStringLiteral("scene"), QStringLiteral("english")}})
                                 .toJson()
                                 .toBase64();
    const QByteArray time = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray checksum = QCryptographicHash::hash(
        QByteArray(VelBuild::kSpeechApiKey) + time + param, QCryptographicHash::Sha256)
                                    .toHex();
    return QUrl::fromEncoded("ws://127.0.0.1:" + QByteArray::number(m_service.port("speech"))
        + "/v1/aiui?appid=" + VelBuild::kSpeechAppId + "&checksum=" + checksum + "&curtime=" + time
        + "&param=" + param + "&signtype=sha256");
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
    int dropped = 0; // beyond the handshakes served at once: no message, just the end
    std::vector<bool> answered(kClients, false);
    for (int i = 0; i < kClients; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        connect(socket.get(), &QWebSocket::disconnected, this,
            [&, i] { dropped += answered[size_t(i)] ? 0 : 1; });
        connect(socket.get(), &QWebSocket::textMessageReceived, this, [&, i](const QString &text) {
            answered[size_t(i)] = true;
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QStringLiteral("action")).toString() == QLatin1String("started"))
                ++started;
            else if (message.value(QStringLiteral("code")).toString() == QLatin1String("10800"))
                ++refused;
        });
        socket->open(speechUrl());
        sockets.push_back(std::move(socket));
    }
    QTRY_VERIFY_WITH_TIMEOUT(started + refused + dropped >= kClients, 30000);
    // Every accepted session speaks a second, so each wants a decoder.
    const QByteArray second(32000, '\x01');
    for (auto &socket : sockets)
        socket->sendBinaryMessage(second);
    QTest::qWait(2000);
    const qint64 busy = m_service.residentBytes();
    sockets.clear();
    QTest::qWait(1000);
    qInfo("%d speech clients at once: %d started, %d refused, %d dropped; resident %lld MB while busy, %lld "
          "MB after",
        kClients, started, refused, dropped, busy >> 20, m_service.residentBytes() >> 20);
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
    socket.sendBinaryMessage(QByteArray(256 * 1024 * 1024, '\x02')); // sent in 1,024 frames
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 30000);
    qInfo("a 256 MiB fragmented message: closed with %d", int(socket.closeCode()));
    QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
}

void StressLocalService::codeGuessing()
{
    const QString phone = QStringLiteral("13900000042");
    QCOMPARE(m_service
                 .get(m_service.base("api")
                     + QStringLiteral("/api/getLoginVerifyCode?phone=%1&country=86").arg(phone))
                 .json()
                 .value(QStringLiteral("rc"))
                 .toInt(-1),
        0);
    const QString code = m_service.lastCode(phone);
    int guesses = 0;
    bool fell = false;
    QElapsedTimer timer;
    timer.start();
    for (int guess = 0; guess < 10000 && !fell; ++guess, ++guesses) {
        const QString path
            = QStringLiteral("/api/registerAndModifyPwd?phone=%1&password=secret1&code=%2&mark=")
                  .arg(phone)
                  .arg(guess, 4, 10, QLatin1Char('0'));
        fell = m_service.get(m_service.base("api") + path).json().value(QStringLiteral("rc")).toInt(-1) == 0;
    }
    qInfo("guessing a 4-digit code, up to 10000 tries: %s after %d guesses in %lld ms",
        fell ? "FELL" : "held", guesses, timer.elapsed());
    // Only a guess among the first five could have hit; the code is dead after them.
    QVERIFY(!fell || code.toInt() < 5);
    if (!fell) {
        const QString path
            = QStringLiteral("/api/registerAndModifyPwd?phone=%1&password=secret1&code=%2&mark=")
                  .arg(phone, code);
        QVERIFY(
            m_service.get(m_service.base("api") + path).json().value(QStringLiteral("rc")).toInt(-1) != 0);
    }
    for (int i = 0; i < 3; ++i)
        m_service.get(
            m_service.base("api") + QStringLiteral("/api/getLoginVerifyCode?phone=%1&country=86").arg(phone));
    QCOMPARE(m_service
                 .get(m_service.base("api")
                     + QStringLiteral("/api/getLoginVerifyCode?phone=%1&country=86").arg(phone))
                 .json()
                 .value(QStringLiteral("rc"))
                 .toInt(-1),
        8);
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
    qInfo("%d silent connections: service held %d open files (limit %d), used %lld %% of a core, then closed "
          "them all",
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
        qInfo("%s -> %s", request.left(request.indexOf('\r')).constData(),
            answer.left(answer.indexOf('\r')).constData());
        QVERIFY(answer.startsWith("HTTP/1.1 " + status + ' '));
    }
}

void StressLocalService::putObject(const QString &key, const QByteArray &data)
{
    QCOMPARE(m_service
                 .send("PUT", m_service.objectUrl(key), data,
                     LocalServiceProcess::signedPutHeaders(key, "audio/wav"))
                 .status,
        200);
}

// A normal request on a fresh connection, answered in this many ms (-1: not at all within 5 s).
qint64 StressLocalService::normalAnswerMs()
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = LocalServiceProcess::rawExchange(m_service.port("api"),
        "GET /api/getRecords?userid=stress HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5000);
    return answer.startsWith("HTTP/1.1 200 ") ? timer.elapsed() : -1;
}

void StressLocalService::pipelinedGetsUnread()
{
    // 80 GETs of a 20 MB object on one connection whose answers are never read.
    const QString key = QStringLiteral("stress/big.bin");
    putObject(key, QByteArray(20 * 1000 * 1000, 'b'));
    PeakMemory memory(m_service);
    const QUrl url = m_service.objectUrl(key);
    QTcpSocket socket;
    socket.setReadBufferSize(64 * 1024);
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    QVERIFY(socket.waitForConnected(5000));
    QByteArray requests;
    for (int i = 0; i < 80; ++i)
        requests += "GET " + url.path(QUrl::FullyEncoded).toUtf8()
            + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + "\r\n\r\n";
    socket.write(requests);
    QTest::qWait(5000);
    const qint64 during = normalAnswerMs();
    socket.abort();
    QTest::qWait(1000);
    qInfo("80 pipelined GETs of 20 MB, unread for 5 s: peak resident %lld MB; normal request during: %lld ms",
        memory.peak() >> 20, during);
    QVERIFY(memory.peak() < 150LL * 1024 * 1024);
    QVERIFY(during >= 0 && during < kAnswerBoundMs);
}

void StressLocalService::slowReader_data()
{
    QTest::addColumn<bool>("keepAlive");
    QTest::newRow("keep-alive") << true;
    QTest::newRow("Connection: close") << false;
}

void StressLocalService::slowReader()
{
    // An 8 MB object read at 500 KB/s, as a player with a full buffer does.
    QFETCH(bool, keepAlive);
    const QString key = QStringLiteral("stress/eight.bin");
    QByteArray data(8 * 1000 * 1000, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    putObject(key, data);
    const QUrl url = m_service.objectUrl(key);
    QTcpSocket socket;
    socket.setReadBufferSize(64 * 1024);
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET " + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\nHost: " + url.host().toUtf8()
        + "\r\n" + (keepAlive ? "" : "Connection: close\r\n") + "\r\n");
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    qsizetype headEnd = -1;
    while (timer.elapsed() < 40000) {
        QTest::qWait(100);
        answer += socket.read(50 * 1000);
        if (headEnd < 0)
            headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd >= 0 && answer.size() - headEnd - 4 >= data.size())
            break;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
    }
    const QByteArray body = headEnd < 0 ? QByteArray() : answer.mid(headEnd + 4);
    qInfo("8 MB read at 500 KB/s (%s): %lld of %lld bytes in %lld ms, %s", QTest::currentDataTag(),
        qint64(body.size()), qint64(data.size()), timer.elapsed(), body == data ? "identical" : "DIFFERENT");
    QVERIFY(answer.startsWith("HTTP/1.1 200 "));
    QCOMPARE(body.size(), data.size());
    QVERIFY(body == data);
}

void StressLocalService::leadingEmptyLine()
{
    QElapsedTimer timer;
    timer.start();
    bool closed = false;
    const QByteArray answer = LocalServiceProcess::rawExchange(m_service.port("api"), "\r\n", 70000, &closed);
    qInfo("an empty line, then nothing: \"%s\" and %s after %lld ms",
        answer.left(answer.indexOf('\r')).constData(), closed ? "closed" : "open", timer.elapsed());
    QVERIFY(answer.startsWith("HTTP/1.1 408 "));
    QVERIFY(timer.elapsed() < 11000);
}

void StressLocalService::silentSpeechClients()
{
    // Eight sessions that never send audio; a ninth client tries every 500 ms.
    std::vector<std::unique_ptr<QWebSocket>> silent;
    int started = 0;
    for (int i = 0; i < 8; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        connect(socket.get(), &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            if (text.contains(QLatin1String("\"started\"")))
                ++started;
        });
        socket->open(speechUrl());
        silent.push_back(std::move(socket));
    }
    QTRY_COMPARE_WITH_TIMEOUT(started, 8, 10000);
    QElapsedTimer timer;
    timer.start();
    bool served = false;
    while (!served && timer.elapsed() < 25000) {
        QWebSocket ninth;
        QString first;
        connect(&ninth, &QWebSocket::textMessageReceived, this, [&](const QString &text) { first = text; });
        ninth.open(speechUrl());
        QTRY_VERIFY_WITH_TIMEOUT(
            !first.isEmpty() || ninth.state() == QAbstractSocket::UnconnectedState, 5000);
        served = first.contains(QLatin1String("\"started\""));
        ninth.close();
        if (!served)
            QTest::qWait(500);
    }
    int closedBy = -1;
    for (auto &socket : silent)
        closedBy = socket->state() == QAbstractSocket::UnconnectedState ? int(socket->closeCode()) : closedBy;
    qInfo("8 silent speech sessions: a ninth client %s after %lld ms; silent sessions closed with %d",
        served ? "served" : "NOT served", timer.elapsed(), closedBy);
    QVERIFY(served);
    QVERIFY(timer.elapsed() < 16000);
}

void StressLocalService::speechFlatOut()
{
    // One client sends audio as fast as loopback takes it, for up to 20 s.
    PeakMemory memory(m_service);
    QWebSocket socket;
    int messages = 0;
    connect(&socket, &QWebSocket::textMessageReceived, this, [&] { ++messages; });
    socket.open(speechUrl());
    QTRY_COMPARE(messages, 1);
    QByteArray second(32000, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(second.data()), second.size() / 4);
    QElapsedTimer timer;
    timer.start();
    qint64 sent = 0;
    while (timer.elapsed() < 20000 && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.bytesToWrite() < 1024 * 1024) {
            socket.sendBinaryMessage(second);
            sent += second.size();
        }
        QTest::qWait(0);
    }
    const qint64 duration = timer.elapsed();
    const qint64 during = normalAnswerMs();
    socket.abort();
    QTest::qWait(1000);
    qInfo("audio flat out: %lld MB sent in %lld ms, closed with %d (%s); peak resident %lld MB; normal "
          "request %lld ms",
        sent >> 20, duration, int(socket.closeCode()), qPrintable(socket.closeReason()), memory.peak() >> 20,
        during);
    QVERIFY(memory.peak() < 200LL * 1024 * 1024);
    QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

void StressLocalService::pingFlood()
{
    // Pings sent flat out on a speech connection whose pongs are never read
    // (at most 300 MiB of them).
    PeakMemory memory(m_service);
    const QUrl url = speechUrl();
    QTcpSocket socket;
    socket.setReadBufferSize(16 * 1024);
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(socket.peek(4096).contains("\r\n\r\n"), 5000);
    QVERIFY(socket.peek(4096).startsWith("HTTP/1.1 101"));
    QByteArray pings;
    for (int i = 0; i < 8000; ++i)
        pings += clientFrame(0x9, QByteArray(125, 'p'));
    qint64 sent = 0;
    qint64 during = -2;
    QElapsedTimer timer;
    timer.start();
    while (sent < 300LL * 1024 * 1024 && socket.state() == QAbstractSocket::ConnectedState
        && timer.elapsed() < 30000) {
        if (socket.bytesToWrite() < 4 * 1024 * 1024) {
            socket.write(pings);
            sent += pings.size();
        }
        QTest::qWait(0);
        if (during == -2 && sent >= 2 * pings.size())
            during = normalAnswerMs();
    }
    const bool dropped = socket.state() != QAbstractSocket::ConnectedState;
    socket.abort();
    QTest::qWait(1000);
    const qint64 after = m_service.residentBytes();
    qInfo("ping flood, pongs unread: %lld MB of pings in %lld ms, %s; peak resident %lld MB, %lld MB after; "
          "normal request "
          "during: %lld ms",
        sent >> 20, timer.elapsed(), dropped ? "dropped" : "still connected", memory.peak() >> 20,
        after >> 20, during);
    QVERIFY(dropped);
    QVERIFY(memory.peak() < kMemoryBound);
    QVERIFY(during == -2 || (during >= 0 && during < kAnswerBoundMs));
}

void StressLocalService::stalledBodies()
{
    // 32 uploads that stall after 60 MiB of their body.
    constexpr int kClients = 32;
    constexpr qint64 kSent = 60LL * 1024 * 1024;
    PeakMemory memory(m_service);
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<qint64> sent(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, quint16(m_service.port("api")));
        QVERIFY(socket->waitForConnected(5000));
        socket->write("POST /api/upload/" + QByteArray::number(i)
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(kSent + 1024)
            + "\r\n\r\n");
        sockets.push_back(std::move(socket));
    }
    const QByteArray piece(256 * 1024, 'u');
    QElapsedTimer timer;
    timer.start();
    bool sending = true;
    while (sending && timer.elapsed() < 60000) {
        sending = false;
        for (int i = 0; i < kClients; ++i) {
            QTcpSocket &socket = *sockets[size_t(i)];
            if (socket.state() != QAbstractSocket::ConnectedState || sent[size_t(i)] >= kSent)
                continue;
            sending = true;
            if (socket.bytesToWrite() < 1024 * 1024) {
                socket.write(piece);
                sent[size_t(i)] += piece.size();
            }
        }
        QTest::qWait(1);
    }
    QTest::qWait(1000);
    const qint64 during = normalAnswerMs();
    int refused = 0;
    for (auto &socket : sockets)
        refused += socket->readAll().startsWith("HTTP/1.1 503 ") ? 1 : 0;
    const qint64 held = m_service.residentBytes();
    sockets.clear();
    QTest::qWait(1000);
    qInfo("%d uploads stalled after 60 MiB: %d refused with 503, peak resident %lld MB (%lld MB while "
          "stalled); normal "
          "request during: %lld ms",
        kClients, refused, memory.peak() >> 20, held >> 20, during);
    QVERIFY(memory.peak() < kMemoryBound);
    QVERIFY(during >= 0 && during < kAnswerBoundMs);
}

void StressLocalService::trickledBodies()
{
    // 950 bodies trickled at a byte every 5 s against a service with the usual
    // 1,024 open files and its default time-outs.
    constexpr int kClients = 950;
    QTemporaryDir dir;
    LocalServiceProcess service;
    service.setOpenFileLimit(1024);
    QVERIFY2(service.start(dir.path()), qPrintable(service.failure()));
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < kClients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, quint16(service.port("api")));
        socket->write("POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n");
        sockets.push_back(std::move(socket));
    }
    auto normal = [&service] {
        QElapsedTimer timer;
        timer.start();
        const QByteArray answer = LocalServiceProcess::rawExchange(service.port("api"),
            "GET /api/getRecords?userid=t HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5000);
        return answer.startsWith("HTTP/1.1 200 ") ? timer.elapsed() : qint64(-1);
    };
    QElapsedTimer timer;
    timer.start();
    qint64 during = -1;
    while (timer.elapsed() < 16000) {
        for (auto &socket : sockets) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("x");
        }
        QTest::qWait(5000);
        if (during < 0)
            during = normal();
    }
    int open = 0;
    for (auto &socket : sockets)
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    const qint64 after = normal();
    qInfo("%d trickled bodies under 1,024 open files: %d connections still open after 16 s; normal request "
          "%lld ms during, "
          "%lld ms after; resident %lld MB",
        kClients, open, during, after, service.residentBytes() >> 20);
    QVERIFY(during >= 0 && during < kAnswerBoundMs);
    QVERIFY(after >= 0 && after < kAnswerBoundMs);
    QVERIFY(open < kClients / 10);
    sockets.clear();
}

void StressLocalService::halfOpenHandshakes()
{
    // 5,000 speech connections that start a handshake, send header lines and never finish.
    constexpr int kClients = 5000;
    PeakMemory memory(m_service);
    const QByteArray lines
        = "GET /v1/aiui HTTP/1.1\r\nHost: 127.0.0.1\r\n" + QByteArray(64 * 1024, 'h') + "\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    qint64 during = -1;
    for (int i = 0; i < kClients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, quint16(m_service.port("speech")));
        socket->write(lines);
        sockets.push_back(std::move(socket));
        if (i % 250 == 249)
            QTest::qWait(10);
        if (i == kClients / 2)
            during = normalAnswerMs();
    }
    QTest::qWait(2000);
    const int filesHeld = openFiles(m_service.pid());
    sockets.clear();
    QTest::qWait(4000);
    // A real session is served again.
    QWebSocket speech;
    QString first;
    connect(&speech, &QWebSocket::textMessageReceived, this, [&](const QString &text) { first = text; });
    speech.open(speechUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!first.isEmpty(), 10000);
    qInfo("%d half-open speech handshakes: service held %d open files, peak resident %lld MB; normal request "
          "during: %lld "
          "ms; a session afterwards: %s",
        kClients, filesHeld, memory.peak() >> 20, during,
        first.contains(QLatin1String("started")) ? "started" : "REFUSED");
    QVERIFY(first.contains(QLatin1String("started")));
    QVERIFY(memory.peak() < kMemoryBound);
    QVERIFY(during >= 0 && during < kAnswerBoundMs);
}

void StressLocalService::tricklingSpeechClients()
{
    // Seven sessions that send a one-byte audio message every 5 s (three of
    // them after their end marker) and one that streams real time, as the app
    // does; a ninth client tries every 500 ms.
    constexpr int kTricklers = 7;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int started = 0;
    for (int i = 0; i < kTricklers + 1; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        connect(socket.get(), &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            if (text.contains(QLatin1String("\"started\"")))
                ++started;
        });
        socket->open(speechUrl());
        sockets.push_back(std::move(socket));
    }
    QTRY_COMPARE_WITH_TIMEOUT(started, kTricklers + 1, 10000);
    QWebSocket &streamer = *sockets.back();
    for (int i = 0; i < 3; ++i)
        sockets[size_t(i)]->sendBinaryMessage("--end--");
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] {
        for (int i = 0; i < kTricklers; ++i) {
            if (sockets[size_t(i)]->state() == QAbstractSocket::ConnectedState)
                sockets[size_t(i)]->sendBinaryMessage(QByteArray(1, '\x01'));
        }
    });
    trickle.start(5000);
    QTimer stream; // 40 ms of 16 kHz mono 16-bit audio every 40 ms
    stream.setTimerType(Qt::PreciseTimer);
    connect(&stream, &QTimer::timeout, this, [&] { streamer.sendBinaryMessage(QByteArray(1280, '\0')); });
    stream.start(40);

    QElapsedTimer timer;
    timer.start();
    qint64 servedAfter = -1;
    while (servedAfter < 0 && timer.elapsed() < 25000) {
        QWebSocket ninth;
        QString first;
        connect(&ninth, &QWebSocket::textMessageReceived, this, [&](const QString &text) { first = text; });
        ninth.open(speechUrl());
        QTRY_VERIFY_WITH_TIMEOUT(
            !first.isEmpty() || ninth.state() == QAbstractSocket::UnconnectedState, 5000);
        if (first.contains(QLatin1String("\"started\"")))
            servedAfter = timer.elapsed();
        ninth.close();
        if (servedAfter < 0)
            QTest::qWait(500);
    }
    // The streaming client must outlast the idle window by far.
    while (timer.elapsed() < 22000)
        QTest::qWait(100);
    int tricklersClosed = 0;
    int closedBy = -1;
    for (int i = 0; i < kTricklers; ++i) {
        if (sockets[size_t(i)]->state() == QAbstractSocket::UnconnectedState) {
            ++tricklersClosed;
            closedBy = int(sockets[size_t(i)]->closeCode());
        }
    }
    const bool streaming = streamer.state() == QAbstractSocket::ConnectedState;
    qInfo("%d speech sessions trickling a byte every 5 s and one streaming real time: a ninth client %s "
          "after %lld "
          "ms; %d tricklers closed (with %d); the streaming one %s after %lld ms",
        kTricklers, servedAfter >= 0 ? "served" : "NOT served", servedAfter, tricklersClosed, closedBy,
        streaming ? "still open" : "CLOSED", timer.elapsed());
    stream.stop();
    trickle.stop();
    sockets.clear();
    QVERIFY(servedAfter >= 0 && servedAfter < 17000);
    QCOMPARE(tricklersClosed, kTricklers);
    QCOMPARE(closedBy, int(QWebSocketProtocol::CloseCodeNormal));
    QVERIFY(streaming);
}

void StressLocalService::largeRecordListedUnread()
{
    // One record with an 8 MB text, listed by 200 connections that never read
    // the answer; meanwhile a speech session starts and a normal client asks.
    constexpr int kClients = 200;
    const QJsonObject record {{QStringLiteral("userid"), QStringLiteral("big")},
        {QStringLiteral("recordTitle"), QStringLiteral("long")},
        {QStringLiteral("content"), QString(8 * 1000 * 1000, QLatin1Char('c'))}};
    const HttpResult saved
        = m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/api/editiorSaveRecord")),
            QJsonDocument(record).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}});
    QCOMPARE(saved.json().value(QStringLiteral("rc")).toInt(-1), 0);
    const qint64 before = m_service.residentBytes();
    PeakMemory memory(m_service);
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < kClients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setReadBufferSize(4096);
        socket->connectToHost(QHostAddress::LocalHost, quint16(m_service.port("api")));
        socket->write("GET /api/getRecords?userid=big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        sockets.push_back(std::move(socket));
    }
    QTest::qWait(100);
    QElapsedTimer timer;
    timer.start();
    QWebSocket speech;
    qint64 speechMs = -1;
    connect(&speech, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
        if (speechMs < 0 && text.contains(QLatin1String("\"started\"")))
            speechMs = timer.elapsed();
    });
    speech.open(speechUrl());
    QTRY_VERIFY_WITH_TIMEOUT(speechMs >= 0 || speech.state() == QAbstractSocket::UnconnectedState, 30000);
    const qint64 during = normalAnswerMs();
    // Every listing is answered or refused.
    auto answered = [&](const QByteArray &status) {
        int count = 0;
        for (auto &socket : sockets)
            count += socket->peek(16).startsWith("HTTP/1.1 " + status + ' ') ? 1 : 0;
        return count;
    };
    while (answered("200") + answered("503") < kClients && timer.elapsed() < 60000)
        QTest::qWait(100);
    const qint64 settled = timer.elapsed();
    const qint64 after = normalAnswerMs();
    const int served = answered("200");
    const int refused = answered("503");
    sockets.clear();
    speech.close();
    QTest::qWait(1000);
    qInfo("an 8 MB record listed by %d connections that never read: %d answered, %d refused with 503 within "
          "%lld "
          "ms; peak resident %lld MB (from %lld MB); a speech session started in %lld ms; normal request "
          "%lld ms during, "
          "%lld ms "
          "after",
        kClients, served, refused, settled, memory.peak() >> 20, before >> 20, speechMs, during, after);
    QCOMPARE(served + refused, kClients);
    // What the case adds stays within the memory budget (96 MiB), one list being
    // made and the English model (~90 MB) the speech session may load.
    QVERIFY(memory.peak() - before < 224LL * 1024 * 1024);
    QVERIFY(speechMs >= 0 && speechMs < 1000);
    QVERIFY(after >= 0 && after < kAnswerBoundMs);
}

void StressLocalService::uploadDuringConnectionFlood()
{
    // An upload at 20 KB/s, well above the minimum rate, while more idle
    // connections and unfinished heads arrive than the service may hold.
    constexpr int kFlood = kOpenFileLimit * 2;
    const QString key = QStringLiteral("stress/upload.bin");
    QByteArray data(100 * 1000, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    const QUrl url = m_service.objectUrl(key);
    QTcpSocket upload;
    upload.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    QVERIFY(upload.waitForConnected(5000));
    upload.write(signedHead(key) + "Content-Length: " + QByteArray::number(data.size()) + "\r\n\r\n");
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    qint64 sent = 0;
    qint64 during = -1;
    QElapsedTimer timer;
    timer.start();
    while (sent < data.size() && upload.state() == QAbstractSocket::ConnectedState) {
        upload.write(data.mid(sent, 2000));
        sent += 2000;
        if (sent == 20000) {
            for (int i = 0; i < kFlood; ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->connectToHost(
                    QHostAddress::LocalHost, quint16(m_service.port(i % 2 ? "api" : "oss")));
                if (i % 4 == 0)
                    socket->write("GET / HTTP/1.1\r\n");
                flood.push_back(std::move(socket));
            }
        }
        QTest::qWait(100);
        if (sent == 40000)
            during = normalAnswerMs();
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        upload.peek(16).size() >= 12 || upload.state() != QAbstractSocket::ConnectedState, 5000);
    const QByteArray answer = upload.readAll();
    const QByteArray stored = m_service.send("GET", url).body;
    qInfo(
        "an upload at 20 KB/s while %d connections flood in: \"%s\" after %lld ms, stored %s; normal request "
        "during: %lld ms",
        kFlood, answer.left(answer.indexOf('\r')).constData(), timer.elapsed(),
        stored == data ? "identical" : "DIFFERENT", during);
    flood.clear();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.left(100).constData());
    QVERIFY(stored == data);
    QVERIFY(during >= 0 && during < kAnswerBoundMs);
}

QTEST_GUILESS_MAIN(StressLocalService)
#include "stress_local_service.moc"
