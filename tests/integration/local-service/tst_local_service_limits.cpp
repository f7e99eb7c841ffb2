// What keeps the local service safe to leave running on a developer's machine:
// memory that stays bounded however much arrives, and admin routes that a web
// page in a browser on the same machine cannot drive.

#include "../../common/LocalServiceProcess.h"

#include <QStandardPaths>
#include <QTemporaryDir>

class TestLocalServiceLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uploadsLeaveMemoryBounded();
    void adminRoutesRefuseWebPages_data();
    void adminRoutesRefuseWebPages();

private:
    QTemporaryDir m_dir;
    LocalServiceProcess m_service;
};

void TestLocalServiceLimits::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_service.start(m_dir.path()), m_service.output().constData());
}

void TestLocalServiceLimits::uploadsLeaveMemoryBounded()
{
    // Every object has a path of its own, and the request log keeps the last
    // request of each path: whole bodies there grew the service by ~4 MB an
    // upload. Paths the API does not know are logged the same way, without
    // the object store's disk writes.
    const QByteArray data(1024 * 1024, 'a');
    auto upload = [&](int i) {
        return m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/api/upload/%1.wav").arg(i)), data,
                              {{"Content-Type", "audio/wav"}});
    };
    for (int i = 0; i < 10; ++i)  // the steady state of buffers and caches
        QCOMPARE(upload(i).status, 404);
    const qint64 before = m_service.residentBytes();
    QVERIFY(before > 0);
    for (int i = 10; i < 200; ++i)
        QCOMPARE(upload(i).status, 404);
    const qint64 grown = m_service.residentBytes() - before;
    qInfo("resident memory: %lld MB before, grown by %lld MB after 190 more uploads of 1 MiB", before >> 20, grown >> 20);
    QVERIFY2(grown < 32 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 MB").arg(grown >> 20)));

    const QJsonObject last = m_service.get(m_service.base("api") + QStringLiteral("/admin/last-request?path=/api/upload/199.wav")).json();
    QCOMPARE(last.value(QStringLiteral("bodySize")).toInteger(), data.size());
    QVERIFY(last.value(QStringLiteral("bodyCut")).toBool());
    QCOMPARE(last.value(QStringLiteral("body")).toString().size(), 64 * 1024);

    // A signed object upload is stored whole; only its log entry is cut.
    const QString key = QStringLiteral("memory/whole.wav");
    QCOMPARE(m_service.send("PUT", m_service.objectUrl(key), data, LocalServiceProcess::signedPutHeaders(key, "audio/wav")).status, 200);
    QCOMPARE(m_service.send("GET", m_service.objectUrl(key)).body, data);
}

void TestLocalServiceLimits::adminRoutesRefuseWebPages_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("host");  // empty: the address's own
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QByteArray update = R"({"version":"9.9.9","url":"http://evil.example/x","is_mandatory":true})";
    QTest::newRow("plain GET") << QByteArray("GET") << "/admin/code?target=x" << QByteArray() << QByteArray()
                               << QByteArray() << QByteArray() << 404;
    QTest::newRow("Host localhost") << QByteArray("GET") << "/admin/objects" << QByteArray("localhost:1")
                                    << QByteArray() << QByteArray() << QByteArray() << 200;
    QTest::newRow("Host [::1]") << QByteArray("GET") << "/admin/objects" << QByteArray("[::1]:47800") << QByteArray()
                                << QByteArray() << QByteArray() << 200;
    QTest::newRow("rebound name") << QByteArray("GET") << "/admin/code?target=x" << QByteArray("evil.example:47800")
                                  << QByteArray() << QByteArray() << QByteArray() << 403;
    QTest::newRow("rebound name posing as localhost") << QByteArray("GET") << "/admin/objects"
                                                      << QByteArray("localhost.evil.example") << QByteArray()
                                                      << QByteArray() << QByteArray() << 403;
    QTest::newRow("IPv6 without brackets") << QByteArray("GET") << "/admin/objects" << QByteArray("::1") << QByteArray()
                                           << QByteArray() << QByteArray() << 403;
    QTest::newRow("page's Origin") << QByteArray("GET") << "/admin/objects" << QByteArray()
                                   << QByteArray("http://evil.example") << QByteArray() << QByteArray() << 403;
    QTest::newRow("null Origin") << QByteArray("GET") << "/admin/objects" << QByteArray() << QByteArray("null")
                                 << QByteArray() << QByteArray() << 403;
    QTest::newRow("form POST") << QByteArray("POST") << "/admin/update" << QByteArray() << QByteArray()
                               << QByteArray("text/plain") << update << 403;
    QTest::newRow("urlencoded POST") << QByteArray("POST") << "/admin/update" << QByteArray() << QByteArray()
                                     << QByteArray("application/x-www-form-urlencoded") << update << 403;
    QTest::newRow("JSON POST from a page") << QByteArray("POST") << "/admin/update" << QByteArray()
                                           << QByteArray("http://evil.example") << QByteArray("application/json")
                                           << update << 403;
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
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!host.isEmpty())
        headers.append({"Host", host});
    if (!origin.isEmpty())
        headers.append({"Origin", origin});
    if (!contentType.isEmpty())
        headers.append({"Content-Type", contentType});
    const HttpResult reply = m_service.send(method, QUrl(m_service.base("api") + path), body, headers);
    QVERIFY2(reply.status == status, reply.body.constData());

    // Nothing a refused request sent took effect.
    const QJsonObject release = m_service.get(m_service.base("api") + QStringLiteral("/admin/update")).json();
    QVERIFY(release.value(QStringLiteral("version")).toString() != QLatin1String("9.9.9"));
}

QTEST_GUILESS_MAIN(TestLocalServiceLimits)
#include "tst_local_service_limits.moc"
