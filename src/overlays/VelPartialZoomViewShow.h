#pragma once

#include "overlays/VelPresenterTools.h"
#include "platform/DesktopZoom.h"

#include <QObject>
#include <QPointer>

#include <memory>

#include "overlays/VelMagnifierInstructionsWindow.h"

// The magnifier: the desktop's zoom on while the M key is held, through the
// zoom this session offers (chosen once, when this object is made at
// start-up). fangdajingKai says whether zoom really is on.
class VelPartialZoomViewShow : public QObject, public VelPresenterTool
{
    Q_OBJECT
public:
    static VelPartialZoomViewShow &sharedVelPartialZoomViewShow();
    ~VelPartialZoomViewShow() override;

    void showView() override;
    void dismissView() override;
    // Zoom in (YES) or out (NO) while zoom is on.
    void changeDisplayRadiusWithAdd(bool add) override;
    void showMagnifierInstructionsWindow();
    VelMagnifierInstructionsWindow *modeWindow() const { return m_modeWindow; }

    DesktopZoom *zoom() const { return m_zoom.get(); }
    bool openZoomSettings();
    // At quit: waits (bounded) until the last switch has reached the desktop.
    void finishZoom();

protected:
    // Tests hand in their zoom; the shared instance takes the session's.
    explicit VelPartialZoomViewShow(std::unique_ptr<DesktopZoom> zoom);

private:
    std::unique_ptr<DesktopZoom> m_zoom;
    QPointer<VelMagnifierInstructionsWindow> m_modeWindow;
};
