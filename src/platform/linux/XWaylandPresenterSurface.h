#pragma once

#include "platform/PresenterSurface.h"

#include <QRasterWindow>

// A presenter overlay as a full-screen override-redirect window through
// XWayland, for compositors without a layer shell (GNOME): the compositor
// keeps override-redirect windows above every native one, full-screen slides
// included, and never gives them the keyboard focus. XWayland learns where
// the pointer is only while it is over one of its own surfaces, so this
// window takes the pointer input of the whole screen while it is shown (an
// InputOnly window would have no surface of its own): the moves reach it,
// and so does a click during the hold. It repaints only what the tool says
// changed, at most once per event-loop pass.
class XWaylandPresenterSurface : public PresenterSurface
{
public:
    XWaylandPresenterSurface();
    ~XWaylandPresenterSurface() override;

    bool show(Layer layer, Paint paint, Moved moved) override;
    void update(const QRegion &changed) override;
    void hide() override;
    bool isShown() const override;
    QSize size() const override;
    std::optional<QPoint> pointer() const override { return m_pointerAt; }
    int framesDrawn() const override { return m_framesDrawn; }

private:
    class Window;
    void pointerAt(const QPoint &position);

    std::unique_ptr<Window> m_window;
    Paint m_paint;
    Moved m_moved;
    std::optional<QPoint> m_pointerAt;
    int m_framesDrawn = 0;
};
