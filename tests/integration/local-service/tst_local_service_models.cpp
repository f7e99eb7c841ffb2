// The model mirror of the local service (--model-mirror DIR): files by plain
// name only, ranges, ETag and If-Range for resumed downloads, HEAD, and the
// failure switches that cut or refuse the next download. Without the option
// there is no such route.

#include "../../common/LocalServiceProcess.h"

#include <QDir>
#include <QTemporaryDir>

class tst_local_service_models : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    LocalServiceProcess m_service;
    QByteArray m_model;

    QString modelUrl(const QString &name) const { return m_service.base("api") + "/models/" + name; }

    static QByteArray header(const HttpResult &result, const QByteArray &name)
    {
        for (const auto &pair : result.headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        for (int i = 0; i < 300000; ++i)
            m_model.append(char(i * 7 % 251));
        QDir().mkpath(m_dir.filePath("mirror"));
        QFile file(m_dir.filePath("mirror/ggml-tiny.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_model) == m_model.size());
        file.close();
        QFile outside(m_dir.filePath("secret.txt"));
        QVERIFY(outside.open(QIODevice::WriteOnly) && outside.write("not for the mirror") > 0);
        outside.close();
        QVERIFY2(m_service.start(m_dir.filePath("service"), {"--model-mirror", m_dir.filePath("mirror")}),
            qPrintable(m_service.failure()));
    }

    void servesWholeFilesAndRanges()
    {
        const HttpResult whole = m_service.get(modelUrl("ggml-tiny.bin"));
        QCOMPARE(whole.status, 200);
        QVERIFY(whole.body == m_model);
        const QByteArray etag = header(whole, "ETag");
        QVERIFY(!etag.isEmpty());
        QVERIFY(!header(whole, "Last-Modified").isEmpty());

        const HttpResult head = m_service.send("HEAD", QUrl(modelUrl("ggml-tiny.bin")));
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        QCOMPARE(header(head, "Content-Length"), QByteArray::number(m_model.size()));

        const HttpResult rest = m_service.send(
            "GET", QUrl(modelUrl("ggml-tiny.bin")), {}, {{"Range", "bytes=100000-"}, {"If-Range", etag}});
        QCOMPARE(rest.status, 206);
        QCOMPARE(header(rest, "Content-Range"), QByteArray("bytes 100000-299999/300000"));
        QVERIFY(rest.body == m_model.mid(100000));

        // Another version than the one resumed: the whole file again.
        const HttpResult changed = m_service.send("GET", QUrl(modelUrl("ggml-tiny.bin")), {},
            {{"Range", "bytes=100000-"}, {"If-Range", "\"another\""}});
        QCOMPARE(changed.status, 200);
        QVERIFY(changed.body == m_model);

        const HttpResult past
            = m_service.send("GET", QUrl(modelUrl("ggml-tiny.bin")), {}, {{"Range", "bytes=300000-"}});
        QCOMPARE(past.status, 416);
        QCOMPARE(header(past, "Content-Range"), QByteArray("bytes */300000"));
    }

    // Only a plain name of the folder is served, however the path is spelt.
    void refusesAnythingButAPlainName_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("parent") << QByteArray("/models/../secret.txt");
        QTest::newRow("encoded parent") << QByteArray("/models/%2e%2e%2fsecret.txt");
        QTest::newRow("encoded slash") << QByteArray("/models/x%2f..%2f..%2fsecret.txt");
        QTest::newRow("dot dot") << QByteArray("/models/..");
        QTest::newRow("space") << QByteArray("/models/ggml%20tiny.bin");
        QTest::newRow("missing") << QByteArray("/models/ggml-large.bin");
        QTest::newRow("empty") << QByteArray("/models/");
    }

    void refusesAnythingButAPlainName()
    {
        QFETCH(QByteArray, path);
        const QByteArray answer = LocalServiceProcess::rawExchange(m_service.port("api"),
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 4"), answer.left(80).constData());
        QVERIFY(!answer.contains("not for the mirror"));
    }

    void theNextDownloadCanBeCutOrRefused()
    {
        const auto set = [this](const QByteArray &json) {
            return m_service.send("POST", QUrl(m_service.base("api") + "/admin/failures"), json).status;
        };
        QCOMPARE(set(R"({"modelDropAfterBytes": 4096})"), 200);
        const HttpResult cut = m_service.get(modelUrl("ggml-tiny.bin"));
        QVERIFY(!cut.error.isEmpty());
        QVERIFY(cut.body.size() <= 4096);
        QVERIFY(m_model.startsWith(cut.body));
        QCOMPARE(m_service.get(modelUrl("ggml-tiny.bin")).body.size(), m_model.size()); // once only

        QCOMPARE(set(R"({"modelRefusalStatus": 403})"), 200);
        QCOMPARE(m_service.get(modelUrl("ggml-tiny.bin")).status, 403);
        QCOMPARE(m_service.get(modelUrl("ggml-tiny.bin")).status, 200);
    }

    void noRouteWithoutTheOption()
    {
        LocalServiceProcess plain;
        QVERIFY2(plain.start(m_dir.filePath("plain")), qPrintable(plain.failure()));
        QCOMPARE(plain.get(plain.base("api") + "/models/ggml-tiny.bin").status, 404);
    }
};

QTEST_GUILESS_MAIN(tst_local_service_models)
#include "tst_local_service_models.moc"
