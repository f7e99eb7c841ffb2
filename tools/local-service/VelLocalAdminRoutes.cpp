#include "VelLocalAdminRoutes.h"

#include "VelLocalFailureSwitches.h"

#include "VelLocalAccountStore.h"
#include "VelLocalObjectStorage.h"
#include "VelLocalRequestLog.h"
#include "VelLocalSpeechServer.h"
#include "VelLocalUpdateService.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

VelLocalReply adminError(int status, const QString &message)
{
    return VelLocalReply::json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// True for "localhost", names under ".localhost", 127.0.0.0/8 and ::1, with or
// without a port. A page served from any other name (DNS rebinding included)
// carries that name in Host.
bool isLoopbackHost(const QByteArray &hostHeader)
{
    QByteArray host = hostHeader.trimmed().toLower();
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0 || (close + 1 < host.size() && host.at(close + 1) != ':'))
            return false;
        host = host.mid(1, close - 1);
    } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        if (host.indexOf(':') != colon)
            return false;  // a bare IPv6 address must be bracketed
        host.truncate(colon);
    }
    if (host.endsWith('.'))
        host.chop(1);
    if (host == "localhost" || host.endsWith(".localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(host)) && address.isLoopback();
}

bool isJson(const QByteArray &contentType)
{
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    return mediaType == "application/json";
}

QJsonObject routeIndex()
{
    return QJsonObject{
        {QStringLiteral("GET /admin/code?target=PHONE_OR_EMAIL"), QStringLiteral("last verification code issued")},
        {QStringLiteral("GET /admin/last-request?path=PATH"), QStringLiteral("last request to a path, any service")},
        {QStringLiteral("GET /admin/last-request?service=NAME"),
         QStringLiteral("last request of api, semantic, update, translate, oss or speech")},
        {QStringLiteral("GET /admin/requests"), QStringLiteral("every path seen with its last method and status")},
        {QStringLiteral("GET /admin/objects"), QStringLiteral("uploaded objects")},
        {QStringLiteral("GET|POST /admin/update"), QStringLiteral("the update reply: version, url, contents, is_mandatory")},
        {QStringLiteral("GET|POST /admin/review"), QStringLiteral("the review feed's flag: {\"underReview\": true}")},
        {QStringLiteral("GET|POST|DELETE /admin/speech-script"),
         QStringLiteral("queue a script for the next speech session (?default=1: for every session)")},
        {QStringLiteral("GET|POST|DELETE /admin/failures"),
         QStringLiteral("switch failures on: {\"recordCreateRc\": 5, \"recordCreateWithoutId\": true, "
                        "\"recordUpdateRc\": 5, \"objectPutRefusals\": 1, \"translationErrorCode\": \"54003\", "
                        "\"modelDropAfterBytes\": 4096, \"modelRefusalStatus\": 403}")},
        {QStringLiteral("GET /admin/speech-sessions"),
         QStringLiteral("the latest speech sessions: id, audio bytes and their SHA-256, ended")},
    };
}

}  // namespace

VelLocalAdminRoutes::VelLocalAdminRoutes(VelLocalAccountStore *accounts, VelLocalRequestLog *log,
                                         VelLocalObjectStorage *objects, VelLocalUpdateService *update,
                                         VelLocalSpeechServer *speech)
    : m_accounts(accounts)
    , m_log(log)
    , m_objects(objects)
    , m_update(update)
    , m_speech(speech)
{
}

QString VelLocalAdminRoutes::refusal(const VelLocalRequest &request)
{
    // A browser tab on this machine is a loopback peer too. It cannot hide its
    // Origin, cannot make Host a loopback name for a page it did not load from
    // one, and cannot send JSON to another origin without a preflight, which
    // nothing here answers.
    if (!isLoopbackHost(request.header("host")))
        return QStringLiteral("admin routes answer requests addressed to a loopback host only");
    for (const auto &header : request.headers) {
        if (header.first.compare("origin", Qt::CaseInsensitive) == 0)
            return QStringLiteral("admin routes refuse requests from web pages (Origin header)");
    }
    if (!request.body.isEmpty() && request.method != "GET" && !isJson(request.header("content-type")))
        return QStringLiteral("admin routes take a body only as application/json");
    return {};
}

VelLocalReply VelLocalAdminRoutes::handle(const VelLocalRequest &request)
{
    if (const QString refused = refusal(request); !refused.isEmpty())
        return adminError(403, refused);

    const QString route = request.path.mid(QStringLiteral("/admin").size());
    const bool isGet = request.method == "GET";
    const bool isPost = request.method == "POST" || request.method == "PUT";

    if ((route.isEmpty() || route == QLatin1String("/")) && isGet)
        return VelLocalReply::json(routeIndex());

    if (route == QLatin1String("/code") && isGet) {
        const QJsonObject code = m_accounts->lastCode(request.queryValue(QStringLiteral("target")));
        return code.isEmpty() ? adminError(404, QStringLiteral("no code was issued for this target"))
                              : VelLocalReply::json(code);
    }
    if (route == QLatin1String("/last-request") && isGet) {
        const QJsonObject last = request.hasQueryKey(QStringLiteral("service"))
                                     ? m_log->lastForService(request.queryValue(QStringLiteral("service")))
                                     : m_log->lastForPath(request.queryValue(QStringLiteral("path")));
        return last.isEmpty() ? adminError(404, QStringLiteral("no such request has arrived")) : VelLocalReply::json(last);
    }
    if (route == QLatin1String("/requests") && isGet)
        return VelLocalReply::json(m_log->summary());
    if (route == QLatin1String("/objects") && isGet)
        return VelLocalReply::json(QJsonObject{{QStringLiteral("objects"), m_objects->objects()}});

    if (route == QLatin1String("/update") && (isGet || isPost)) {
        if (isPost) {
            const QJsonDocument document = QJsonDocument::fromJson(request.body);
            if (!document.isObject())
                return adminError(400, QStringLiteral("send a JSON object with version, url, contents, is_mandatory"));
            const QString error = m_update->setRelease(document.object());
            if (!error.isEmpty())
                return adminError(400, error);
        }
        return VelLocalReply::json(m_update->release());
    }
    if (route == QLatin1String("/review") && (isGet || isPost)) {
        if (isPost) {
            const QJsonValue flag = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("underReview"));
            if (flag.isBool())
                m_update->setUnderReview(flag.toBool());
            else if (flag.isDouble() && (flag.toInt() == 0 || flag.toInt() == 1))
                m_update->setUnderReview(flag.toInt() == 1);
            else
                return adminError(400, QStringLiteral("send {\"underReview\": true} or false"));
        }
        return VelLocalReply::json(QJsonObject{{QStringLiteral("underReview"), m_update->underReview()}});
    }
    if (route == QLatin1String("/speech-script")) {
        if (isPost) {
            // The body is the script, in either of its forms (lines or a JSON
            // object); it is sent as application/json like every admin body.
            const QString script = QString::fromUtf8(request.body);
            const bool asDefault = request.queryValue(QStringLiteral("default")) == QLatin1String("1");
            const QString error = asDefault ? m_speech->setDefaultScript(script) : m_speech->enqueueScript(script);
            if (!error.isEmpty())
                return adminError(400, error);
            return VelLocalReply::json(m_speech->scriptState());
        }
        if (request.method == "DELETE") {
            m_speech->clearScripts();
            return VelLocalReply::json(m_speech->scriptState());
        }
        if (isGet)
            return VelLocalReply::json(m_speech->scriptState());
    }
    if (route == QLatin1String("/failures") && m_failures) {
        if (isPost) {
            const QJsonDocument document = QJsonDocument::fromJson(request.body);
            if (!document.isObject())
                return adminError(400, QStringLiteral("send a JSON object of switches"));
            const QString error = m_failures->set(document.object());
            if (!error.isEmpty())
                return adminError(400, error);
        } else if (request.method == "DELETE") {
            m_failures->clear();
        } else if (!isGet) {
            return adminError(405, QStringLiteral("GET, POST or DELETE /admin/failures"));
        }
        return VelLocalReply::json(m_failures->state());
    }
    if (route == QLatin1String("/speech-sessions") && isGet)
        return VelLocalReply::text(QJsonDocument(m_speech->sessionDigests()).toJson(QJsonDocument::Compact),
                                   "application/json;charset=utf-8");
    return adminError(404, QStringLiteral("no admin route %1 %2; GET /admin/ lists them")
                               .arg(QString::fromLatin1(request.method), request.path));
}
