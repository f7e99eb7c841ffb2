#include "VelUserCenterWindow.h"

#include "ui_VelUserCenterWindow.h"

#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelWindowAlert.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

namespace {

QString rakAppLocalizedString(const QString &key)
{
    return RakLocalizedString::rakAppLocalizedString(key);
}

} // namespace

VelUserCenterWindow::VelUserCenterWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::VelUserCenterWindow>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
    connect(ui->logoutBtn, &QPushButton::clicked, this, &VelUserCenterWindow::logoutActio);
    reloadTexts();
    reloadUserName();
    VelNotificationCenter &center = VelNotificationCenter::defaultCenter();
    center.addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { reloadTexts(); });
    // Another login after a logout must not leave the previous user's name here.
    center.addObserver(
        QString::fromLatin1(VelNotification::HadUserInfoNotifation), this, [this] { reloadUserName(); });
}

VelUserCenterWindow::~VelUserCenterWindow() = default;

void VelUserCenterWindow::reloadTexts()
{
    setWindowTitle(rakAppLocalizedString(QStringLiteral("会员中心")));
    ui->personalInfoLb->setText(rakAppLocalizedString(QStringLiteral("个人信息")));
    ui->logoutBtn->setText(rakAppLocalizedString(QStringLiteral("退出登录")));
}

void VelUserCenterWindow::reloadUserName()
{
    const std::optional<VelUserInfoItem> user = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
    if (!user) {
        ui->userNameLb->clear();
        return;
    }
    ui->userNameLb->setText(user->nick_name.isEmpty() ? user->name : user->nick_name);
}

void VelUserCenterWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reloadUserName();
    if (!m_centred) {
        m_centred = true;
        VelWindowAlert::centreOnMainWindow(this);
    }
}

void VelUserCenterWindow::logoutActio()
{
    // The account name stays, so the next login is pre-filled.
    VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(std::nullopt);
    hide();
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadUserInfoNotifation));
}
