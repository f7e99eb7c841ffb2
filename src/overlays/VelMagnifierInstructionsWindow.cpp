/*
 * Builds the magnifier instructions window and backs its three buttons. The text and the
 * visibility of the go button follow the delegate's zoom kind. The OK button closes the window.
 * The checkbox stores the inverse of its state as the magnifier switch, then posts a notification.
 * The go button asks the delegate to open the desktop's zoom settings. The delegate is a plain
 * pointer, checked only for null.
 */
#include "VelMagnifierInstructionsWindow.h"
#include "ui_VelMagnifierInstructionsWindow.h"

#include "overlays/VelPartialZoomViewShow.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

namespace {

// What to do first, in the words of the desktop in use.
QString instructionsFor(DesktopZoom::Kind kind)
{
    switch (kind) {
    case DesktopZoom::Kind::DesktopSettings:
        return localized("按住 M "
                         "键时打开桌面的放大镜，松开时关闭，音量键调整放大倍数。如需更改放大镜的跟随方式，请"
                         "前往：设置 - 辅助功能 - 缩放");
    case DesktopZoom::Kind::GlobalShortcuts:
        return localized(
            "按住 M 键时 KDE 桌面放大，松开时恢复原始大小。请先前往：系统设置 - 桌面效果，启用“缩放”效果");
    case DesktopZoom::Kind::Lens:
        return localized(
            "此桌面没有放大镜：按住 M 键时指针旁出现放大 2 倍的画面，音量键可调整为 3 倍或 4 倍");
    case DesktopZoom::Kind::ShortcutToggle:
        return localized(
            "放大镜通过桌面的快捷键 Super+Alt+8 开关。请先前往桌面的辅助功能设置，启用缩放及其快捷键");
    }
    // Reached only for a value outside the four enumerators, which gives an empty text.
    return QString();
}
} // namespace

VelMagnifierInstructionsWindow::VelMagnifierInstructionsWindow(
    VelPartialZoomViewShow *delegate, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::VelMagnifierInstructionsWindow>())
    , m_delegate(delegate)
{
    m_ui->setupUi(this);
    // Shown while the user presents: it must not take the keyboard from the slides.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(localized("FS放大镜"));

    // With no delegate, or a delegate without a zoom, the Lens text is shown and the go button
    // stays hidden.
    const DesktopZoom::Kind kind
        = delegate && delegate->zoom() ? delegate->zoom()->kind() : DesktopZoom::Kind::Lens;
    titleLabel()->setText(instructionsFor(kind));
    okButton()->setText(localized("知道了"));
    noMoreBtn()->setText(localized("不再弹出"));
    goBtn()->setText(localized("点我前往"));
    // Only where the desktop has settings to go to.
    goBtn()->setVisible(kind == DesktopZoom::Kind::DesktopSettings
        || kind == DesktopZoom::Kind::GlobalShortcuts || kind == DesktopZoom::Kind::ShortcutToggle);

    connect(okButton(), &QPushButton::clicked, this, &VelMagnifierInstructionsWindow::closeWindowAction);
    // Ticking the box stores false, so showView stops opening this window; unticking stores true
    // again.
    connect(noMoreBtn(), &QCheckBox::toggled, this, &VelMagnifierInstructionsWindow::setSwitch);
    connect(goBtn(), &QPushButton::clicked, this, &VelMagnifierInstructionsWindow::clickMeToOpenZoom);
}

VelMagnifierInstructionsWindow::~VelMagnifierInstructionsWindow() = default;

QLabel *VelMagnifierInstructionsWindow::titleLabel() const
{
    return m_ui->titleLabel;
}

QPushButton *VelMagnifierInstructionsWindow::okButton() const
{
    return m_ui->okButton;
}

QCheckBox *VelMagnifierInstructionsWindow::noMoreBtn() const
{
    return m_ui->noMoreBtn;
}

QPushButton *VelMagnifierInstructionsWindow::goBtn() const
{
    return m_ui->goBtn;
}

void VelMagnifierInstructionsWindow::closeWindowAction()
{
    close();
}

void VelMagnifierInstructionsWindow::setSwitch(bool checked)
{
    VelLangugeMKey::sharedVelLangugeMKey().setMagnifierSwitch(!checked);
    // Posted after the setting is written, so listeners read the new value.
    VelNotificationCenter::defaultCenter().post(
        QString::fromLatin1(VelNotification::HadMagnifierSwitchChangeNotifation));
}

void VelMagnifierInstructionsWindow::clickMeToOpenZoom()
{
    // openZoomSettings logs when nothing could be opened; its result is dropped, and the window
    // stays as it is.
    if (m_delegate)
        m_delegate->openZoomSettings();
}
