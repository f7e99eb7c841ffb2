#include "VelPartialZoomViewShow.h"

#include "overlays/VelMagnifierInstructionsWindow.h"
#include "overlays/VelPresenterNotice.h"
#include "platform/DesktopSession.h"
#include "platform/PresenterBackends.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelLog.h"

#include <QGuiApplication>
#include <QScreen>

VelPartialZoomViewShow &VelPartialZoomViewShow::sharedVelPartialZoomViewShow()
{
    static VelPartialZoomViewShow *instance = new VelPartialZoomViewShow(DesktopZoom::create());
    return *instance;
}

VelPartialZoomViewShow::VelPartialZoomViewShow(std::unique_ptr<DesktopZoom> zoom)
    : m_zoom(std::move(zoom))
{
}

VelPartialZoomViewShow::~VelPartialZoomViewShow()
{
    delete m_modeWindow;
}

void VelPartialZoomViewShow::showView()
{
    // Desktop settings and global shortcuts work on Wayland as well; the lens
    // only where the compositor copies the screen, the desktop's shortcut
    // (typed through XTest) nowhere.
    const DesktopSession &session = DesktopSession::current();
    if (m_zoom && !PresenterBackends::zoomWorks(session, m_zoom->kind())) {
        VelPresenterNotice::refuse(
            QStringLiteral("FS放大镜"), PresenterBackends::zoomRefusalKey(session, m_zoom->kind()));
        return;
    }
    VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    if (settings.magnifierSwitch())
        showMagnifierInstructionsWindow();
    velLog(QStringLiteral("放大镜开启"));
    if (!m_zoom) {
        velLog(QStringLiteral("放大镜：未能打开缩放"));
        return;
    }
    // The flag follows the desktop's answer, whenever it comes.
    m_zoom->requestEnabled(true, [](bool done) {
        if (done)
            VelLangugeMKey::sharedVelLangugeMKey().setFangdajingKai(true);
        else
            velLog(QStringLiteral("放大镜：未能打开缩放"));
    });
}

void VelPartialZoomViewShow::dismissView()
{
    velLog(QStringLiteral("放大镜关闭"));
    // The flag stays set when the desktop refused: it still zooms, and the
    // next M-key press or the quit tries again.
    if (!m_zoom)
        return;
    m_zoom->requestEnabled(false, [](bool done) {
        if (done)
            VelLangugeMKey::sharedVelLangugeMKey().setFangdajingKai(false);
    });
}

void VelPartialZoomViewShow::changeDisplayRadiusWithAdd(bool add)
{
    if (m_zoom && VelLangugeMKey::sharedVelLangugeMKey().fangdajingKai())
        m_zoom->requestStep(add);
}

void VelPartialZoomViewShow::finishZoom()
{
    if (m_zoom)
        m_zoom->finish();
}

void VelPartialZoomViewShow::showMagnifierInstructionsWindow()
{
    if (!m_modeWindow) {
        m_modeWindow = new VelMagnifierInstructionsWindow(this);
        m_modeWindow->adjustSize();
        // A fixed size: tiling compositors (sway) float such a window, small
        // and centred, instead of giving it half the slide's screen.
        m_modeWindow->setFixedSize(m_modeWindow->size());
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = m_modeWindow->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_modeWindow->move(frame.topLeft());
        }
    }
    m_modeWindow->show();
    m_modeWindow->raise();
}

bool VelPartialZoomViewShow::openZoomSettings()
{
    const bool opened = m_zoom && m_zoom->openSettings();
    if (!opened)
        velLog(QStringLiteral("放大镜：此桌面没有可打开的缩放设置"));
    return opened;
}
