#include "VelAboutUSWindow.h"

#include "ui_VelAboutUSWindow.h"

#include "settings/RakLocalizedString.h"
#include "ui/VelWindowAlert.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include "VelBuildConstants.h"

#include <QIcon>

VelAboutUSWindow::VelAboutUSWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::VelAboutUSWindow>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
    ui->appIconView->setPixmap(QIcon(QStringLiteral(":/images/Icon.png")).pixmap(QSize(64, 64), devicePixelRatioF()));
    init_uidata();
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { init_uidata(); });
}

VelAboutUSWindow::~VelAboutUSWindow() = default;

void VelAboutUSWindow::init_uidata()
{
    setWindowTitle(RakLocalizedString::rakAppLocalizedString(QStringLiteral("关于我们")));
    ui->versionLb->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("版本 %1（%2）"))
            .arg(QString::fromLatin1(VelBuild::kShortVersion), QString::fromLatin1(VelBuild::kBuildNumber)));
    ui->companyNameLb->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("特拉维克瓦扎德科技有限公司")));
}

void VelAboutUSWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        VelWindowAlert::centreOnMainWindow(this);
    }
}
