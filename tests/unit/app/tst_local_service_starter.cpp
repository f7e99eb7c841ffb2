// What the app does at start-up about the local service: it starts the
// installed service itself only where nothing answers on the speech port and
// no systemd user instance would; a systemd instance is asked to start the
// socket instead; services elsewhere (a ports file, a test) are left alone.
// The service and systemctl are stand-in scripts that note how they were run.

#include "app/VelLocalServiceStarter.h"
#include "util/VelServiceConfig.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Action = VelLocalServiceStarter::Action;
Q_DECLARE_METATYPE(VelLocalServiceStarter::Action)

namespace {

// A program that writes its arguments to `note` and ends.
void writeStandIn(const QString &path, const QString &note)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(note).toUtf8());
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
}

QByteArray noted(const QString &note)
{
    QFile file(note);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

} // namespace

class TestLocalServiceStarter : public QObject
{
    Q_OBJECT

private slots:
    void actsOnlyWhereTheServiceWouldNotRun_data();
    void actsOnlyWhereTheServiceWouldNotRun();
    void servicesElsewhereAreLeftAlone();
};

void TestLocalServiceStarter::actsOnlyWhereTheServiceWouldNotRun_data()
{
    QTest::addColumn<QString>("installed"); // "beside", "path" or "none"
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("elsewhere");
    QTest::addColumn<Action>("action");

    QTest::newRow("no systemd, beside the app")
        << "beside" << false << false << false << Action::StartedService;
    QTest::newRow("no systemd, on PATH") << "path" << false << false << false << Action::StartedService;
    QTest::newRow("no systemd, not installed") << "none" << false << false << false << Action::Nothing;
    QTest::newRow("no systemd, speech port answers") << "beside" << false << true << false << Action::Nothing;
    QTest::newRow("systemd: its socket is started")
        << "beside" << true << false << false << Action::AskedSystemd;
    QTest::newRow("systemd, speech port answers") << "beside" << true << true << false << Action::Nothing;
    QTest::newRow("ports overridden") << "beside" << false << false << true << Action::Nothing;
}

void TestLocalServiceStarter::actsOnlyWhereTheServiceWouldNotRun()
{
    QFETCH(QString, installed);
    QFETCH(bool, systemd);
    QFETCH(bool, listening);
    QFETCH(bool, elsewhere);
    QFETCH(Action, action);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *folder : {"app", "path", "run"})
        QVERIFY(QDir(dir.path()).mkpath(QLatin1String(folder)));
    const QString serviceNote = dir.filePath(QStringLiteral("service-ran"));
    const QString systemctlNote = dir.filePath(QStringLiteral("systemctl-ran"));
    if (installed != QLatin1String("none"))
        writeStandIn(dir.filePath(installed == QLatin1String("beside") ? QStringLiteral("app")
                                                                       : QStringLiteral("path"))
                + QStringLiteral("/travik-vazade-local-service"),
            serviceNote);
    writeStandIn(dir.filePath(QStringLiteral("path/systemctl")), systemctlNote);
    if (systemd) {
        // A systemd user instance is known by its private socket; a file stands in.
        QVERIFY(QDir(dir.filePath(QStringLiteral("run"))).mkpath(QStringLiteral("systemd")));
        QFile socket(dir.filePath(QStringLiteral("run/systemd/private")));
        QVERIFY(socket.open(QIODevice::WriteOnly));
    }
    QTcpServer speech;
    QVERIFY(speech.listen(QHostAddress::LocalHost, 0));
    const quint16 speechPort = speech.serverPort();
    if (!listening)
        speech.close();

    VelLocalServiceStarter::Situation situation;
    situation.servicesElsewhere = elsewhere;
    situation.speechHost = QStringLiteral("127.0.0.1");
    situation.speechPort = speechPort;
    situation.runtimeDir = dir.filePath(QStringLiteral("run"));
    situation.appDir = dir.filePath(QStringLiteral("app"));
    situation.path = {dir.filePath(QStringLiteral("path"))};

    QCOMPARE(VelLocalServiceStarter::run(situation), action);
    if (action == Action::StartedService)
        QTRY_COMPARE(noted(serviceNote), QByteArray("--exit-when-idle 600"));
    if (action == Action::AskedSystemd)
        QTRY_COMPARE(
            noted(systemctlNote), QByteArray("--user --no-block start travik-vazade-local-service.socket"));
    // Whatever was started has had its time to note it.
    QTest::qWait(300);
    if (action != Action::StartedService)
        QVERIFY(!QFile::exists(serviceNote));
    if (action != Action::AskedSystemd)
        QVERIFY(!QFile::exists(systemctlNote));
}

void TestLocalServiceStarter::servicesElsewhereAreLeftAlone()
{
    // The build's own addresses, outside tests: the local service is the app's.
    qunsetenv(VelServiceConfig::kPortsVariable);
    QVERIFY(!VelLocalServiceStarter::current().servicesElsewhere);

    // Ports of a ports file (how end-to-end tests point the app at their own
    // service, or at none), or a test's override.
    QString error;
    VelServiceConfig::Values moved = VelServiceConfig::buildDefaults();
    QVERIFY2(VelServiceConfig::withPorts(
                 R"({"api": 1, "semantic": 1, "update": 1, "translate": 1, "oss": 1, "speech": 1})", &moved,
                 &error),
        qPrintable(error));
    VelServiceConfig::setOverridesForTesting(moved);
    QVERIFY(VelLocalServiceStarter::current().servicesElsewhere);
    VelServiceConfig::clearOverridesForTesting();

    // Tests of the app's classes run in test mode: never a service of their own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(VelLocalServiceStarter::current().servicesElsewhere);
    QStandardPaths::setTestModeEnabled(false);
}

QTEST_GUILESS_MAIN(TestLocalServiceStarter)
#include "tst_local_service_starter.moc"
