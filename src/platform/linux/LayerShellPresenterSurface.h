#pragma once

#include "platform/PresenterSurface.h"

#include <QImage>

#include <array>
#include <memory>
#include <vector>

class KwinPointerScript;
class WaylandClient;
struct wl_buffer;
struct wl_callback;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_surface;
struct zwlr_layer_surface_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

// A presenter overlay as a layer surface anchored to all four edges of the
// output, on the app's own Wayland connection: no keyboard interactivity, the
// default (full) input region so the pointer's moves reach it. Where KWin
// tells the pointer through a script of its own, the input region is empty
// instead: clicks and keys reach the window below during the hold. Two
// shared-memory buffers; each remembers what changed since it was last drawn,
// so a frame repaints only the old and the new place of what moved. Frames
// follow the compositor's frame callbacks: at most one per output refresh.
class LayerShellPresenterSurface : public PresenterSurface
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
    bool isShown() const override { return m_surface != nullptr && !m_closed; }
    QSize size() const override { return m_size; }
    std::optional<QPoint> pointer() const override { return m_pointerAt; }
    int framesDrawn() const override { return m_framesDrawn; }
    bool pointerFromScript() const override;
    std::optional<QPoint> screenOrigin() const override;

private:
    struct Buffer {
        LayerShellPresenterSurface *owner = nullptr;
        wl_buffer *buffer = nullptr;
        uchar *data = nullptr;
        QSize size;
        bool busy = false;
        QRegion stale; // changed since this buffer was last drawn
    };
    // A screen of the compositor, as far as the surface needs it.
    struct Output {
        uint32_t name = 0;
        wl_output *output = nullptr;
        QPoint origin;
    };
    void watchGlobals();
    Buffer *freeBuffer();
    void dropBuffer(Buffer &buffer);
    void drawFrame();
    void pointerAt(wl_surface *surface, int x, int y);
    void configured();
    void takePointerInput();
    void nudgePointer();

    WaylandClient *m_client;
    std::unique_ptr<KwinPointerScript> m_pointerScript;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layer = nullptr;
    wl_pointer *m_pointer = nullptr;
    // The compositor's globals, watched from the first show on: its screens
    // and the virtual pointer's manager.
    wl_registry *m_registry = nullptr;
    // The virtual pointer is made at the first show that takes the pointer,
    // and kept until the end.
    zwlr_virtual_pointer_manager_v1 *m_virtualPointerManager = nullptr;
    zwlr_virtual_pointer_v1 *m_virtualPointer = nullptr;
    wl_callback *m_frame = nullptr;
    // The compositor's screens, and the one the surface was last shown on.
    std::vector<std::unique_ptr<Output>> m_outputs;
    wl_output *m_shownOn = nullptr;
    bool m_configured = false;
    bool m_closed = false;
    QSize m_size;
    QRegion m_pending;
    Paint m_paint;
    Moved m_moved;
    std::optional<QPoint> m_pointerAt;
    int m_framesDrawn = 0;
    std::array<Buffer, 2> m_buffers;

    friend struct LayerShellPresenterSurfaceListeners;
    // Alive as long as this surface: a late check of the placement finds out.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
