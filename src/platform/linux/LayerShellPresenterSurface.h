#pragma once

#include "platform/PresenterSurface.h"
#include "platform/linux/WaylandBufferPool.h"
#include "platform/linux/WaylandClient.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class KwinPointerScript;
struct wl_callback;
struct wl_output;
struct wl_surface;
struct zwlr_layer_surface_v1;
struct zwlr_virtual_pointer_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;

// A presenter overlay as layer surfaces, one per screen, each anchored to all
// four edges of its output, on the app's own Wayland connection: no keyboard
// interactivity, the default (full) input region so the pointer's moves reach
// it. The tool is drawn on the screen the pointer is on and follows it to
// another; the others stay clear. Where KWin tells the pointer through a
// script of its own, the input region is empty instead: clicks and keys reach
// the window below during the hold. Where the seat has no pointer at all, the
// tool shows at the centre of the screen of the focused window.
//
// Each screen has two shared-memory buffers at that screen's scale; each
// remembers what changed since it was last drawn, so a frame repaints only
// the old and the new place of what moved. Frames follow the compositor's
// frame callbacks: at most one per output refresh. A screen unplugged during
// the hold takes its surface with it; a broken connection ends the hold.
class LayerShellPresenterSurface : public QObject, public PresenterSurface, public WaylandPointerWatcher
{
public:
    // With `pointerScript`, the pointer comes from it and the surface takes
    // no input; without one (or when KWin would not run it) the surface
    // takes the pointer input of the whole output.
    explicit LayerShellPresenterSurface(
        WaylandClient *client, std::unique_ptr<KwinPointerScript> pointerScript = nullptr);
    ~LayerShellPresenterSurface() override;

    bool show(Layer layer, Paint paint, Moved moved) override;
    void update(const QRegion &changed) override;
    void hide() override;
    bool isShown() const override { return m_shown; }
    QSize size() const override;
    std::optional<QPoint> pointer() const override { return m_pointerAt; }
    int framesDrawn() const override { return m_framesDrawn; }
    bool pointerFromScript() const override;
    std::optional<QPoint> screenOrigin() const override;

    // The output the tool is drawn on (the pointer's), null before it is known.
    wl_output *activeOutput() const;
    // Called when the tool moves to another screen (or loses its screen).
    void setActiveChanged(std::function<void()> changed) { m_activeChanged = std::move(changed); }
    // The scale of the screen the tool is drawn on.
    qreal activeScale() const;

    // WaylandPointerWatcher
    void pointerAt(wl_surface *surface, const QPoint &position) override;

private:
    struct Screen {
        LayerShellPresenterSurface *owner = nullptr;
        wl_output *output = nullptr;
        wl_surface *surface = nullptr;
        zwlr_layer_surface_v1 *layer = nullptr;
        wp_fractional_scale_v1 *fractional = nullptr;
        wp_viewport *viewport = nullptr;
        wl_callback *frame = nullptr;
        std::unique_ptr<WaylandBufferPool> buffers;
        bool configured = false;
        bool closed = false;
        QSize size; // logical
        qreal preferredScale = 0;
        QRegion pending;
    };
    void addScreen(wl_output *output);
    void dropScreen(Screen &screen);
    void removeScreen(wl_output *output);
    Screen *screenOf(wl_surface *surface) const;
    qreal scaleOf(const Screen &screen) const;
    void configured(Screen &screen, bool first);
    void drawFrame(Screen &screen);
    void activate(Screen *screen);
    void moveTo(Screen *screen, const QPoint &position);
    void placeWithoutPointer();
    void startPointer();
    // The overlay's own input where the seat has a pointer, else the centre.
    void followSeatPointer();
    void takePointerInput();
    void nudgePointer();

    WaylandClient *m_client;
    std::unique_ptr<KwinPointerScript> m_pointerScript;
    zwlr_virtual_pointer_v1 *m_virtualPointer = nullptr;
    std::vector<std::unique_ptr<Screen>> m_screens;
    Screen *m_active = nullptr;
    Layer m_layer = Layer::Overlay;
    bool m_shown = false;
    bool m_pointerStarted = false;
    bool m_takesInput = false;
    // Moves by nothing sent in this hold (see nudgePointer()).
    int m_nudges = 0;
    static constexpr int kNudgeRetries = 5;
    static constexpr int kNudgeRetryMs = 100;
    Paint m_paint;
    Moved m_moved;
    std::function<void()> m_activeChanged;
    std::optional<QPoint> m_pointerAt;
    int m_framesDrawn = 0;

    friend struct LayerShellPresenterSurfaceListeners;
    // Alive as long as this surface: a late check of the placement finds out.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
