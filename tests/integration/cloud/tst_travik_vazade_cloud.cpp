// The developer command against the local service on free ports, which it
// takes from the service's ports file (TRAVIK_VAZADE_SERVICE_PORTS or
// --service-ports).
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class tst_travik_vazade_cloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_data.isValid());
        // Its log shows in the test's output: a port already taken is named there.
        m_service.setProcessChannelMode(QProcess::ForwardedChannels);
        m_service.start(QStringLiteral(VEL_LOCAL_SERVICE_PATH),
            {QStringLiteral("--data"), m_data.path(), QStringLiteral("--ports-from-free")});
        QVERIFY(m_service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(portsFile()) || m_service.state() != QProcess::Running, 15000);
        QFile ports(portsFile());
        QVERIFY(ports.open(QIODevice::ReadOnly));
        m_ossPort = QJsonDocument::fromJson(ports.readAll()).object().value(QStringLiteral("oss")).toInt();
        QVERIFY(m_ossPort > 0);

        QFile wav(m_data.filePath(QStringLiteral("语音 备忘.wav")));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(QByteArray("RIFF") + QByteArray(4000, '\x11'));
    }

    void cleanupTestCase()
    {
        m_service.terminate();
        if (!m_service.waitForFinished(5000))
            m_service.kill();
    }

    void commands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastLine"); // a prefix of the printed result; %1 is the object port
        QTest::addColumn<QString>("portsOption"); // the ports file as an option, not in the environment
        QTest::newRow("translate") << QStringList {"translate", "你好", "en"} << 0 << ""
                                   << "";
        QTest::newRow("semantic") << QStringList {"semantic", "打开计算器"} << 0 << "calculator"
                                  << "";
        QTest::newRow("upload") << QStringList {"upload", "语音 备忘.wav"} << 0
                                << "http://travikoffice.oss-cn-shenzhen.localhost:%1/%E8%AF%AD%E9%9F%B3%20"
                                << "";
        QTest::newRow("upload, ports as an option")
            << QStringList {"upload", "语音 备忘.wav"} << 0
            << "http://travikoffice.oss-cn-shenzhen.localhost:%1/%E8%AF%AD%E9%9F%B3%20"
            << "ports.json";
        QTest::newRow("version") << QStringList {"version"} << 0 << "{"
                                 << "";
        QTest::newRow("missing file") << QStringList {"upload", "nothing.wav"} << 1 << ""
                                      << "";
        QTest::newRow("usage") << QStringList {"translate"} << 2 << ""
                               << "";
        QTest::newRow("no ports file") << QStringList {"version"} << 2 << ""
                                       << "nothing.json";
    }

    void commands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, lastLine);
        QFETCH(QString, portsOption);
        if (lastLine.contains(QLatin1String("%1")))
            lastLine = lastLine.arg(m_ossPort);
        QProcess command;
        command.setWorkingDirectory(m_data.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (portsOption.isEmpty())
            environment.insert(QStringLiteral("TRAVIK_VAZADE_SERVICE_PORTS"), portsFile());
        else
            arguments
                = QStringList {QStringLiteral("--service-ports"), m_data.filePath(portsOption)} + arguments;
        command.setProcessEnvironment(environment);
        command.start(QStringLiteral(VEL_CLOUD_COMMAND_PATH), arguments);
        QVERIFY(command.waitForFinished(20000));
        const QString out = QString::fromUtf8(command.readAllStandardOutput());
        const QString err = QString::fromUtf8(command.readAllStandardError());
        QVERIFY2(command.exitCode() == exitCode, qPrintable(out + err));
        if (exitCode != 0)
            return;
        // Log lines come first; the result is printed last.
        const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
        const QString result = lines.last().trimmed();
        QVERIFY2(!result.isEmpty() && !result.startsWith(QLatin1String("Error")), qPrintable(out));
        if (lastLine == QLatin1String("{"))
            QVERIFY2(out.contains(QLatin1String("\"version\"")), qPrintable(out));
        else
            QVERIFY2(result.startsWith(lastLine) || out.contains(lastLine), qPrintable(out));
    }

private:
    QString portsFile() const { return m_data.filePath(QStringLiteral("ports.json")); }

    QTemporaryDir m_data;
    QProcess m_service;
    int m_ossPort = 0;
};

QTEST_GUILESS_MAIN(tst_travik_vazade_cloud)
#include "tst_travik_vazade_cloud.moc"
