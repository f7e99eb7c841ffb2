#include "VelNoTrayNotice.h"

#include "settings/RakLocalizedString.h"
#include "util/VelLog.h"

#include <QEvent>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWidget>

VelNoTrayNotice::VelNoTrayNotice(QWidget *window, std::function<bool()> trayAvailable, QObject *parent)
    : QObject(parent)
    , m_trayAvailable(std::move(trayAvailable))
{
    if (!m_trayAvailable)
        m_trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (window)
        window->installEventFilter(this);
}

bool VelNoTrayNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Close || m_told || m_trayAvailable())
        return QObject::eventFilter(watched, event);
    m_told = true;
    velLog(QStringLiteral("没有系统托盘：主窗口已隐藏，程序继续运行"));
    // Not modal and not parented to the window that is going away.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Travik Vazade"),
        RakLocalizedString::rakAppLocalizedString(QStringLiteral("Travik Vazade 仍在后台运行")));
    box->setInformativeText(RakLocalizedString::rakAppLocalizedString(
        QStringLiteral("桌面没有系统托盘。再次启动 Travik Vazade 即可打开主窗口。")));
    box->setObjectName(QStringLiteral("noTrayNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
    m_notice = box;
    return QObject::eventFilter(watched, event);
}
