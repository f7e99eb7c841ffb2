#pragma once

#include "VelLocalHttp.h"

class VelLocalAccountStore;
class VelLocalRequestLog;
class VelLocalObjectStorage;
class VelLocalUpdateService;
class VelLocalSpeechServer;
class VelLocalFailureSwitches;

// Loopback-only routes under /admin/ for tests and developers: what a real
// cloud would send elsewhere (codes), what arrived (the last request of each
// kind, uploaded objects, speech audio digests), and what the services announce
// next (update reply, review flag, speech script). Requests must name a loopback
// host, carry no Origin and send JSON or no body.
class VelLocalAdminRoutes
{
public:
    // Why a request may not use the admin routes, or empty when it may.
    static QString refusal(const VelLocalRequest &request);

    VelLocalAdminRoutes(VelLocalAccountStore *accounts, VelLocalRequestLog *log, VelLocalObjectStorage *objects,
                        VelLocalUpdateService *update, VelLocalSpeechServer *speech);

    static bool handles(const QString &path) { return path == QLatin1String("/admin") || path.startsWith(QLatin1String("/admin/")); }
    VelLocalReply handle(const VelLocalRequest &request);
    void setFailureSwitches(VelLocalFailureSwitches *switches) { m_failures = switches; }

private:
    VelLocalAccountStore *m_accounts;
    VelLocalRequestLog *m_log;
    VelLocalObjectStorage *m_objects;
    VelLocalUpdateService *m_update;
    VelLocalSpeechServer *m_speech;
    VelLocalFailureSwitches *m_failures = nullptr;
};
