/*
 * Builds the usage-guide window from its designed form and fills its title and support texts from
 * localization keys. It refills them whenever the language-change notification is posted, and
 * centres the window on the main window only the first time it is shown, so later shows keep
 * wherever the user moved it.
 */
#include "VelYindaoWindows.h"

#include "ui_VelYindaoWindows.h"

#include "settings/RakLocalizedString.h"
#include "ui/VelWindowAlert.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

VelYindaoWindows::VelYindaoWindows(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::VelYindaoWindows>())
{
    ui->setupUi(this);
    // The guide is left out when Qt decides whether closing the last window quits the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { init_uidata(); });
    init_uidata();
}

VelYindaoWindows::~VelYindaoWindows() = default;

void VelYindaoWindows::init_uidata()
{
    setWindowTitle(RakLocalizedString::rakAppLocalizedString(QStringLiteral("使用引导")));
    ui->jishuzhicLb->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("技术支持")));
    ui->jishuzhicSubLb->setText(RakLocalizedString::rakAppLocalizedString(
        QStringLiteral("如果您在使用过程中遇到任何问题，都可以通过二维码咨询我们客服，竭诚为您服务。")));
}

void VelYindaoWindows::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        VelWindowAlert::centreOnMainWindow(this);
    }
}
