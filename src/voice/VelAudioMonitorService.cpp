/*
 * Turns receiver key codes into voice-session and presenter-tool actions. A key event from the HID
 * manager enters through entryGate, which holds back everything but releases while an update is
 * required; hidCallbackType then looks the code up in a fixed table and calls the matching member.
 * Starts pass a microphone check, plus a login check for recording and captions, before
 * VelVoiceSessions runs them, and final texts go from VelVoiceSessions to VelVoiceResults through
 * handlers wired in the constructor. The M-key press, release, click and volume handlers share its
 * state: the held flag, what the press started, and click timestamps.
 */
#include "VelAudioMonitorService.h"

#include "cloud/checkUpdateUtil.h"
#include "device/VelHidapiManager.h"
#include "device/VelKeyCode.h"
#include "device/VelMyUtils.h"
#include "overlays/VelPresenterTools.h"
#include "overlays/VelVoiceHudHook.h"
#include "platform/MicrophoneAccess.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelLanguageRecord.h"
#include "speech/VelLanguageZhimuUtils.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QCoreApplication>
#include <QPointer>

#include <array>

namespace {
using Handler = void (*)(VelAudioMonitorService &, qint64 code);

// One table row: a key code and the free function it triggers; handlers get the code too, so start
// handlers can pass it on as the session kind.
struct KeyAction {
    qint64 code;
    Handler handler;
};

// A double click only broadcasts a notification; the service keeps no state for it.
void postDoubleClick(VelAudioMonitorService &, qint64)
{
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadMkeyDoubleClickNoti));
}

// Code → action. Codes not listed are ignored (0 among them: a failed open
// delivers it).
constexpr std::array<KeyAction, 20> kKeyTable {{
    {VelKeyCode::MKeyDoubleClick, postDoubleClick},
    {VelKeyCode::MKeyClick, [](VelAudioMonitorService &c, qint64) { c.mKeyClickAction(); }},
    {VelKeyCode::MKeyHoldStart, [](VelAudioMonitorService &c, qint64) { c.MkeyStarAction(); }},
    {VelKeyCode::MKeyHoldEnd, [](VelAudioMonitorService &c, qint64) { c.MkeyStopAction(); }},
    {VelKeyCode::RecordingStart, [](VelAudioMonitorService &c, qint64 code) { c.beginAsrOfRecord(code); }},
    {VelKeyCode::RecordingStartAlt, [](VelAudioMonitorService &c, qint64 code) { c.beginAsrOfRecord(code); }},
    // Either release code ends a recording or a caption session, whichever runs.
    {VelKeyCode::RecordingEnd, [](VelAudioMonitorService &c, qint64) { c.endAsrOfRecord(); }},
    {VelKeyCode::RecordingEndAlt, [](VelAudioMonitorService &c, qint64) { c.endAsrOfRecord(); }},
    {VelKeyCode::VolumeUp,
        [](VelAudioMonitorService &c, qint64) { c.methodOfRespondingToVolumebuttonWithAdd(true); }},
    {VelKeyCode::VolumeDown,
        [](VelAudioMonitorService &c, qint64) { c.methodOfRespondingToVolumebuttonWithAdd(false); }},
    {VelKeyCode::CaptionsStart, [](VelAudioMonitorService &c, qint64 code) { c.beginAsrOfZhimu(code); }},
    {VelKeyCode::CaptionsStartAlt, [](VelAudioMonitorService &c, qint64 code) { c.beginAsrOfZhimu(code); }},
    {VelKeyCode::CaptionsEnd, [](VelAudioMonitorService &c, qint64) { c.endAsrOfZhimu(); }},
    {VelKeyCode::CaptionsEndAlt, [](VelAudioMonitorService &c, qint64) { c.endAsrOfZhimu(); }},
    {VelKeyCode::VoiceTypingStart, [](VelAudioMonitorService &c, qint64) { c.beginAsrOfTyping(); }},
    {VelKeyCode::VoiceSearchStart, [](VelAudioMonitorService &c, qint64) { c.beginAsrOfSearching(); }},
    {VelKeyCode::VoiceTranslationStart, [](VelAudioMonitorService &c, qint64) { c.beginAsrOfTrans(); }},
    {VelKeyCode::VoiceTypingEnd, [](VelAudioMonitorService &c, qint64) { c.endAsr(); }},
    {VelKeyCode::VoiceSearchEnd, [](VelAudioMonitorService &c, qint64) { c.endAsr(); }},
    {VelKeyCode::VoiceTranslationEnd, [](VelAudioMonitorService &c, qint64) { c.endAsr(); }},
}};

// A release must always get through the gates, or a session or a tool would
// outlive its key.
bool isReleaseCode(qint64 code)
{
    // Eight codes count as releases: the M-key hold end, both end codes of recording and of
    // captions, and the three voice-function ends.
    switch (code) {
    case VelKeyCode::MKeyHoldEnd:
    case VelKeyCode::RecordingEnd:
    case VelKeyCode::RecordingEndAlt:
    case VelKeyCode::CaptionsEnd:
    case VelKeyCode::CaptionsEndAlt:
    case VelKeyCode::VoiceTypingEnd:
    case VelKeyCode::VoiceSearchEnd:
    case VelKeyCode::VoiceTranslationEnd:
        return true;
    default:
        return false;
    }
}

// Maps an M-key function to its presenter tool; any other function, the voice ones included, gives
// nullptr, and MkeyStarAction then tries a voice session instead.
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

// Built once, on the first call; the constructor is protected, so outside code reaches the service
// through here.
VelAudioMonitorService &VelAudioMonitorService::sharedVelAudioMonitorService()
{
    static VelAudioMonitorService instance;
    return instance;
}

VelAudioMonitorService::VelAudioMonitorService()
    : m_microphone(MicrophoneAccess::create())
    , m_sessions(this)
    , m_results(this)
{
    // Moving the object to the application's thread makes its slots and queued signals run there,
    // even when the singleton is first touched on another thread.
    if (auto *app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
    // Session lifetime → result handling; results only ask which session runs.
    m_sessions.setResultHandler([this](const std::shared_ptr<VelVoiceSession> &session, const QString &text,
                                    qint64 type) { m_results.dealWithFinalAsrResult(session, text, type); });
    m_sessions.setRetiredHandler(
        [this](const std::shared_ptr<VelVoiceSession> &session) { m_results.sessionRetired(session); });
    // Results get a getter rather than a stored session, so they see whichever session is current
    // at the moment they ask.
    m_results.setCurrentSession([this] { return m_sessions.current(); });
    // Result signals are re-emitted as the service's own, so observers connect only to the
    // singleton.
    connect(&m_results, &VelVoiceResults::resultPasted, this, &VelAudioMonitorService::resultPasted);
    connect(&m_results, &VelVoiceResults::searchOpened, this, &VelAudioMonitorService::searchOpened);
    connect(&m_results, &VelVoiceResults::voiceTranslationFailed, this,
        &VelAudioMonitorService::voiceTranslationFailed);
    setDelays(m_delays);
    // Authorization is read once, here: granted sets m_hadPower, undetermined asks the user
    // asynchronously, and restricted or denied records the denial and shows the alert at once.
    switch (m_microphone->authorizationStatus()) {
    case MicrophoneAccess::Authorization::Authorized:
        velLog(QStringLiteral("---已授权麦克风访问权限---"));
        m_hadPower = true;
        break;
    case MicrophoneAccess::Authorization::NotDetermined:
        velLog(QStringLiteral("---没有询问是否开启麦克风---"));
        requestMicroPhoneAuth();
        break;
    case MicrophoneAccess::Authorization::Restricted:
    case MicrophoneAccess::Authorization::Denied: {
        // The status is read a second time only to word the log line between the two refusal
        // reasons.
        const bool restricted
            = m_microphone->authorizationStatus() == MicrophoneAccess::Authorization::Restricted;
        velLog(QStringLiteral("---麦克风权限未授权:%1---")
                   .arg(restricted ? QStringLiteral("家长控制") : QStringLiteral("用户未勾选")));
        m_denialPermission = true;
        TellMeYouDoNotHaveMicrophonePermission();
        break;
    }
    }
}

VelAudioMonitorService::~VelAudioMonitorService() = default;

void VelAudioMonitorService::setClock(Clock clock)
{
    // One clock serves both spacing checks, the click timing here and the start spacing in the
    // sessions.
    m_clock = clock;
    m_sessions.setClock(std::move(clock));
}

void VelAudioMonitorService::setDelays(const Delays &delays)
{
    m_delays = delays;
    m_sessions.setTooFastDelay(delays.tooFast);
    m_sessions.setFinishDelay(delays.finish);
    m_results.setFinishDelay(delays.finish);
    m_results.setClipboardNoticeDelay(delays.clipboardNotice);
}

double VelAudioMonitorService::now() const
{
    // With no Clock set, the monotonic clock is used, so tests can inject time and production
    // needs no setup.
    return m_clock ? m_clock() : monotonicNow();
}

void VelAudioMonitorService::beginIMouseMonitorVid(uint16_t vid, uint16_t pid)
{
    // The QPointer makes a callback that arrives after the service is destroyed do nothing.
    QPointer<VelAudioMonitorService> self(this);
    VelHidapiManager::sharedVelHidapiManager().hidRequestReadMouseInfoVid(
        vid, pid, [self](qint64 status, qint64 code) {
            if (self)
                self->entryGate(status, code);
        });
}

void VelAudioMonitorService::endIMouseMonitor()
{
    hidProtectWhenUSBDidconnted();
    // The release of a held M key will never arrive from a receiver that is
    // gone: its tool would stay on screen with no way to remove it.
    if (m_MKeyIsON)
        MkeyStopAction();
    VelHidapiManager::sharedVelHidapiManager().hidRequestClose();
}

// The status is ignored and only the code decides. While an update is mandatory, every non-release
// code is dropped and an update notice shows for updateNotice seconds (2.5 by default).
void VelAudioMonitorService::entryGate(qint64 /*status*/, qint64 code)
{
    if (!isReleaseCode(code) && checkUpdateUtil::sharedcheckUpdateUtil().mustToUpdate()) {
        VelVoiceHudHook::showSpeechView(localized("请更新客户端"), 0, 0);
        VelVoiceHudHook::dismissSpeechView(m_delays.updateNotice);
        return;
    }
    hidCallbackType(code);
}

bool VelAudioMonitorService::microphoneAllowsStart()
{
    // Other device kinds send their own audio.
    if (VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().devieType() != 1)
        return true;
    // Without access, the alert appears only when a refusal was known at construction; a request
    // still pending, or one that later came back refused, fails silently.
    if (!m_hadPower) {
        if (m_denialPermission) {
            velLog(QStringLiteral("没有开启麦克风权限"));
            TellMeYouDoNotHaveMicrophonePermission();
        }
        return false;
    }
    if (m_microphone->defaultInputName().isEmpty()) {
        TellMeYouDoNotHaveMicrophoneToUse();
        return false;
    }
    return true;
}

void VelAudioMonitorService::requestMicroPhoneAuth()
{
    QPointer<VelAudioMonitorService> self(this);
    // The answer is moved to the main thread before it sets m_hadPower; a refusal here leaves
    // m_denialPermission unset.
    m_microphone->requestAccess([self](bool granted) {
        VelMainThread::run([self, granted] {
            if (self)
                self->m_hadPower = granted;
        });
    });
}

void VelAudioMonitorService::TellMeYouDoNotHaveMicrophonePermission()
{
    // m_showAlert is shared with the no-microphone alert, so at most one of the two is open; the
    // alert's callback clears it.
    if (m_showAlert)
        return;
    m_showAlert = true;
    VelMyUtils::Alert alert;
    alert.style = VelMyUtils::Alert::Informational;
    alert.messageText = localized("抱歉，我们检测到您未授权麦克风使用权限，语音识别功能将不能使用！");
    alert.buttons << localized("重新授权") << localized("不使用");
    alert.informativeText
        = localized("请您在系统偏好设置-安全性与隐私-麦克风权限中找到Travik Vazade并勾选进行授权");
    QPointer<VelAudioMonitorService> self(this);
    VelMyUtils::presentAlert(alert, [self](qint64 response) {
        if (response == VelMyUtils::kAlertFirstButtonReturn)
            velLog(QStringLiteral("麦克风权限由声音服务决定：请在声音设置中选择输入设备"));
        else
            velLog(QStringLiteral("All Other return code %1").arg(response));
        if (self)
            self->m_showAlert = false;
    });
}

void VelAudioMonitorService::TellMeYouDoNotHaveMicrophoneToUse()
{
    // One alert at a time: every further press would stack another.
    if (m_showAlert)
        return;
    m_showAlert = true;
    VelMyUtils::Alert alert;
    alert.style = VelMyUtils::Alert::Informational;
    alert.messageText = localized("未接入麦克风");
    alert.buttons << localized("知道了") << localized("不使用");
    alert.informativeText = localized("请插入麦克风设备后再试");
    QPointer<VelAudioMonitorService> self(this);
    // Any response clears the flag, so the next refused start may alert again.
    VelMyUtils::presentAlert(alert, [self](qint64) {
        if (self)
            self->m_showAlert = false;
    });
}

bool VelAudioMonitorService::loginAllowsStart()
{
    // A non-null user info item counts as logged in; otherwise a prompt appears and the start is
    // refused, and only its first button opens the login window.
    if (VelUserInfoData::sharedVelUserInfoData().userInfoItem())
        return true;
    VelMyUtils::showMessgeWithTitle(QStringLiteral("请您登录账号"), QStringLiteral("登录"),
        QStringLiteral("取消"), QStringLiteral("录音生成的音频和文字将保存在您的云账号下"),
        [](qint64 response) {
            if (response == VelMyUtils::kAlertFirstButtonReturn)
                VelNotificationCenter::defaultCenter().post(
                    QString::fromLatin1(VelNotification::HadOpenLoginWindowNoti));
        });
    return false;
}

void VelAudioMonitorService::hidCallbackType(qint64 code)
{
    velLog(QStringLiteral("hidCallbackType：收到按键 0x%1").arg(code, 2, 16, QLatin1Char('0')));
    // The table is searched in order; the first match runs, and an unlisted code does nothing
    // beyond the log line.
    for (const KeyAction &action : kKeyTable) {
        if (action.code == code) {
            action.handler(*this, code);
            break;
        }
    }
    // 0x73 is the end of an M-key long press. Its time is stamped after its handler has run, and
    // mKeyClickAction refuses clicks that follow within 0.8 s.
    if (code == 0x73)
        m_mKeyLongPressReleaseTime = now();
}

void VelAudioMonitorService::mKeyClickAction()
{
    const double t = now();
    // For example, a release at 10.0 and a click at 10.5 give 0.5 < 0.8, so the click is refused
    // with a notice and its time is not stored.
    if (m_mKeyLongPressReleaseTime && t - *m_mKeyLongPressReleaseTime < kClickAfterLongPress) {
        VelVoiceHudHook::showSpeechView(localized("操作太快啦！"), 0, 0);
        VelVoiceHudHook::dismissSpeechView(m_delays.mKeyTooFast);
        return;
    }
    // On a second click within 0.5 s the stored time is cleared, so a third click starts a new
    // pair, and code 0x70 is dispatched through the table as a fresh event.
    if (m_mKeyClickTime && t - *m_mKeyClickTime < kDoubleClickInterval) {
        m_mKeyClickTime.reset();
        hidCallbackType(0x70);
        return;
    }
    // A lone click does nothing by itself; it only opens the double-click window.
    m_mKeyClickTime = t;
}

bool VelAudioMonitorService::voiceFunctionProtectAction() const
{
    const std::shared_ptr<VelVoiceSession> current = m_sessions.current();
    return !current || current->isVoiceFunction();
}

void VelAudioMonitorService::MkeyStarAction()
{
    m_MKeyIsON = true;
    // Whatever a press left behind when its release never arrived is cleared, so the coming
    // release ends only what this press starts.
    m_mKeyTool.reset();
    m_mKeySession.reset();
    VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    // When fangdajingKai() holds, the magnifier view is dismissed before the function runs.
    if (settings.fangdajingKai()) {
        if (VelPresenterTool *magnifier = VelPresenterTools::magnifier())
            magnifier->dismissView();
    }
    const quint64 function = settings.indexOfFunction();
    // A presenter function shows its tool and records the function in m_mKeyTool, which the
    // release and the volume keys act on.
    if (VelPresenterTool *tool = presenterTool(function)) {
        tool->showView();
        m_mKeyTool = function;
        return;
    }
    qint64 start = 0;
    // Only voice typing and voice translation start sessions from the M key; any other function
    // leaves start at 0, and the press does nothing more.
    if (function == VelLangugeMKey::FunctionVoiceTyping)
        start = VelKeyCode::VoiceTypingStart;
    else if (function == VelLangugeMKey::FunctionVoiceTranslation)
        start = VelKeyCode::VoiceTranslationStart;
    if (start == 0 || !voiceFunctionProtectAction())
        return;
    // A gate or the start guard can refuse the start, so success is judged by whether the current
    // session changed.
    const std::shared_ptr<VelVoiceSession> before = m_sessions.current();
    hidCallbackType(start);
    // Only a session this press started is this key's to end.
    if (const std::shared_ptr<VelVoiceSession> started = m_sessions.current(); started && started != before)
        m_mKeySession = started;
}

void VelAudioMonitorService::MkeyStopAction()
{
    // The release ends what the press started, even when the function was
    // changed on the home window (or by a double click) in between.
    velLog(QStringLiteral("xxxxxxx %1").arg(m_mKeyTool ? qint64(*m_mKeyTool) : qint64(-1)));
    // A tool takes precedence over a session; both records are cleared either way, so a repeated
    // release does nothing.
    if (m_mKeyTool) {
        if (VelPresenterTool *tool = presenterTool(*m_mKeyTool))
            tool->dismissView();
    } else if (m_mKeySession) {
        m_sessions.endSession(m_mKeySession);
    }
    m_mKeyTool.reset();
    m_mKeySession.reset();
    m_MKeyIsON = false;
}

void VelAudioMonitorService::methodOfRespondingToVolumebuttonWithAdd(bool add)
{
    // Volume keys act only while the M key is held and a presenter tool is shown; otherwise they
    // are ignored.
    if (!m_MKeyIsON || !m_mKeyTool)
        return;
    const quint64 function = *m_mKeyTool;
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

// Session starts and ends: the gates of a start (microphone, login), the
// language by kind; the session's lifetime is VelVoiceSessions'.

std::shared_ptr<VelVoiceSession> VelAudioMonitorService::startSession(
    qint64 kind, const QString &hudKey, const QString &language)
{
    // The microphone gate runs before VelVoiceSessions is asked; on failure the caller gets
    // nullptr.
    if (!microphoneAllowsStart())
        return nullptr;
    return m_sessions.startSession(kind, hudKey, language);
}

void VelAudioMonitorService::beginAsrOfRecord(qint64 code)
{
    // Recording and captions also require a login; voice typing, search and translation skip this
    // gate.
    if (!loginAllowsStart())
        return;
    const VelLanguageRecord &languages = VelLanguageRecord::sharedVelLanguageRecord();
    // The pressed code becomes the session's kind, so the primary and alternate start codes stay
    // distinguishable.
    startSession(code, QString(), languages.getRecLanguageCodeWithIndex(languages.languageIndexOfRecord()));
}

void VelAudioMonitorService::endAsrOfRecord()
{
    m_sessions.endRecordingOrCaptions();
}

void VelAudioMonitorService::beginAsrOfZhimu(qint64 code)
{
    if (!loginAllowsStart())
        return;
    const VelLanguageZhimuUtils &languages = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
    startSession(
        code, QString(), languages.getRecLanguageCodeWithIndex(languages.languageIndexOfAiZhiMuSource()));
}

void VelAudioMonitorService::endAsrOfZhimu()
{
    m_sessions.endRecordingOrCaptions();
}

bool VelAudioMonitorService::beginAsrOfTyping()
{
    const VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    // Returns whether a session was started; the other begin methods drop that result.
    return bool(startSession(VelKeyCode::VoiceTypingStart, QStringLiteral("语音打字..."),
        settings.getRecLanguageCodeWithIndex(settings.indexOfSource())));
}

void VelAudioMonitorService::beginAsrOfSearching()
{
    // Voice typing's language and HUD look, its own kind and result handling.
    const VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    startSession(VelKeyCode::VoiceSearchStart, QStringLiteral("语音搜索..."),
        settings.getRecLanguageCodeWithIndex(settings.indexOfSource()));
}

void VelAudioMonitorService::beginAsrOfTrans()
{
    const VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    // Translation reads its own source-language index, while typing and search share
    // indexOfSource.
    startSession(VelKeyCode::VoiceTranslationStart, QStringLiteral("语音翻译..."),
        settings.getRecLanguageCodeWithIndex(settings.indexOfTransSource()));
}

void VelAudioMonitorService::endAsr()
{
    m_sessions.endVoiceFunction();
}

void VelAudioMonitorService::hidProtectWhenUSBDidconnted()
{
    m_sessions.endRunningSession();
}
