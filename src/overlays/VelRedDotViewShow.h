#pragma once

#include "overlays/VelPresenterTools.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class PointerTracker;
class PresenterSurface;

// The digital laser dot: a disc of the user's colour centred on the pointer.
class VelRedDotViewShow : public QObject, public VelPresenterTool
{
    Q_OBJECT
public:
    static VelRedDotViewShow &sharedVelRedDotViewShow();
    ~VelRedDotViewShow() override;

    void showView() override;
    void dismissView() override;
    void changeDisplayRadiusWithAdd(bool add) override;
    void beginEventMonitor();

    QWidget *speechWindow() const { return m_speechWindow; }
    QWidget *windowView() const { return m_windowView; }

    // The layer surface the dot is drawn on in a Wayland session with a layer
    // shell; null elsewhere or while nothing was shown there.
    PresenterSurface *surface() const { return m_surface.get(); }

protected:
    VelRedDotViewShow();

private:
    void showOnSurface();
    void moveDotOnSurface(const QPoint &pointer);
    void makeWindow();
    void prepareContentView(double r);
    void placeAt(const QPoint &globalPointer, double r);

    QPointer<QWidget> m_speechWindow;
    QPointer<QWidget> m_windowView;
    std::unique_ptr<PointerTracker> m_tracker;
    std::unique_ptr<PresenterSurface> m_surface;
    bool m_triedSurface = false;
    QRect m_dot; // on the surface: the disc's square
    QColor m_dotColor;
    std::optional<QPoint> m_lastPointer; // on the surface, during this hold
};
