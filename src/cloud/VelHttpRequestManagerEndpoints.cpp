// The requests that need more than a scene: multipart forms, a JSON body, a
// form-encoded body, or a host other than the service API.
#include "VelHttpRequestManager.h"

#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "cloud/VelNetBaseScene.h"
#include "cloud/VelNetLogMask.h"
#include "cloud/VeleditiorAddRecordScene.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelServiceConfig.h"
#include "util/VelTextHelpers.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

namespace {

// Checked against the lower-cased media type before any JSON parsing; unlike the scene set, it
// also accepts text/javascript.
const QStringList kServiceReplyTypes = {
    QStringLiteral("application/json"), QStringLiteral("text/json"), QStringLiteral("text/javascript"),
    QStringLiteral("text/html"), QStringLiteral("text/plain")};

// Requests built outside the scene path wait as long as a fresh client would.
constexpr int kDedicatedTimeoutSeconds = 60;

// The boundary is a fresh UUID as 32 upper-case hex digits, so it differs on each form. The
// content-type header is set on the caller's request, so that request must be the one posted with
// this multipart. The caller must also parent the multipart to the reply so the two are freed
// together.
QHttpMultiPart *newFormData(QNetworkRequest &request)
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QByteArray boundary = "Boundary+" + QUuid::createUuid().toByteArray(QUuid::Id128).toUpper();
    multiPart->setBoundary(boundary);
    // Declared unquoted, the way form uploads usually are; the multipart
    // body's type replaces any form content type.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));
    return multiPart;
}

// One text part per field, with the value's bytes as the body and no content type of its own.
void appendField(QHttpMultiPart *multiPart, const QString &name, const QByteArray &value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name.toUtf8() + "\"");
    part.setBody(value);
    multiPart->append(part);
}

// Builds an x-www-form-urlencoded body with each key and value percent-encoded, e.g. {"a": "x y",
// "b": "1"} gives "a=x%20y&b=1"; an empty map gives an empty body.
QByteArray formEncoded(const QVariantMap &fields)
{
    QByteArray body;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) { // sorted by key
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value().toString());
    }
    return body;
}

// The per-request transfer timeout overrides the shared client's 15-second default for these
// longer requests.
QNetworkRequest newRequest(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kDedicatedTimeoutSeconds * 1000);
    return request;
}

} // namespace

void VelHttpRequestManager::addNew(const QVariantMap &parameters, VelNetCallback callback)
{
    auto scene = std::make_shared<VeleditiorAddRecordScene>();
    scene->setMyParameters(parameters);
    // The parameters go both to the scene and, as compact JSON, into the body the scene path
    // posts.
    scene->setMyRequestBody(QJsonDocument::fromVariant(parameters).toJson(QJsonDocument::Compact));
    httpRequestWithScene(scene, std::move(callback));
}

// Unlike scene requests, this path has no reachability short-cut, so an offline machine hears of
// the failure only from the transfer itself.
void VelHttpRequestManager::httpAddNewShare(const QVariantMap &parameters, VelNetCallback callback)
{
    const QString url = VelNetBaseScene::serviceBaseURL() + QStringLiteral("/api/generateRecordShareKey");
    velLog(QStringLiteral("请求URL %1").arg(url));
    VelMainThread::run([this, url, parameters, callback] {
        QNetworkRequest request = newRequest(url);
        QHttpMultiPart *multiPart = newFormData(request);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            appendField(multiPart, it.key(), it.value().toString().toUtf8());
        // Each parameter is also sent as its own field; "items" repeats the whole map as indented
        // JSON, e.g. {"id": "42"} gives a field id=42 plus items holding that object.
        appendField(multiPart, QStringLiteral("items"),
                    QJsonDocument::fromVariant(parameters).toJson(QJsonDocument::Indented));
        QNetworkReply *reply = urlSessionManager()->post(request, multiPart);
        // Parenting to the reply keeps the multipart alive until the upload ends and frees it when
        // deleteLater removes the reply.
        multiPart->setParent(reply);
        deliverJSONReply(reply, kServiceReplyTypes, callback);
    });
}

namespace {
// The most of the log a feedback carries: its end, where the trouble is.
constexpr qint64 kFeedbackLogLimit = 8 * 1024 * 1024;
} // namespace

void VelHttpRequestManager::httpSendFeedbackWithParameters(const QVariantMap &parameters,
                                                           std::function<void(const QVariant &)> Success,
                                                           std::function<void(const VelNetError &)> failure,
                                                           bool withLogFile)
{
    const QString url = VelNetBaseScene::serviceBaseURL() + QStringLiteral("/api/addUserFeedback");
    // The log path is read on the calling thread, before the hop, so the file used is the one
    // current when the call was made.
    const QString logPath = VelUserInfoData::sharedVelUserInfoData().logFilepath();
    VelMainThread::run([this, url, logPath, parameters, Success, failure, withLogFile] {
        QNetworkRequest request = newRequest(url);
        QHttpMultiPart *multiPart = newFormData(request);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            appendField(multiPart, it.key(), it.value().toString().toUtf8());

        // The log goes on growing while it is sent (this very request logs):
        // what is sent is a copy taken now, its last few MiB at most, so the
        // part is exactly as long as announced.
        QFile logFile(logPath);
        // With the switch off, the form still goes out, just without a log part.
        if (!withLogFile) {
            velLog(QStringLiteral("日志上传已关闭，不附带日志文件"));
        } else if (!logPath.isEmpty() && logFile.open(QIODevice::ReadOnly)) {
            // Only the tail is sent: a 10 MiB log seeks to 2 MiB and reads the last 8 MiB, while a
            // 3 MiB log is read whole from the start.
            const qint64 size = logFile.size();
            if (size > kFeedbackLogLimit)
                logFile.seek(size - kFeedbackLogLimit);
            QHttpPart part;
            // The part always carries the same file name, whatever the log's own name is.
            part.setRawHeader("Content-Disposition", "form-data; name=\"log\"; filename=\"name.log\"");
            part.setRawHeader("Content-Type", "log");
            part.setBody(logFile.read(kFeedbackLogLimit));
            multiPart->append(part);
        } else {
            velLog(QStringLiteral("❌log文件formData错误❌"));
        }

        QNetworkReply *reply = urlSessionManager()->post(request, multiPart);
        multiPart->setParent(reply);
        // Only transfer errors reach failure; any completed reply goes to Success, and the
        // server's own result code is left for the caller to check.
        connect(reply, &QNetworkReply::finished, this, [reply, Success, failure] {
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError) {
                const VelNetError error = transferError(reply);
                velLog(QStringLiteral("Error: %1").arg(error.localizedDescription()));
                if (failure)
                    failure(error);
                return;
            }
            // Whatever came back counts as delivered; an unparsable body is
            // an absent reply.
            const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
            if (Success)
                Success(document.isNull() ? QVariant() : document.toVariant());
        });
    });
}

void VelHttpRequestManager::httpGetNewVersion(const QVariantMap &parameters, VelNetCallback callback)
{
    // The update service has its own base URL from the service config, not the service API host
    // that scenes use.
    const QString url = VelServiceConfig::current().updateBaseUrl + QStringLiteral("/getUpdateInfo");
    velLog(QStringLiteral("请求URL %1").arg(url));
    VelMainThread::run([this, url, parameters, callback] {
        QNetworkRequest request = newRequest(url);
        // The JSON content type is set here because a raw byte body carries no type of its own.
        request.setRawHeader("Content-Type", "application/json");
        const QByteArray body = QJsonDocument::fromVariant(parameters).toJson(QJsonDocument::Compact);
        deliverJSONReply(urlSessionManager()->post(request, body), kServiceReplyTypes, callback);
    });
}

QString VelHttpRequestManager::generateSignWithBaiduDict(const QVariantMap &dict)
{
    const QString text = dict.value(QStringLiteral("appid")).toString() + dict.value(QStringLiteral("q")).toString() +
                         dict.value(QStringLiteral("salt")).toString() +
                         VelServiceConfig::current().translateSecretKey;
    return VelTextHelpers::vel_md5(text);
}

std::optional<QString> VelHttpRequestManager::translationReply(const QByteArray &body)
{
    // A body that is not a JSON object gives an empty map and so ends at nullopt; trans_result is
    // checked before error_code, so it wins when both are present.
    const QVariantMap object = QJsonDocument::fromJson(body).object().toVariantMap();
    if (object.contains(QStringLiteral("trans_result"))) {
        const QVariantList segments = object.value(QStringLiteral("trans_result")).toList();
        if (segments.size() == 1)
            return segments.first().toMap().value(QStringLiteral("dst")).toString();
        // Several segments each get a leading line feed: "a" and "b" give "\na\nb", and an empty
        // trans_result array gives "".
        QString result;
        for (const QVariant &segment : segments)
            result += QLatin1Char('\n') + segment.toMap().value(QStringLiteral("dst")).toString();
        return result;
    }
    if (object.contains(QStringLiteral("error_code")))
        return QStringLiteral("Error: %1").arg(object.value(QStringLiteral("error_code")).toString());
    return std::nullopt;
}

void VelHttpRequestManager::httpBaiduTranslateRequestWithQ(const QString &q, const QString &from, const QString &to,
                                                           std::function<void(const QString &)> success,
                                                           std::function<void(const VelNetError &)> failure)
{
    // generate() % 501 lies in 0..500, so the salt is 500..1000 inclusive.
    const QString salt = QString::number(QRandomGenerator::global()->generate() % 501 + 500);
    QVariantMap fields{{QStringLiteral("q"), q},
                       {QStringLiteral("from"), from},
                       {QStringLiteral("to"), to},
                       {QStringLiteral("appid"), VelServiceConfig::current().translateAppId},
                       {QStringLiteral("salt"), salt}};
    // The sign is computed from the fields before it is inserted, so it covers appid, q and salt
    // but not itself.
    fields.insert(QStringLiteral("sign"), generateSignWithBaiduDict(fields));
    const QString url = VelServiceConfig::current().translateBaseUrl + QStringLiteral("/api/trans/vip/translate");

    VelMainThread::run([this, url, fields, success, failure] {
        QNetworkRequest request = newRequest(url);
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        QNetworkReply *reply = urlSessionManager()->post(request, formEncoded(fields));
        connect(reply, &QNetworkReply::finished, this, [reply, success, failure] {
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError) {
                if (failure)
                    failure(transferError(reply));
                return;
            }
            const QByteArray body = reply->readAll();
            const auto result = translationReply(body);
            // The body is parsed again only to tell the service's "Error: <code>" text apart from
            // a translation, since a translated text could itself begin with "Error:".
            const QJsonObject object = QJsonDocument::fromJson(body).object();
            if (result && !object.contains(QStringLiteral("trans_result"))) {
                // The service's own error ("Error: <code>") is a failure, never
                // a text to paste or show.
                if (failure)
                    failure(VelNetError{*result, object.value(QStringLiteral("error_code")).toVariant().toLongLong()});
            } else if (result) {
                // Only a real translation reaches success; one segment's text is passed as is,
                // several come joined with line feeds.
                if (success)
                    success(*result);
            } else if (failure) {
                // Not a translation reply at all (not JSON, or neither field):
                // say so instead of leaving the caller waiting.
                failure(VelNetError{RakLocalizedString::rakAppLocalizedString(QStringLiteral("系统错误")), -3});
            }
        });
    });
}
