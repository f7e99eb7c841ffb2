#include "VelLocalServiceStarter.h"

#include "util/VelLog.h"
#include "util/VelServiceConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThreadPool>
#include <QUrl>

namespace {

constexpr int kProbeMs = 1000;

bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The addresses that carry a port: the ones a ports file or a test moves.
QStringList portedAddresses(const VelServiceConfig::Values &values)
{
    return {values.serviceApiBaseUrl, values.semanticBaseUrl, values.updateBaseUrl, values.translateBaseUrl,
        values.ossEndpoint, values.reviewFeedUrl, values.speechWebSocketUrl};
}

bool speechAnswers(const VelLocalServiceStarter::Situation &situation)
{
    QTcpSocket socket;
    socket.connectToHost(situation.speechHost, situation.speechPort);
    const bool answered = socket.waitForConnected(kProbeMs);
    socket.abort();
    return answered;
}

QString findOnPath(const QString &name, const QStringList &path)
{
    return path.isEmpty() ? QString() : QStandardPaths::findExecutable(name, path);
}

} // namespace

VelLocalServiceStarter::Situation VelLocalServiceStarter::current()
{
    const VelServiceConfig::Values &values = VelServiceConfig::current();
    const QUrl speech(values.speechWebSocketUrl);
    Situation situation;
    situation.speechHost = speech.host();
    situation.speechPort = quint16(speech.port(0));
    situation.servicesElsewhere
        = portedAddresses(values) != portedAddresses(VelServiceConfig::buildDefaults())
        || !isLoopbackHost(situation.speechHost)
        || situation.speechPort == 0
        // Tests run their own service, or none.
        || QStandardPaths::isTestModeEnabled();
    situation.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    situation.appDir = QCoreApplication::applicationDirPath();
    situation.path = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return situation;
}

QString VelLocalServiceStarter::serviceProgram(const Situation &situation)
{
    const QFileInfo beside(QDir(situation.appDir).filePath(QLatin1String(kServiceProgram)));
    if (!situation.appDir.isEmpty() && beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    return findOnPath(QLatin1String(kServiceProgram), situation.path);
}

bool VelLocalServiceStarter::systemdUserInstance(const Situation &situation)
{
    // Every systemd user instance listens on this socket of its own.
    return !situation.runtimeDir.isEmpty()
        && QFileInfo::exists(QDir(situation.runtimeDir).filePath(QStringLiteral("systemd/private")));
}

VelLocalServiceStarter::Action VelLocalServiceStarter::run(const Situation &situation)
{
    if (situation.servicesElsewhere || speechAnswers(situation))
        return Action::Nothing;
    // Only an installed service is started: a build tree runs its own with scripts/run.
    const QString program = serviceProgram(situation);
    if (program.isEmpty())
        return Action::Nothing;

    if (systemdUserInstance(situation)) {
        const QString systemctl = findOnPath(QStringLiteral("systemctl"), situation.path);
        if (systemctl.isEmpty())
            return Action::Nothing;
        // Started in its own time; the answer is not waited for.
        QProcess process;
        process.setProgram(systemctl);
        process.setArguments({QStringLiteral("--user"), QStringLiteral("--no-block"), QStringLiteral("start"),
            QLatin1String(kSocketUnit)});
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        if (!process.startDetached()) {
            velLog(QStringLiteral("本地服务未运行，无法请 systemd 启动 %1").arg(QLatin1String(kSocketUnit)));
            return Action::Nothing;
        }
        velLog(QStringLiteral("本地服务未运行：已请 systemd 启动 %1").arg(QLatin1String(kSocketUnit)));
        return Action::AskedSystemd;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--exit-when-idle"), QString::number(kIdleSeconds)});
    // It outlives the app: it must not write into this launch's log, nor keep
    // the folder the app was started in busy.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setWorkingDirectory(QDir::rootPath());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        velLog(QStringLiteral("本地服务未运行，无法启动 %1：%2").arg(program, process.errorString()));
        return Action::Nothing;
    }
    velLog(QStringLiteral("本地服务未运行，也没有 systemd 用户实例：已启动 %1（进程 %2，空闲 %3 秒后退出）")
               .arg(program)
               .arg(pid)
               .arg(kIdleSeconds));
    return Action::StartedService;
}

void VelLocalServiceStarter::startInBackground()
{
    QThreadPool::globalInstance()->start([situation = current()] { run(situation); });
}
