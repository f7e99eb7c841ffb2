// The local service under socket activation, run by systemd-socket-activate
// the way a systemd socket unit runs it: the first connection starts it on
// the passed sockets, it serves speech and HTTP, exits (status 0) once quiet,
// and the next connection starts it again. Services with no passed socket
// listen by themselves; a socket on no service's port is closed.

#include "VelBuildConstants.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

namespace {

const char *const kServices[] = {"api", "semantic", "update", "translate", "oss", "speech"};

// Ports nothing listens on now: bound by the system, then let go together.
QList<quint16> freePorts(int count)
{
    QList<QTcpServer *> servers;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto *server = new QTcpServer;
        if (!server->listen(QHostAddress::LocalHost, 0))
            break;
        servers.append(server);
        ports.append(server->serverPort());
    }
    qDeleteAll(servers);
    return ports;
}

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

} // namespace

class TestLocalServiceActivation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstConnectionStartsItAndQuietEndsIt();
    void socketsItWasNotGivenAreListenedOnOrClosed();
    void cleanup();

private:
    // Starts the activator on `passed` (some of the service ports, and any
    // other), with the service told its ports; true once every socket listens.
    bool activate(const QList<quint16> &passed, const QStringList &extra = {});
    QUrl signedSpeechUrl() const;
    int getStatus(quint16 port, const QString &path);

    QString m_activator;
    QTemporaryDir m_dir;
    QHash<QString, quint16> m_ports;
    QProcess m_process;
    QNetworkAccessManager m_network;
};

void TestLocalServiceActivation::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_activator = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
    if (m_activator.isEmpty())
        QSKIP("systemd-socket-activate is not installed (Debian's systemd package has it)");
    const QList<quint16> ports = freePorts(std::size(kServices));
    QCOMPARE(ports.size(), qsizetype(std::size(kServices)));
    for (int i = 0; i < ports.size(); ++i)
        m_ports.insert(QLatin1String(kServices[i]), ports.at(i));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

void TestLocalServiceActivation::cleanup()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool TestLocalServiceActivation::activate(const QList<quint16> &passed, const QStringList &extra)
{
    QStringList arguments;
    for (const quint16 port : passed)
        arguments << QStringLiteral("-l") << QStringLiteral("127.0.0.1:%1").arg(port);
    arguments << QStringLiteral(VEL_BINARY_DIR "/tools/local-service/travik-vazade-local-service")
              << QStringLiteral("--data") << m_dir.filePath(QStringLiteral("data"));
    for (const char *service : kServices)
        arguments << QStringLiteral("--%1-port").arg(QLatin1String(service))
                  << QString::number(m_ports.value(QLatin1String(service)));
    m_process.start(m_activator, arguments + extra);
    if (!m_process.waitForStarted(5000))
        return false;
    // It says so for each socket before it waits for the first connection.
    QByteArray said;
    QElapsedTimer timer;
    timer.start();
    while (said.count("Listening on") < passed.size() && timer.elapsed() < 10000) {
        if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running)
            return false;
        said += m_process.readAll();
    }
    return said.count("Listening on") == passed.size();
}

QUrl TestLocalServiceActivation::signedSpeechUrl() const
{
    const QByteArray param = QJsonDocument(QJsonObject {{QStringLiteral("scene"), QStringLiteral("main")}})
                                 .toJson(QJsonDocument::Compact)
                                 .toBase64();
    const QByteArray time = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray checksum
        = QCryptographicHash::hash(VelBuild::kSpeechApiKey + time + param, QCryptographicHash::Sha256)
              .toHex();
    return QUrl::fromEncoded(
        QStringLiteral("ws://127.0.0.1:%1/v1/aiui?appid=%2&checksum=%3&curtime=%4&param=%5&signtype=sha256")
            .arg(m_ports.value(QStringLiteral("speech")))
            .arg(QLatin1String(VelBuild::kSpeechAppId), QLatin1String(checksum), QLatin1String(time),
                QLatin1String(param))
            .toLatin1());
}

int TestLocalServiceActivation::getStatus(quint16 port, const QString &path)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setTransferTimeout(15000);
    // A kept-alive connection is an open one: the service would not be quiet.
    request.setRawHeader("Connection", "close");
    QNetworkReply *reply = m_network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(15000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

void TestLocalServiceActivation::firstConnectionStartsItAndQuietEndsIt()
{
    QList<quint16> all;
    for (const char *service : kServices)
        all.append(m_ports.value(QLatin1String(service)));
    QVERIFY(activate(all,
        {QStringLiteral("--exit-when-idle"), QStringLiteral("2"), QStringLiteral("--speech-script"),
            QStringLiteral("1 rpl hello\nend apd hello there.\n")}));

    // The first connection of all is the speech session's: it starts the service.
    QList<QJsonObject> messages;
    QWebSocket socket;
    connect(&socket, &QWebSocket::textMessageReceived, this, [&messages](const QString &text) {
        messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QElapsedTimer firstConnection;
    firstConnection.start();
    socket.open(signedSpeechUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 15000);
    const qint64 startedMs = firstConnection.elapsed();
    QCOMPARE(messages.first().value(QStringLiteral("action")).toString(), QStringLiteral("started"));
    qInfo("socket-activated start: first connection to the speech message \"started\" in %lld ms", startedMs);

    socket.sendBinaryMessage(QByteArray(1280, '\1'));
    socket.sendBinaryMessage("--end--");
    QTRY_VERIFY(messages.size() >= 3
        && messages.last()
               .value(QStringLiteral("data"))
               .toObject()
               .value(QStringLiteral("is_finish"))
               .toBool());
    const QJsonObject first
        = messages.at(1).value(QStringLiteral("data")).toObject().value(QStringLiteral("text")).toObject();
    QCOMPARE(first.value(QStringLiteral("pgs")).toString(), QStringLiteral("rpl"));

    // The HTTP services are on their passed sockets too.
    QCOMPARE(getStatus(m_ports.value(QStringLiteral("api")), QStringLiteral("/admin/")), 200);
    QVERIFY(m_process.state() == QProcess::Running);

    socket.close();
    QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState);
    QElapsedTimer quiet;
    quiet.start();
    const bool exited = m_process.waitForFinished(15000);
    const qint64 quietMs = quiet.elapsed();
    const QByteArray output = m_process.readAll();
    QVERIFY2(exited, output.constData());
    QCOMPARE(m_process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_process.exitCode() == 0, output.constData());
    QVERIFY2(
        quietMs >= 1900, qPrintable(QStringLiteral("exited %1 ms after the last connection").arg(quietMs)));
    QVERIFY2(
        output.contains("sockets from the service manager: api, semantic, update, translate, oss, speech"),
        output.constData());
    QVERIFY2(output.contains("no connection and no speech session for 2 s: exiting"), output.constData());

    // The next connection starts it again, on the same ports (it is an HTTP one this time).
    QVERIFY(activate(all, {QStringLiteral("--exit-when-idle"), QStringLiteral("2")}));
    QCOMPARE(getStatus(m_ports.value(QStringLiteral("api")), QStringLiteral("/admin/")), 200);
    QVERIFY(m_process.waitForFinished(15000));
    QCOMPARE(m_process.exitCode(), 0);
}

void TestLocalServiceActivation::socketsItWasNotGivenAreListenedOnOrClosed()
{
    const QList<quint16> stray = freePorts(1);
    QCOMPARE(stray.size(), 1);
    // Only the speech port and a port of no service: the rest listen by themselves.
    QVERIFY(activate({m_ports.value(QStringLiteral("speech")), stray.first()}));
    QVERIFY(answers(m_ports.value(QStringLiteral("speech"))));
    QTRY_COMPARE_WITH_TIMEOUT(
        getStatus(m_ports.value(QStringLiteral("api")), QStringLiteral("/admin/")), 200, 15000);
    QVERIFY(!answers(stray.first()));
    const QByteArray output = m_process.readAll();
    QVERIFY2(output.contains(
                 QStringLiteral("passed socket 127.0.0.1:%1 (descriptor 4) is on no service's port; closed")
                     .arg(stray.first())
                     .toLatin1()),
        output.constData());
    QVERIFY2(output.contains("sockets from the service manager: speech\n"), output.constData());
}

QTEST_GUILESS_MAIN(TestLocalServiceActivation)
#include "tst_local_service_activation.moc"
