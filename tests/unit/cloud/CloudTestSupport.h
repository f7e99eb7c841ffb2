/*
 * Test helper that points every cloud service base URL at one CannedHttpServer, with the OSS
 * endpoint on a test host at the server's port, through the testing overrides.
 */
#pragma once

#include "../../common/StdoutCapture.h"
#include "CannedHttpServer.h"

#include "util/VelServiceConfig.h"

// Points every service address at one canned server.
inline void pointServicesAt(const CannedHttpServer &server)
{
    VelServiceConfig::Values values = VelServiceConfig::buildDefaults();
    values.serviceApiBaseUrl = server.baseURL();
    values.semanticBaseUrl = server.baseURL();
    values.updateBaseUrl = server.baseURL();
    values.translateBaseUrl = server.baseURL();
    values.ossEndpoint = QStringLiteral("http://oss-test.localhost:%1").arg(server.serverPort());
    VelServiceConfig::setOverridesForTesting(values);
}
