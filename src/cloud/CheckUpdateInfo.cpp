/*
 * Fetches the review feed through the shared network manager and turns its "underReview" text into
 * a flag kept on the singleton. checkVersion starts a GET with a transfer timeout. The reply's
 * finished handler passes the body, or the error, to finish. finish parses the body, logs the two
 * failure cases, stores the text and the flag, and then calls the callback.
 */
#include "CheckUpdateInfo.h"

#include "cloud/VelHttpRequestManager.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelServiceConfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

int &timeoutMs()
{
    // Read each time a request is made, so a value set through setFetchTimeoutMsForTesting affects
    // only fetches started after it.
    static int value = 10000;
    return value;
}

} // namespace

CheckUpdateInfo &CheckUpdateInfo::sharedManager()
{
    static CheckUpdateInfo instance;
    return instance;
}

int CheckUpdateInfo::fetchTimeoutMs()
{
    return timeoutMs();
}

void CheckUpdateInfo::setFetchTimeoutMsForTesting(int ms)
{
    timeoutMs() = ms;
}

QString CheckUpdateInfo::parseUnderReview(const QByteArray &xml, bool *found)
{
    *found = false;
    QXmlStreamReader reader(xml);
    QString current;
    QString text;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // current holds the name of the element opened last, and text is collected only while
            // that name is "underReview".
            current = reader.name().toString();
            if (current == QLatin1String("underReview")) {
                *found = true;
                // A later "underReview" start restarts the text; the first one that closes is
                // returned.
                text.clear();
            }
            break;
        case QXmlStreamReader::EndElement:
            // Example: "<feed><underReview> 1 </underReview></feed>" returns " 1 " with found
            // true.
            if (reader.name() == QLatin1String("underReview"))
                return text;
            current.clear();
            break;
        case QXmlStreamReader::Characters:
            if (current == QLatin1String("underReview"))
                text += reader.text();
            break;
        default:
            break;
        }
    }
    // A document cut off inside the element says nothing reliable.
    *found = false;
    return QString();
}

void CheckUpdateInfo::checkVersion(std::function<void(bool)> checkCallBack)
{
    m_checkCallBack = checkCallBack;
    const QUrl url(VelServiceConfig::current().reviewFeedUrl);
    VelMainThread::run([this, url, checkCallBack] {
        QNetworkRequest request(url);
        request.setTransferTimeout(timeoutMs());
        QNetworkReply *reply
            = VelHttpRequestManager::sharedVelHttpRequestManager().urlSessionManager()->get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, checkCallBack] {
            // deleteLater keeps the reply readable for the rest of this handler.
            reply->deleteLater();
            const bool fetched = reply->error() == QNetworkReply::NoError;
            finish(checkCallBack, fetched, fetched ? reply->readAll() : QByteArray(), reply->errorString());
        });
    });
}

void CheckUpdateInfo::finish(
    const std::function<void(bool)> &callback, bool fetched, const QByteArray &data, const QString &error)
{
    bool found = false;
    // A failed fetch yields empty text with found false.
    const QString text = fetched ? parseUnderReview(data, &found) : QString();
    if (!fetched)
        velLog(QStringLiteral("审核状态读取失败（%1），按未审核处理").arg(error));
    else if (!found)
        velLog(QStringLiteral("审核状态缺少 underReview，按未审核处理"));
    m_underReview = text;
    // The text is trimmed, so " 1\n" counts as under review, while "01" or "true" does not.
    m_ReviewBool = found && text.trimmed() == QLatin1String("1");
    if (callback)
        callback(m_ReviewBool);
}
