#include "VelHomeViewModel.h"

#include "cloud/VelHttpRequestManager.h"

#include "VelBuildConstants.h"

VelHomeViewModel &VelHomeViewModel::sharedVelHomeViewModel()
{
    static VelHomeViewModel instance;
    return instance;
}

void VelHomeViewModel::httpGetNewAppVersionCallback(VelNetCallback callback)
{
    const QVariantMap parameters {{QStringLiteral("appid"), QStringLiteral("VuVudova-Travik-Dadaza")},
        {QStringLiteral("action"), QStringLiteral("checkVersion")},
        {QStringLiteral("appVersion"), QString::fromLatin1(VelBuild::kShortVersion)},
        {QStringLiteral("OS"), QStringLiteral("Mac")}};
    VelHttpRequestManager::sharedVelHttpRequestManager().httpGetNewVersion(parameters, std::move(callback));
}
