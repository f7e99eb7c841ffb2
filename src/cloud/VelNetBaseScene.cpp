/*
 * Supplies the default parts of a network request: the service's base URL, an HTML UTF-8
 * Content-Type header, and device parameters taken from the shared user info's mouse item.
 * myHeaderParam and myParam, when set, replace the header and the parameters whole.
 */
#include "VelNetBaseScene.h"

#include "VelBuildConstants.h"
#include "settings/VelUserInfoData.h"
#include "util/VelServiceConfig.h"
#include "util/VelTextHelpers.h"

#include <QUrl>

QString VelNetBaseScene::requestURL() const
{
    return serviceBaseURL();
}

VelHeaderMap VelNetBaseScene::requestHeader() const
{
    if (myHeaderParam)
        return *myHeaderParam;
    return {{QStringLiteral("Content-Type"), QStringLiteral("text/html;charset=utf-8")}};
}

QVariantMap VelNetBaseScene::requestParameters() const
{
    if (myParam)
        return *myParam;
    return commonParameters();
}

QVariantMap VelNetBaseScene::commonParameters()
{
    auto &mouse = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
    return {
        {QStringLiteral("vid"), QString::number(mouse.vid())},
        {QStringLiteral("pid"), QString::number(mouse.pid())},
        {QStringLiteral("sn"), mouse.sn()},
        {QStringLiteral("channelName"), QStringLiteral("VELO")},
        // The service keys devices by the upper-case colon form.
        {QStringLiteral("macAddr"), VelTextHelpers::vel_getMacAddress().toUpper()},
        {QStringLiteral("clientversion"), QString::fromUtf8(VelBuild::kShortVersion)},
    };
}

QString VelNetBaseScene::serviceBaseURL()
{
    return VelServiceConfig::current().serviceApiBaseUrl;
}

QString VelNetBaseScene::queryValue(const QString &value)
{
    // Every byte but the unreserved ones is percent-encoded, so an '&', '=' or space in a value
    // cannot split the query it is placed in.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
