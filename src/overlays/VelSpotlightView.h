#pragma once

#include "overlays/VelPresenterTools.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

#include "overlays/MaskHighlightView.h"
class PointerTracker;
class PresenterSurface;

// The spotlight: a veil over the screen under the pointer with a clear circle
// around the pointer that follows it.
class VelSpotlightView : public QObject, public VelPresenterTool
{
    Q_OBJECT
public:
    static VelSpotlightView &sharedVelSpotlightView();
    ~VelSpotlightView() override;

    void showView() override;
    void dismissView() override;
    void changeDisplayRadiusWithAdd(bool add) override;
    void beginEventMonitor();
    // `p` in system coordinates.
    void setLightViewCenter(const QPointF &p);

    QWidget *mainWindow() const { return m_mainWindow; }
    MaskHighlightView *higlightView() const { return m_higlightView; }
    double startX() const { return m_startX; }
    double startY() const { return m_startY; }

    // The layer surface the veil is drawn on in a Wayland session with a
    // layer shell; null elsewhere or while nothing was shown there.
    PresenterSurface *surface() const { return m_surface.get(); }

protected:
    VelSpotlightView();

private:
    void makePanel();
    bool showOnSurface();
    void moveHoleOnSurface(const QPoint &pointer);

    QPointer<QWidget> m_mainWindow;
    QPointer<MaskHighlightView> m_higlightView;
    double m_startX = 0;
    double m_startY = 0;
    QRectF m_loggedScreen;
    std::unique_ptr<PointerTracker> m_tracker;
    std::unique_ptr<PresenterSurface> m_surface;
    bool m_triedSurface = false;
    QRect m_hole; // on the surface: the clear circle's square
    std::optional<QPoint> m_lastPointer; // on the surface, during this hold
};
