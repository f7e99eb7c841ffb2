// What keeps the local service safe to leave running on a developer's machine:
// memory that stays bounded however much arrives, and admin routes that a web
// page in a browser on the same machine cannot drive.

#include "../../common/LocalServiceProcess.h"

#include <QElapsedTimer>

// Short time-outs, so waiting for them costs the suite little.
constexpr int kHeadTimeoutMs = 1000;
// The idle time has to stay well above the head time so that tests can tell which deadline closed
// a connection. Silent sockets are expected to close near 1000 ms, idle ones near 3000 ms, and
// kept-alive exchanges wait 1500 ms, which is half of this.
constexpr int kIdleTimeoutMs = 3000;

#include <QStandardPaths>
#include <QTemporaryDir>

// The slots run in declaration order against one service process and one storage directory, both
// set up once in initTestCase. Objects written by one slot stay stored for later slots, so each
// slot that reads an object first writes its own copy.
class TestLocalServiceLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uploadsLeaveMemoryBounded();
    void malformedFramingChangesNoObject_data();
    void malformedFramingChangesNoObject();
    void connectionsAreAnsweredAndClosedAsAsked_data();
    void connectionsAreAnsweredAndClosedAsAsked();
    void silentConnectionsTimeOut();
    void tricklingBodyIsRefused();
    void objectsAnswerHeadAndRanges_data();
    void objectsAnswerHeadAndRanges();
    void adminRoutesRefuseWebPages_data();
    void adminRoutesRefuseWebPages();

private:
    // The directory the service stores into; QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // A single running service shared by every slot; its ports, base URLs and resident memory are
    // read through this object.
    LocalServiceProcess m_service;
};

void TestLocalServiceLimits::initTestCase()
{
    // Test mode redirects QStandardPaths only for this test process, keeping its own standard
    // locations apart from the user's.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // The short time-outs are passed as command-line flags. If start fails, the service's captured
    // output becomes the failure message.
    QVERIFY2(m_service.start(m_dir.path(), {QStringLiteral("--head-timeout-ms"), QString::number(kHeadTimeoutMs),
                                            QStringLiteral("--idle-timeout-ms"), QString::number(kIdleTimeoutMs)}),
             m_service.output().constData());
}

// The limit of 32 MB only works because unbounded logging would grow far past it: 190 uploads at
// about 4 MB each would add roughly 760 MB.
void TestLocalServiceLimits::uploadsLeaveMemoryBounded()
{
    // Every object has a path of its own, and the request log keeps the last
    // request of each path: whole bodies there grew the service by ~4 MB an
    // upload. Paths the API does not know are logged the same way, without
    // the object store's disk writes.
    const QByteArray data(1024 * 1024, 'a');
    // Each index gives a distinct path, so every upload adds a log entry of its own instead of
    // replacing the previous one. The API has no such route, so 404 is the expected answer.
    auto upload = [&](int i) {
        return m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/api/upload/%1.wav").arg(i)), data,
                              {{"Content-Type", "audio/wav"}});
    };
    for (int i = 0; i < 10; ++i)  // the steady state of buffers and caches
        QCOMPARE(upload(i).status, 404);
    // Memory is measured only after the warm-up uploads, so buffers and caches that grow once are
    // not counted as growth.
    const qint64 before = m_service.residentBytes();
    QVERIFY(before > 0);
    for (int i = 10; i < 200; ++i)
        QCOMPARE(upload(i).status, 404);
    // This difference can be negative if the process gave memory back; that still passes the
    // bound.
    const qint64 grown = m_service.residentBytes() - before;
    qInfo("resident memory: %lld MB before, grown by %lld MB after 190 more uploads of 1 MiB", before >> 20, grown >> 20);
    QVERIFY2(grown < 32 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 MB").arg(grown >> 20)));

    // Index 199 is the last upload sent, so its log entry must exist.
    const QJsonObject last = m_service.get(m_service.base("api") + QStringLiteral("/admin/last-request?path=/api/upload/199.wav")).json();
    // The log records the full size, 1048576 bytes, while the stored body text holds 65536
    // characters. Since every byte is 'a', characters and bytes count the same.
    QCOMPARE(last.value(QStringLiteral("bodySize")).toInteger(), data.size());
    QVERIFY(last.value(QStringLiteral("bodyCut")).toBool());
    QCOMPARE(last.value(QStringLiteral("body")).toString().size(), 64 * 1024);

    // A signed object upload is stored whole; only its log entry is cut.
    const QString key = QStringLiteral("memory/whole.wav");
    // The upload goes to the object port with signed headers, and reading it back must return all
    // 1 MiB unchanged.
    QCOMPARE(m_service.send("PUT", m_service.objectUrl(key), data, LocalServiceProcess::signedPutHeaders(key, "audio/wav")).status, 200);
    QCOMPARE(m_service.send("GET", m_service.objectUrl(key)).body, data);
}

// The status column is the only answer expected on the connection. The object is expected to
// change only in rows expecting 200.
void TestLocalServiceLimits::malformedFramingChangesNoObject_data()
{
    // Each row is a signed PUT of the object with a framing of its own, sent on
    // one connection; the object holds 100 bytes before each row.
    QTest::addColumn<QByteArray>("framing");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    QTest::newRow("well-formed") << QByteArray("Content-Length: 3\r\n") << QByteArray("new") << 200;
    QTest::newRow("well-formed, chunked") << QByteArray("Transfer-Encoding: chunked\r\n")
                                          << QByteArray("2\r\nne\r\n1\r\nw\r\n0\r\n\r\n") << 200;
    // Each malformed Content-Length below is expected to be refused with 400 instead of being read
    // leniently.
    QTest::newRow("negative length") << QByteArray("Content-Length: -5\r\n") << QByteArray("abc") << 400;
    QTest::newRow("length not a number") << QByteArray("Content-Length: abc\r\n") << QByteArray("abc") << 400;
    QTest::newRow("length list") << QByteArray("Content-Length: 5, 50\r\n") << QByteArray("abc") << 400;
    // This number is 2^64 + 5, so a reader that kept only 64 bits would see a length of 5; the row
    // expects 400 instead.
    QTest::newRow("length beyond 64 bits") << QByteArray("Content-Length: 18446744073709551621\r\n")
                                           << QByteArray("abc") << 400;
    // The first chunk of 5 bytes is valid, and "zz" is not hex. The 1000 trailing bytes must not
    // be parsed as anything further, which the single status line check confirms.
    QTest::newRow("bad chunk size") << QByteArray("Transfer-Encoding: chunked\r\n")
                                    << "5\r\nhello\r\nzz\r\n" + QByteArray(1000, 'x') << 400;
    // The first length leaves the rest to run as a second request that
    // empties the object, unless the conflict is refused.
    QTest::newRow("conflicting lengths") << QByteArray("Content-Length: 0\r\nContent-Length: 200\r\n")
                                         << QByteArray("{second}") << 400;
    // The request announces 100 bytes but sends 3. The service is expected to give up after the
    // idle time with 408, so the test waits longer for this row.
    QTest::newRow("body stalls") << QByteArray("Content-Length: 100\r\n") << QByteArray("abc") << 408;
}

// Every row starts by storing 100 bytes of 'o', so a row's outcome does not depend on rows run
// before it.
void TestLocalServiceLimits::malformedFramingChangesNoObject()
{
    QFETCH(QByteArray, framing);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const QString key = QStringLiteral("framing.txt");
    const QByteArray original(100, 'o');
    QCOMPARE(m_service.send("PUT", m_service.objectUrl(key), original,
                            LocalServiceProcess::signedPutHeaders(key, "text/plain")).status, 200);

    // Builds the request line, Host and signed headers without any framing or blank line. The same
    // head serves both the outer request and the embedded second request in "conflicting lengths".
    auto signedHead = [&] {
        QByteArray head = "PUT /" + key.toUtf8() + " HTTP/1.1\r\nHost: " + m_service.objectUrl(key).host().toUtf8() + "\r\n";
        for (const auto &[name, value] : LocalServiceProcess::signedPutHeaders(key, "text/plain"))
            head += name + ": " + value + "\r\n";
        return head;
    };
    // Only the conflicting-lengths row contains the placeholder. There the body becomes a complete
    // signed PUT with an empty body, which would empty the object if the first Content-Length of 0
    // were honoured.
    body.replace("{second}", signedHead() + "Content-Length: 0\r\n\r\n");
    bool closed = false;
    // 408 rows need the idle time plus a 5000 ms margin, 8000 ms in all; the other rows get 5000
    // ms.
    const int waitMs = status == 408 ? kIdleTimeoutMs + 5000 : 5000;
    const QByteArray answer =
        LocalServiceProcess::rawExchange(m_service.port("oss"), signedHead() + framing + "\r\n" + body, waitMs, &closed);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.constData());
    // Exactly one status line proves no bytes after the first request were answered as a request
    // of their own.
    QCOMPARE(answer.count("HTTP/1.1 "), 1);  // nothing after the request ran as another one
    // Well-formed rows may keep the connection open, so closing is required only when framing
    // failed.
    if (status != 200)
        QVERIFY2(closed, "a connection whose framing failed is closed");

    const QByteArray stored = m_service.send("GET", m_service.objectUrl(key)).body;
    QCOMPARE(stored, status == 200 ? QByteArray("new") : original);
    // And the service still answers at once.
    QElapsedTimer timer;
    timer.start();
    // After each row, a plain API request must still be answered within 1000 ms, showing the
    // refused connection did not hold up the service.
    QCOMPARE(m_service.get(m_service.base("api") + QStringLiteral("/api/getRecords?userid=u")).status, 200);
    QVERIFY(timer.elapsed() < 1000);
}

// The closed column says whether the service is expected both to end the connection and to send
// "Connection: close" in its answer.
void TestLocalServiceLimits::connectionsAreAnsweredAndClosedAsAsked_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<bool>("closed");

    QTest::newRow("head never finished") << QByteArray("GET /api/getRecords HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                                         << QByteArray("HTTP/1.1 408 ") << true;
    // Without a Connection header, an HTTP/1.1 request keeps the connection open after the answer.
    QTest::newRow("kept alive") << QByteArray("GET /api/getRecords?userid=u HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                << QByteArray("HTTP/1.1 200 ") << false;
    QTest::newRow("Connection: close") << QByteArray("GET /api/getRecords?userid=u HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                     "Connection: close\r\n\r\n")
                                       << QByteArray("HTTP/1.1 200 ") << true;
    // Answers always say HTTP/1.1, whatever 1.x the client spoke.
    QTest::newRow("HTTP/1.0") << QByteArray("GET /api/getRecords?userid=u HTTP/1.0\r\n\r\n")
                              << QByteArray("HTTP/1.1 200 ") << true;
    // A 1.9 request is answered like 1.1, including staying open.
    QTest::newRow("HTTP/1.9") << QByteArray(
        "GET /api/getRecords?userid=u HTTP/1.9\r\nHost: 127.0.0.1\r\n\r\n")
                              << QByteArray("HTTP/1.1 200 ") << false;
    // An empty line before a request does not stretch the head's deadline.
    QTest::newRow("empty line, then nothing") << QByteArray("\r\n") << QByteArray("HTTP/1.1 408 ") << true;
    // The extra empty line follows a complete request. The first answer is still 200, but the
    // connection is expected to end and some part of what was read to carry "Connection: close".
    QTest::newRow("empty line after a request") << QByteArray("GET /api/getRecords?userid=u HTTP/1.1\r\n"
                                                              "Host: 127.0.0.1\r\n\r\n\r\n")
                                                << QByteArray("HTTP/1.1 200 ") << true;
    // Major version 9 is refused with 505, and 505 unlike 1.9, which is answered.
    QTest::newRow("HTTP/9.9") << QByteArray("GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray("HTTP/1.1 505 ")
                              << true;
    QTest::newRow("unknown method") << QByteArray("BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                    << QByteArray("HTTP/1.1 501 ") << true;
    // An undecodable path is refused with 400, yet the connection stays usable.
    QTest::newRow("path not UTF-8") << QByteArray("GET /api/%FF%FE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400 ") << false;
    // A 100 KiB request line is refused before any header is read.
    QTest::newRow("huge query") << "GET /api/getRecords?userid=" + QByteArray(100 * 1024, 'u') + " HTTP/1.1\r\n"
                                << QByteArray("HTTP/1.1 414 ") << true;
    QTest::newRow("huge header") << "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(100 * 1024, 'x') + "\r\n\r\n"
                                 << QByteArray("HTTP/1.1 431 ") << true;
    // Refused from the announcement alone: none of the 100 MiB is sent.
    QTest::newRow("announced body over the limit") << QByteArray("POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                                 "Content-Length: 104857600\r\n\r\n")
                                                   << QByteArray("HTTP/1.1 413 ") << true;
}

void TestLocalServiceLimits::connectionsAreAnsweredAndClosedAsAsked()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(bool, closed);
    bool wasClosed = false;
    // A kept-alive connection stays open: the answer is complete when its
    // Content-Length has arrived, so a short wait is enough there.
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer =
        LocalServiceProcess::rawExchange(m_service.port("api"), request, closed ? 5000 : kIdleTimeoutMs / 2, &wasClosed);
    QVERIFY2(answer.startsWith(statusLine), answer.left(200).constData());
    QCOMPARE(wasClosed, closed);
    // A 408 arriving before the idle time proves the 1000 ms head deadline produced it.
    if (answer.contains(" 408 ")) // within the head's time, not the idle time
        QVERIFY2(timer.elapsed() < kIdleTimeoutMs, qPrintable(QString::number(timer.elapsed())));
    // The header must be present exactly when the connection was expected to close.
    QCOMPARE(answer.contains("\r\nConnection: close\r\n"), closed);
}

// Both sockets use one timer started after the request is written, so the two deadlines are
// compared from the same moment.
void TestLocalServiceLimits::silentConnectionsTimeOut()
{
    // One connection that never sends, one that sent a request and then
    // nothing more: both are closed, the first after the head's time, the
    // second after the idle time.
    QTcpSocket silent;
    QTcpSocket idle;
    silent.connectToHost(QHostAddress::LocalHost, quint16(m_service.port("api")));
    idle.connectToHost(QHostAddress::LocalHost, quint16(m_service.port("api")));
    QVERIFY(silent.waitForConnected(5000) && idle.waitForConnected(5000));
    // Once this request is answered, the connection has nothing more to send and waits out the
    // idle time.
    idle.write("GET /api/getRecords?userid=u HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QElapsedTimer timer;
    timer.start();
    // The QTRY macros run the event loop while polling, which lets the socket notice the service
    // closing it.
    QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState, kHeadTimeoutMs + 5000);
    // 100 ms of slack allows for the timer starting after the sockets connected.
    QVERIFY(timer.elapsed() >= kHeadTimeoutMs - 100);
    QTRY_VERIFY_WITH_TIMEOUT(idle.state() == QAbstractSocket::UnconnectedState, kIdleTimeoutMs + 5000);
    QVERIFY(timer.elapsed() >= kIdleTimeoutMs - 100);
    // Data that arrived before the disconnect stays readable, so the 200 answer can still be
    // checked.
    QVERIFY(idle.readAll().startsWith("HTTP/1.1 200 "));
}

// At one byte a second, the 1000 announced bytes would take 1000 s. Each byte arrives within 1000
// ms, under the 3000 ms idle time, so only the rate check can end this request.
void TestLocalServiceLimits::tricklingBodyIsRefused()
{
    // A byte every second never lets the idle time pass, but is far below
    // the minimum rate: refused with 408 after one rate window.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_service.port("api")));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n");
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    // The loop stops when the service closes the connection or after 20 s at most. The assertion
    // below requires the refusal within 15 s.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 20000) {
        socket.write("x");
        socket.waitForReadyRead(1000);
        answer += socket.readAll();
    }
    // Picks up anything that arrived between the last wait and the disconnect.
    answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 408 "), answer.constData());
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
}

// The first column is the body's starting offset in the object, and length is both the expected
// Content-Length and the body size.
void TestLocalServiceLimits::objectsAnswerHeadAndRanges_data()
{
    // An object of 1,000 bytes; the share page's player asks for parts of it.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("first"); // of the body, -1: none
    QTest::addColumn<int>("length");

    QTest::newRow("whole") << QByteArray("GET") << QByteArray() << 200 << QByteArray() << 0 << 1000;
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray() << 200 << QByteArray() << -1 << 1000;
    QTest::newRow("first bytes") << QByteArray("GET") << QByteArray("bytes=0-99") << 206
                                 << QByteArray("bytes 0-99/1000") << 0 << 100;
    QTest::newRow("from a byte on") << QByteArray("GET") << QByteArray("bytes=900-") << 206
                                    << QByteArray("bytes 900-999/1000") << 900 << 100;
    // A suffix range of 10 from 1000 bytes starts at 1000 - 10 = 990 and ends at 999.
    QTest::newRow("last bytes") << QByteArray("GET") << QByteArray("bytes=-10") << 206
                                << QByteArray("bytes 990-999/1000") << 990 << 10;
    // The end is clipped to the last byte, 999, leaving 10 bytes.
    QTest::newRow("past the end") << QByteArray("GET") << QByteArray("bytes=990-5000") << 206
                                  << QByteArray("bytes 990-999/1000") << 990 << 10;
    QTest::newRow("HEAD of a part") << QByteArray("HEAD") << QByteArray("bytes=0-9") << 206
                                    << QByteArray("bytes 0-9/1000") << -1 << 10;
    // The start at 1000 equals the size, so no byte is satisfiable: 416 with an empty body and the
    // size in Content-Range.
    QTest::newRow("beyond the object")
        << QByteArray("GET") << QByteArray("bytes=1000-") << 416 << QByteArray("bytes */1000") << -1 << 0;
    // Multiple ranges and unknown units are ignored, and the whole object is sent with 200.
    QTest::newRow("several ranges: whole")
        << QByteArray("GET") << QByteArray("bytes=0-1,5-6") << 200 << QByteArray() << 0 << 1000;
    QTest::newRow("not bytes: whole")
        << QByteArray("GET") << QByteArray("items=0-1") << 200 << QByteArray() << 0 << 1000;
}

void TestLocalServiceLimits::objectsAnswerHeadAndRanges()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, first);
    QFETCH(int, length);
    const QString key = QStringLiteral("ranges/voice.wav");
    QByteArray data;
    // A repeating alphabet makes most wrong offsets produce different bytes, so comparing slices
    // catches shifted parts.
    for (int i = 0; i < 1000; ++i)
        data.append(char('a' + i % 26));
    QCOMPARE(m_service
                 .send("PUT", m_service.objectUrl(key), data,
                     LocalServiceProcess::signedPutHeaders(key, "audio/wav"))
                 .status,
        200);

    const QUrl url = m_service.objectUrl(key);
    // The request is built by hand so Range reaches the service exactly as written. "Connection:
    // close" lets the exchange finish when the service closes the connection.
    QByteArray request = method + ' ' + url.path(QUrl::FullyEncoded).toUtf8()
        + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + "\r\nConnection: close\r\n";
    if (!range.isEmpty())
        request += "Range: " + range + "\r\n";
    const QByteArray answer = LocalServiceProcess::rawExchange(url.port(), request + "\r\n");
    const qsizetype end = answer.indexOf("\r\n\r\n");
    QVERIFY2(end > 0, answer.constData());
    // The head keeps its final CRLF so every header, including the last, can be matched as CRLF,
    // name, value, CRLF.
    const QByteArray head = answer.left(end + 2);
    const QByteArray body = answer.mid(end + 4);
    QVERIFY2(head.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), head.constData());
    // HEAD rows must announce the same length a GET would send, although no body follows.
    QVERIFY2(head.contains("\r\nContent-Length: " + QByteArray::number(length) + "\r\n"), head.constData());
    if (status != 416)
        QVERIFY2(head.contains("\r\nAccept-Ranges: bytes\r\n"), head.constData());
    // Content-Range must appear exactly when the row gives one.
    QCOMPARE(head.contains("\r\nContent-Range: " + contentRange + "\r\n"), !contentRange.isEmpty());
    QCOMPARE(body, first < 0 ? QByteArray() : data.mid(first, length));

    // Elsewhere HEAD answers as GET does, without the body.
    const HttpResult get = m_service.get(m_service.base("api") + QStringLiteral("/api/getRecords?userid=u"));
    // Compares HEAD with GET on an API route, outside object storage.
    const HttpResult headOnly
        = m_service.send("HEAD", QUrl(m_service.base("api") + QStringLiteral("/api/getRecords?userid=u")));
    QCOMPARE(headOnly.status, get.status);
    QVERIFY(headOnly.body.isEmpty());
}

void TestLocalServiceLimits::adminRoutesRefuseWebPages_data()
{
    // An empty column means that header is left out, so send falls back to its defaults.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("host");  // empty: the address's own
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // A release record whose version the final check in the test looks for; any row that let it
    // through would make /admin/update report 9.9.9.
    const QByteArray update = R"({"version":"9.9.9","url":"http://evil.example/x","is_mandatory":true})";
    // Same path as the "rebound name" row: with the address's own Host it gets 404, with a foreign
    // Host 403, so the refusal comes before the route answers.
    QTest::newRow("plain GET") << QByteArray("GET") << "/admin/code?target=x" << QByteArray() << QByteArray()
                               << QByteArray() << QByteArray() << 404;
    // Only the name counts: localhost is accepted even with port 1.
    QTest::newRow("Host localhost") << QByteArray("GET") << "/admin/objects" << QByteArray("localhost:1")
                                    << QByteArray() << QByteArray() << QByteArray() << 200;
    QTest::newRow("Host [::1]") << QByteArray("GET") << "/admin/objects" << QByteArray("[::1]:27800") << QByteArray()
                                << QByteArray() << QByteArray() << 200;
    QTest::newRow("rebound name") << QByteArray("GET") << "/admin/code?target=x" << QByteArray("evil.example:27800")
                                  << QByteArray() << QByteArray() << QByteArray() << 403;
    // A name that only begins with "localhost" is refused.
    QTest::newRow("rebound name posing as localhost") << QByteArray("GET") << "/admin/objects"
                                                      << QByteArray("localhost.evil.example") << QByteArray()
                                                      << QByteArray() << QByteArray() << 403;
    // An IPv6 loopback Host is accepted only in brackets.
    QTest::newRow("IPv6 without brackets") << QByteArray("GET") << "/admin/objects" << QByteArray("::1") << QByteArray()
                                           << QByteArray() << QByteArray() << 403;
    // An Origin header is refused on admin routes even when the Host is acceptable.
    QTest::newRow("page's Origin") << QByteArray("GET") << "/admin/objects" << QByteArray()
                                   << QByteArray("http://evil.example") << QByteArray() << QByteArray() << 403;
    // The literal Origin "null", which browsers send for opaque origins, is refused as well.
    QTest::newRow("null Origin") << QByteArray("GET") << "/admin/objects" << QByteArray() << QByteArray("null")
                                 << QByteArray() << QByteArray() << 403;
    // text/plain and urlencoded are content types a browser form can post without a preflight, so
    // they are refused.
    QTest::newRow("form POST") << QByteArray("POST") << "/admin/update" << QByteArray() << QByteArray()
                               << QByteArray("text/plain") << update << 403;
    QTest::newRow("urlencoded POST") << QByteArray("POST") << "/admin/update" << QByteArray() << QByteArray()
                                     << QByteArray("application/x-www-form-urlencoded") << update << 403;
    QTest::newRow("JSON POST from a page") << QByteArray("POST") << "/admin/update" << QByteArray()
                                           << QByteArray("http://evil.example") << QByteArray("application/json")
                                           << update << 403;
    // An empty text/plain body to this route is expected to fail as a bad request, not with 403.
    QTest::newRow("empty POST") << QByteArray("POST") << "/admin/review" << QByteArray() << QByteArray()
                                << QByteArray("text/plain") << QByteArray() << 400;
    // The public routes are the app's: any Host and Origin reach them.
    QTest::newRow("public route with a page's Origin")
        << QByteArray("GET") << "/api/getRecords?userid=u" << QByteArray("evil.example") << QByteArray("http://evil.example")
        << QByteArray() << QByteArray() << 200;
}

void TestLocalServiceLimits::adminRoutesRefuseWebPages()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // Only the headers a row sets are added, and each is sent at most once.
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!host.isEmpty())
        headers.append({"Host", host});
    if (!origin.isEmpty())
        headers.append({"Origin", origin});
    if (!contentType.isEmpty())
        headers.append({"Content-Type", contentType});
    // A status mismatch reports the reply body as the failure message.
    const HttpResult reply = m_service.send(method, QUrl(m_service.base("api") + path), body, headers);
    QVERIFY2(reply.status == status, reply.body.constData());

    // Nothing a refused request sent took effect.
    const QJsonObject release = m_service.get(m_service.base("api") + QStringLiteral("/admin/update")).json();
    QVERIFY(release.value(QStringLiteral("version")).toString() != QLatin1String("9.9.9"));
}

// A core application without a GUI is enough for the sockets and the event loop these tests use.
QTEST_GUILESS_MAIN(TestLocalServiceLimits)
#include "tst_local_service_limits.moc"
