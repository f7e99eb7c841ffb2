#include "VelHomeViewController.h"

#include "ui_VelHomeViewController.h"

#include "cloud/CheckUpdateInfo.h"
#include "cloud/checkUpdateUtil.h"
#include "device/VelUsbInfoManager.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelFeedbackWindow.h"
#include "ui/VelUserCenterWindow.h"
#include "ui/VelUserLoginWindow.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

namespace {

std::function<void()> &deviceWatcherStarter()
{
    // The watcher is one instance: later appearances do not start it again.
    static std::function<void()> starter = [] { VelUsbInfoManager::sharedVelUsbInfoManager(); };
    return starter;
}

} // namespace

VelHomeViewController::VelHomeViewController(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::VelHomeViewController>())
{
    ui->setupUi(this);
    ui->headImgBtn->setIcon(QIcon(QStringLiteral(":/images/Icon.png")));
    connect(ui->headImgBtn, &QToolButton::clicked, this, &VelHomeViewController::headImgButtonAction);
    connect(ui->userCenterButton, &QPushButton::clicked, this, &VelHomeViewController::headImgButtonAction);
    connect(ui->feedbackButton, &QPushButton::clicked, this, [this] {
        feedbackWindow()->show();
        feedbackWindow()->raise();
        feedbackWindow()->activateWindow();
    });
    reloadTexts();
    VelNotificationCenter &center = VelNotificationCenter::defaultCenter();
    center.addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { reloadTexts(); });
    center.addObserver(
        QString::fromLatin1(VelNotification::HadUserInfoNotifation), this, [this] { reloadLoginState(); });
    center.addObserver(QString::fromLatin1(VelNotification::HadOpenLoginWindowNoti), this,
        [this] { headImgButtonAction(); });
    checkNewVersionAction();
}

VelHomeViewController::~VelHomeViewController()
{
    delete m_loginWindow;
    delete m_userCenterWindow;
    delete m_feedbackWindow;
}

void VelHomeViewController::setDeviceWatcherStarterForTesting(std::function<void()> starter)
{
    deviceWatcherStarter() = std::move(starter);
}

void VelHomeViewController::reloadTexts()
{
    ui->welcomeLabel->setText(
        RakLocalizedString::rakAppLocalizedString(QStringLiteral("欢迎使用 Travik Vazade")));
    ui->userCenterButton->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("会员中心")));
    ui->feedbackButton->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("意见反馈")));
    reloadLoginState();
}

void VelHomeViewController::reloadLoginState()
{
    const std::optional<VelUserInfoItem> user = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
    if (user)
        ui->userNameLb->setText(user->nick_name.isEmpty() ? user->name : user->nick_name);
    else
        ui->userNameLb->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("请登录")));
}

void VelHomeViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    viewWillAppear();
}

void VelHomeViewController::viewWillAppear()
{
    // The feed is read without blocking; the mouse is ignored only while the
    // feed explicitly says this build is under review.
    QPointer<VelHomeViewController> self(this);
    CheckUpdateInfo::sharedManager().checkVersion([self](bool underReview) {
        if (!self)
            return;
        if (underReview) {
            velLog(QStringLiteral("正在审核，不加载读取HID设备。"));
        } else if (deviceWatcherStarter()) {
            deviceWatcherStarter()();
        }
        emit self->reviewFeedChecked(underReview);
    });
}

void VelHomeViewController::checkNewVersionAction()
{
    checkUpdateUtil::sharedcheckUpdateUtil().checkVersionCallback([](bool) {});
}

void VelHomeViewController::headImgButtonAction()
{
    QWidget *window = VelUserInfoData::sharedVelUserInfoData().userInfoItem()
        ? static_cast<QWidget *>(userCenterWindow())
        : static_cast<QWidget *>(loginWindow());
    window->show();
    window->raise();
    window->activateWindow();
}

VelUserLoginWindow *VelHomeViewController::loginWindow()
{
    if (!m_loginWindow)
        m_loginWindow = new VelUserLoginWindow;
    return m_loginWindow;
}

VelUserCenterWindow *VelHomeViewController::userCenterWindow()
{
    if (!m_userCenterWindow)
        m_userCenterWindow = new VelUserCenterWindow;
    return m_userCenterWindow;
}

VelFeedbackWindow *VelHomeViewController::feedbackWindow()
{
    if (!m_feedbackWindow)
        m_feedbackWindow = new VelFeedbackWindow;
    return m_feedbackWindow;
}
