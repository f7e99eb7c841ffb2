#pragma once

// Starts the real travik-vazade-local-service on free ports with its own data
// folder, and small blocking HTTP helpers for the contract tests. A program
// under test reaches it through the ports file (see pointAt()), so no test
// needs the default ports another copy of the service may hold.

#include "VelBuildConstants.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

struct HttpResult {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QString error;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class LocalServiceProcess
{
public:
    ~LocalServiceProcess() { stop(); }

    // False when the service did not come up; failure() then says why, in the
    // service's own words (it exits at once when it cannot start).
    bool start(const QString &dataDir, const QStringList &extra = {})
    {
        return launch(dataDir, QStringList {QStringLiteral("--ports-from-free")} + extra);
    }

    // Starts it again after stop() on the ports it had, so a program pointed
    // at it finds it again.
    bool restart(const QStringList &extra = {})
    {
        QStringList ports;
        for (const char *name : {"api", "semantic", "update", "translate", "oss", "speech"})
            ports << QStringLiteral("--%1-port").arg(QLatin1String(name)) << QString::number(port(name));
        return launch(m_dataDir, ports + extra);
    }

    // Starts on the ports another instance holds, to see it refused.
    bool startOnPortsOf(const QString &dataDir, const LocalServiceProcess &other)
    {
        m_dataDir = dataDir;
        m_ports = other.m_ports;
        return restart();
    }

private:
    bool launch(const QString &dataDir, const QStringList &arguments)
    {
        m_dataDir = dataDir;
        m_failure.clear();
        QFile::remove(portsFile());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        if (m_openFileLimit > 0) {
            const rlim_t limit = rlim_t(m_openFileLimit);
            m_process.setChildProcessModifier([limit] {
                const rlimit files{limit, limit};
                ::setrlimit(RLIMIT_NOFILE, &files);
            });
        }
        // VEL_LOCAL_SERVICE runs another build of the service (an older one, to compare).
        const QString program = qEnvironmentVariableIsSet("VEL_LOCAL_SERVICE")
                                    ? qEnvironmentVariable("VEL_LOCAL_SERVICE")
                                    : QStringLiteral(VEL_BINARY_DIR "/tools/local-service/travik-vazade-local-service");
        // The user's own speech model never reaches a test: the service looks
        // for the app's choice under a data home of the test's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           m_dataHome.isEmpty() ? dataDir + QStringLiteral("/xdg-data") : m_dataHome);
        m_process.setProcessEnvironment(environment);
        m_process.start(program, QStringList {QStringLiteral("--data"), dataDir} + arguments);
        if (!m_process.waitForStarted(5000)) {
            m_failure = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            QFile file(portsFile());
            if (file.open(QIODevice::ReadOnly)) {
                m_ports = QJsonDocument::fromJson(file.readAll()).object();
                if (m_ports.contains(QStringLiteral("speech")))
                    return true;
            }
            if (m_process.state() != QProcess::Running) {
                m_failure = QStringLiteral("the local service exited (code %1): %2")
                                .arg(m_process.exitCode())
                                .arg(QString::fromUtf8(output()).trimmed());
                return false;
            }
            QTest::qWait(20);
        }
        m_failure = QStringLiteral("the local service wrote no ports file in 10 s: %1")
                        .arg(QString::fromUtf8(output()).trimmed());
        return false;
    }

public:
    // Where the service finds the app's models folder (XDG_DATA_HOME), for
    // the next start; by default a folder of its own under the data folder.
    void setDataHome(const QString &dir) { m_dataHome = dir; }
    QString failure() const { return m_failure; }
    // The ports.json it wrote, which the app and the tools take through
    // TRAVIK_VAZADE_SERVICE_PORTS or --service-ports.
    QString portsFile() const { return m_dataDir + QStringLiteral("/ports.json"); }
    void pointAt(QProcessEnvironment *environment) const
    {
        environment->insert(QStringLiteral("TRAVIK_VAZADE_SERVICE_PORTS"), portsFile());
    }
    bool running() const { return m_process.state() == QProcess::Running; }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        m_output += m_process.readAll();
    }

    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

    int port(const char *service) const { return m_ports.value(QLatin1String(service)).toInt(); }
    QString base(const char *service) const { return QStringLiteral("http://127.0.0.1:%1").arg(port(service)); }

    HttpResult send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                    const QList<QPair<QByteArray, QByteArray>> &headers = {}, QHttpMultiPart *multipart = nullptr)
    {
        QNetworkRequest request(url);
        request.setTransferTimeout(15000);
        for (const auto &header : headers)
            request.setRawHeader(header.first, header.second);
        // Admin routes take bodies only as JSON; speech scripts go as their text.
        if (url.path().startsWith(QLatin1String("/admin/")) && !body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setRawHeader("Content-Type", "application/json");
        QNetworkReply *reply = multipart ? m_network.sendCustomRequest(request, method, multipart)
                                         : m_network.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
        if (reply->error() != QNetworkReply::NoError)
            result.error = reply->errorString();
        reply->deleteLater();
        return result;
    }

    HttpResult get(const QString &url) { return send("GET", QUrl(url)); }

    qint64 pid() const { return m_process.processId(); }
    // The service's limit of open files, for the next start(); 0 keeps this process's.
    void setOpenFileLimit(int limit) { m_openFileLimit = limit; }

    // The service's resident memory in bytes (VmRSS), or -1.
    qint64 residentBytes() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
        return -1;
    }

    // Headers that sign an object-storage PUT of `key` the way the app does.
    static QList<QPair<QByteArray, QByteArray>> signedPutHeaders(const QString &key, const QByteArray &contentType,
                                                                  const QByteArray &secret = VelBuild::kOssAccessKeySecret)
    {
        const QByteArray date = QLocale::c()
                                    .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                                    .toLatin1() + " GMT";
        const QByteArray stringToSign =
            "PUT\n\n" + contentType + '\n' + date + '\n' + '/' + VelBuild::kOssBucket + '/' + key.toUtf8();
        const QByteArray signature =
            QMessageAuthenticationCode::hash(stringToSign, secret, QCryptographicHash::Sha1).toBase64();
        return {{"Date", date},
                {"Content-Type", contentType},
                {"Authorization", "OSS " + QByteArray(VelBuild::kOssAccessKeyId) + ':' + signature}};
    }

    // The address an object is put to and read from, with the bucket's host name.
    QUrl objectUrl(const QString &key) const
    {
        const QString host = QStringLiteral("%1.%2").arg(QLatin1String(VelBuild::kOssBucket),
                                                         QUrl(QString::fromLatin1(VelBuild::kOssEndpoint)).host());
        return QUrl(QStringLiteral("http://%1:%2/%3")
                        .arg(host)
                        .arg(port("oss"))
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(key))));
    }

    // Sends raw bytes to a service's port and returns everything it answers
    // until it closes the connection (or `waitMs` pass without it closing).
    static QByteArray rawExchange(int port, const QByteArray &bytes, int waitMs = 5000, bool *closed = nullptr)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(bytes);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < waitMs) {
            socket.waitForReadyRead(int(std::max<qint64>(1, waitMs - timer.elapsed())));
            answer += socket.readAll();
        }
        answer += socket.readAll();
        if (closed)
            *closed = socket.state() != QAbstractSocket::ConnectedState;
        return answer;
    }

    // The last verification code the service issued for a phone number or address.
    QString lastCode(const QString &target)
    {
        QUrl url(base("api") + QStringLiteral("/admin/code"));
        url.setQuery(QStringLiteral("target=") + QString::fromLatin1(QUrl::toPercentEncoding(target)));
        return send("GET", url).json().value(QStringLiteral("code")).toString();
    }

private:
    QProcess m_process;
    QString m_dataHome;
    QString m_dataDir;
    QJsonObject m_ports;
    QByteArray m_output;
    QString m_failure;
    QNetworkAccessManager m_network;
    int m_openFileLimit = 0;
};
