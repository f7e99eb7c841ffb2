/*
 * Resolves the service addresses and credentials from three sources held in function-local
 * statics: test overrides, values built from a ports file, and the build's constants. current()
 * takes them in that order. The first time neither overrides nor a file were set, it reads the
 * ports file the environment variable names. A ports file only changes the port of each address,
 * starting from the build's values, and is applied whole or not at all.
 */
#include "VelServiceConfig.h"

#include "VelBuildConstants.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace {

std::optional<VelServiceConfig::Values> &overrides()
{
    static std::optional<VelServiceConfig::Values> values;
    return values;
}

std::optional<VelServiceConfig::Values> &runTime()
{
    static std::optional<VelServiceConfig::Values> values;
    return values;
}

bool &environmentRead()
{
    static bool read = false;
    return read;
}

QString withPort(const QString &address, int port)
{
    QUrl url(address);
    url.setPort(port);
    return url.toString();
}

} // namespace

VelServiceConfig::Values VelServiceConfig::buildDefaults()
{
    using namespace VelBuild;
    return Values{
        QString::fromUtf8(kServiceApiBaseUrl), QString::fromUtf8(kSemanticBaseUrl),
        QString::fromUtf8(kUpdateBaseUrl),     QString::fromUtf8(kTranslateBaseUrl),
        QString::fromUtf8(kOssEndpoint),       QString::fromUtf8(kOssBucket),
        QString::fromUtf8(kOssAccessKeyId),    QString::fromUtf8(kOssAccessKeySecret),
        QString::fromUtf8(kReviewFeedUrl),     QString::fromUtf8(kSpeechWebSocketUrl),
        QString::fromUtf8(kSpeechAppId),       QString::fromUtf8(kSpeechApiKey),
        QString::fromUtf8(kTranslateAppId),    QString::fromUtf8(kTranslateSecretKey),
        QString::fromUtf8(kSemanticEngineId),
    };
}

const VelServiceConfig::Values &VelServiceConfig::current()
{
    // Built once, on the first call; the returned reference stays valid for the program's life.
    static const Values defaults = buildDefaults();
    if (overrides())
        return *overrides();
    if (!environmentRead()) {
        // Programs that did not read it at start still follow it; a bad file is said once.
        QString error;
        if (!useEnvironment(&error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
    }
    return runTime() ? *runTime() : defaults;
}

bool VelServiceConfig::withPorts(const QByteArray &portsJson, Values *values, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(portsJson, &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("not a JSON object (%1)").arg(parseError.errorString());
        return false;
    }
    const QJsonObject ports = document.object();
    // Ports go into a copy, so a bad entry after good ones, as {"api": 8080, "oss": 0}, leaves
    // *values untouched.
    Values result = *values;
    // The "api" port moves both the service API and the review feed.
    const std::pair<const char *, QString *> addresses[] = {
        {"api", &result.serviceApiBaseUrl},
        {"api", &result.reviewFeedUrl},
        {"semantic", &result.semanticBaseUrl},
        {"update", &result.updateBaseUrl},
        {"translate", &result.translateBaseUrl},
        {"oss", &result.ossEndpoint},
        {"speech", &result.speechWebSocketUrl},
    };
    for (const auto &[name, address] : addresses) {
        const QJsonValue value = ports.value(QLatin1String(name));
        if (value.isUndefined())
            continue; // that service stays where the build puts it
        // toInt(0) gives 0 for anything that is not an integer, such as the string "8080", so it
        // fails the range check below.
        const int port = value.toInt(0);
        if (port <= 0 || port > 65535) {
            *error = QStringLiteral("\"%1\" is not a port number").arg(QLatin1String(name));
            return false;
        }
        *address = withPort(*address, port);
    }
    *values = result;
    return true;
}

bool VelServiceConfig::usePortsFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the service ports file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Starts from the build's values, not current(), so a second file replaces the first rather
    // than adding to it.
    Values values = buildDefaults();
    QString problem;
    if (!withPorts(file.readAll(), &values, &problem)) {
        *error = QStringLiteral("the service ports file %1 is malformed: %2").arg(path, problem);
        return false;
    }
    runTime() = values;
    environmentRead() = true; // a file named on the command line wins over the variable
    return true;
}

bool VelServiceConfig::useEnvironment(QString *error)
{
    environmentRead() = true;
    const QString path = qEnvironmentVariable(kPortsVariable);
    // An unset or empty variable is not an error and changes nothing.
    if (path.isEmpty())
        return true;
    if (!usePortsFile(path, error)) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(kPortsVariable), *error);
        return false;
    }
    return true;
}

void VelServiceConfig::setOverridesForTesting(const Values &values)
{
    // Overrides win over a ports file and the build's values until cleared; clearing returns
    // current() to them.
    overrides() = values;
}

void VelServiceConfig::clearOverridesForTesting()
{
    overrides().reset();
}
