#include "VelPresenterTools.h"

#include "device/VelMyUtils.h"
#include "platform/DisplayServer.h"
#include "settings/RakLocalizedString.h"
#include "util/VelLog.h"

#include <QSet>

namespace {
struct Tools {
    VelPresenterTool *laserDot = nullptr;
    VelPresenterTool *spotlight = nullptr;
    VelPresenterTool *magnifier = nullptr;
};
Tools &tools()
{
    static Tools installed;
    return installed;
}
} // namespace

void VelPresenterTools::install(VelPresenterTool *laserDot, VelPresenterTool *spotlight, VelPresenterTool *magnifier)
{
    tools() = {laserDot, spotlight, magnifier};
}

VelPresenterTool *VelPresenterTools::laserDot()
{
    return tools().laserDot;
}

VelPresenterTool *VelPresenterTools::spotlight()
{
    return tools().spotlight;
}

VelPresenterTool *VelPresenterTools::magnifier()
{
    return tools().magnifier;
}

bool VelPresenterTools::refuseOnWayland(const QString &toolTitleKey)
{
    if (!DisplayServer::isNativeWayland())
        return false;
    static QSet<QString> refused;
    if (refused.contains(toolTitleKey))
        return true;
    refused.insert(toolTitleKey);
    const QString tool = RakLocalizedString::rakAppLocalizedString(toolTitleKey);
    velLog(QStringLiteral("%1：Wayland 会话中无法跟随指针，已停用。请用 QT_QPA_PLATFORM=xcb 在 XWayland 下运行 "
                          "travik-vazade，或登录 X11 会话")
               .arg(tool));
    VelMyUtils::Alert alert;
    alert.style = VelMyUtils::Alert::Informational;
    alert.messageText = RakLocalizedString::rakAppLocalizedString(QStringLiteral("%1在 Wayland 会话中不可用")).arg(tool);
    alert.informativeText = RakLocalizedString::rakAppLocalizedString(
        QStringLiteral("请以 QT_QPA_PLATFORM=xcb 启动 Travik Vazade（通过 XWayland 运行），或登录 X11 会话。"));
    alert.buttons << RakLocalizedString::rakAppLocalizedString(QStringLiteral("知道了"));
    VelMyUtils::presentAlert(alert, [](qint64) {});
    return true;
}
