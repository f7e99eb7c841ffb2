// The service addresses taken from a ports file at run time: every address
// moves to its service's port and keeps the build's host and path; a file
// that is missing or malformed changes nothing.
#include "util/VelServiceConfig.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class tst_VelServiceConfig : public QObject
{
    Q_OBJECT

private slots:
    void portsMoveEveryAddress()
    {
        VelServiceConfig::Values values = VelServiceConfig::buildDefaults();
        const VelServiceConfig::Values defaults = values;
        QString error;
        QVERIFY(VelServiceConfig::withPorts(
            R"({"api": 41000, "semantic": 41001, "update": 41002, "translate": 41003, "oss": 41004, "speech": 41005})",
            &values, &error));
        const std::tuple<QString, QString, int> cases[] = {
            {values.serviceApiBaseUrl, defaults.serviceApiBaseUrl, 41000},
            {values.reviewFeedUrl, defaults.reviewFeedUrl, 41000},
            {values.semanticBaseUrl, defaults.semanticBaseUrl, 41001},
            {values.updateBaseUrl, defaults.updateBaseUrl, 41002},
            {values.translateBaseUrl, defaults.translateBaseUrl, 41003},
            {values.ossEndpoint, defaults.ossEndpoint, 41004},
            {values.speechWebSocketUrl, defaults.speechWebSocketUrl, 41005},
        };
        for (const auto &[moved, original, port] : cases) {
            QUrl expected(original);
            expected.setPort(port);
            QCOMPARE(QUrl(moved), expected);
        }
        QCOMPARE(values.ossBucket, defaults.ossBucket);
        QCOMPARE(values.speechApiKey, defaults.speechApiKey);
    }

    void badFilesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "cannot read the service ports file";
        QTest::newRow("not JSON") << QByteArray("api=1") << "is malformed";
        QTest::newRow("not a port") << QByteArray(R"({"api": 70000})") << "\"api\" is not a port number";
        QTest::newRow("text") << QByteArray(R"({"speech": "x"})") << "\"speech\" is not a port number";
    }

    void badFilesChangeNothing()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ports.json"));
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        const QString before = VelServiceConfig::current().serviceApiBaseUrl;
        QString error;
        QVERIFY(!VelServiceConfig::usePortsFile(path, &error));
        QVERIFY2(error.contains(message), qPrintable(error));
        QCOMPARE(VelServiceConfig::current().serviceApiBaseUrl, before);
    }

    void fileIsUsed()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("ports.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"api": 41234})");
        file.close();
        QString error;
        QVERIFY2(VelServiceConfig::usePortsFile(file.fileName(), &error), qPrintable(error));
        QCOMPARE(QUrl(VelServiceConfig::current().serviceApiBaseUrl).port(), 41234);
        // Only the named services move.
        QCOMPARE(VelServiceConfig::current().speechWebSocketUrl,
            VelServiceConfig::buildDefaults().speechWebSocketUrl);
    }
};

QTEST_GUILESS_MAIN(tst_VelServiceConfig)
#include "tst_VelServiceConfig.moc"
