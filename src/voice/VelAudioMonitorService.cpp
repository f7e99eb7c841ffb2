#include "VelAudioMonitorService.h"

#include "device/VelHidapiManager.h"
#include "overlays/VelPresenterTools.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelLog.h"

#include <QDateTime>

#include <array>

namespace {
using Handler = void (*)(VelAudioMonitorService &);

struct KeyAction {
    qint64 code;
    Handler handler;
};

// The presenter key and the volume buttons. Codes not listed here are only
// logged for now.
constexpr std::array<KeyAction, 4> kPresenterKeys{{
    {0x72, [](VelAudioMonitorService &c) { c.MkeyStarAction(); }},
    {0x73, [](VelAudioMonitorService &c) { c.MkeyStopAction(); }},
    {0x78, [](VelAudioMonitorService &c) { c.methodOfRespondingToVolumebuttonWithAdd(true); }},
    {0x79, [](VelAudioMonitorService &c) { c.methodOfRespondingToVolumebuttonWithAdd(false); }},
}};

VelPresenterTool *presenterTool(quint64 function)
{
    switch (function) {
    case VelLangugeMKey::FunctionLaserDot:
        return VelPresenterTools::laserDot();
    case VelLangugeMKey::FunctionSpotlight:
        return VelPresenterTools::spotlight();
    case VelLangugeMKey::FunctionMagnifier:
        return VelPresenterTools::magnifier();
    default:
        return nullptr;
    }
}
} // namespace

VelAudioMonitorService &VelAudioMonitorService::sharedVelAudioMonitorService()
{
    static VelAudioMonitorService instance;
    return instance;
}

double VelAudioMonitorService::getNowTime()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void VelAudioMonitorService::beginIMouseMonitorVid(uint16_t vid, uint16_t pid)
{
    // The controller lives for the whole process, so the block may refer to it.
    VelHidapiManager::sharedVelHidapiManager().hidRequestReadMouseInfoVid(
        vid, pid, [this](qint64 status, qint64 code) { entryGate(status, code); });
}

void VelAudioMonitorService::endIMouseMonitor()
{
    // The release of a held M key will never arrive from a receiver that is
    // gone: its tool would stay on screen with no way to remove it.
    if (m_MKeyIsON)
        MkeyStopAction();
    VelHidapiManager::sharedVelHidapiManager().hidRequestClose();
}

void VelAudioMonitorService::entryGate(qint64 /*status*/, qint64 code)
{
    hidCallbackType(code);
}

void VelAudioMonitorService::hidCallbackType(qint64 code)
{
    velLog(QStringLiteral("hidCallbackType：收到按键 0x%1").arg(code, 2, 16, QLatin1Char('0')));
    for (const KeyAction &action : kPresenterKeys) {
        if (action.code == code) {
            action.handler(*this);
            break;
        }
    }
    if (code == 0x73)
        m_mKeyLongPressReleaseTime = getNowTime();
}

bool VelAudioMonitorService::voiceFunctionProtectAction() const
{
    return m_pressType != 116 && m_pressType != 118 && m_pressType != 122 && m_pressType != 124;
}

void VelAudioMonitorService::MkeyStarAction()
{
    m_MKeyIsON = true;
    VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    if (settings.fangdajingKai()) {
        if (VelPresenterTool *magnifier = VelPresenterTools::magnifier())
            magnifier->dismissView();
    }
    const quint64 function = settings.indexOfFunction();
    if (VelPresenterTool *tool = presenterTool(function)) {
        tool->showView();
    } else if (function == VelLangugeMKey::FunctionVoiceTyping) {
        if (voiceFunctionProtectAction())
            hidCallbackType(133);
    } else if (function == VelLangugeMKey::FunctionVoiceTranslation) {
        if (voiceFunctionProtectAction())
            hidCallbackType(137);
    }
}

void VelAudioMonitorService::MkeyStopAction()
{
    const quint64 function = VelLangugeMKey::sharedVelLangugeMKey().indexOfFunction();
    velLog(QStringLiteral("xxxxxxx %1").arg(function));
    if (VelPresenterTool *tool = presenterTool(function)) {
        tool->dismissView();
    } else if (function == VelLangugeMKey::FunctionVoiceTyping) {
        if (voiceFunctionProtectAction())
            hidCallbackType(136);
    } else if (function == VelLangugeMKey::FunctionVoiceTranslation) {
        if (voiceFunctionProtectAction())
            hidCallbackType(138);
    }
    m_MKeyIsON = false;
}

void VelAudioMonitorService::methodOfRespondingToVolumebuttonWithAdd(bool add)
{
    if (!m_MKeyIsON)
        return;
    const quint64 function = VelLangugeMKey::sharedVelLangugeMKey().indexOfFunction();
    const QString sign = add ? QStringLiteral("+ ") : QStringLiteral("- ");
    switch (function) {
    case VelLangugeMKey::FunctionMagnifier:
        velLog(QStringLiteral("放大镜 ") + sign);
        break;
    case VelLangugeMKey::FunctionSpotlight:
        velLog(QStringLiteral("聚光灯 ") + sign);
        break;
    case VelLangugeMKey::FunctionLaserDot:
        velLog(QStringLiteral("数码光 ") + sign);
        break;
    default:
        return;
    }
    // The magnifier's steps go through the session's zoom (its desktop's zoom
    // in and out, or the lens), the other tools resize.
    if (VelPresenterTool *tool = presenterTool(function))
        tool->changeDisplayRadiusWithAdd(add);
}
