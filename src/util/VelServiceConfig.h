#pragma once

#include <QString>

// The addresses and credentials of the services the app talks to. They are
// constants of the build; at run time the ports may come from a ports file
// the local service wrote (TRAVIK_VAZADE_SERVICE_PORTS or --service-ports),
// and tests of the app's classes point them at a local service on a free
// port through setOverridesForTesting().
class VelServiceConfig
{
public:
    struct Values {
        QString serviceApiBaseUrl;
        QString semanticBaseUrl;
        QString updateBaseUrl;
        QString translateBaseUrl;
        QString ossEndpoint;
        QString ossBucket;
        QString ossAccessKeyId;
        QString ossAccessKeySecret;
        QString reviewFeedUrl;
        QString speechWebSocketUrl;
        QString speechAppId;
        QString speechApiKey;
        QString translateAppId;
        QString translateSecretKey;
        QString semanticEngineId;
    };

    // The environment variable naming a ports file.
    static constexpr const char *kPortsVariable = "TRAVIK_VAZADE_SERVICE_PORTS";

    static Values buildDefaults();
    static const Values &current();

    // Points every address at the ports of a ports file ({"api": N, "semantic": N,
    // "update": N, "translate": N, "oss": N, "speech": N}); host names and paths
    // stay those of the build. On a mistake nothing changes and false is returned.
    static bool usePortsFile(const QString &path, QString *error);
    // The same with the file TRAVIK_VAZADE_SERVICE_PORTS names; true when it is unset.
    static bool useEnvironment(QString *error);
    // `values` with the ports of a ports file's object.
    static bool withPorts(const QByteArray &portsJson, Values *values, QString *error);

    static void setOverridesForTesting(const Values &values);
    static void clearOverridesForTesting();
};
