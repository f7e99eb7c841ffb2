#pragma once

#include "platform/HudSurface.h"

#include <QImage>

#include <array>
#include <memory>

class WaylandClient;
struct wl_surface;
struct wl_buffer;
struct zwlr_layer_surface_v1;

// A HUD on the compositor's overlay layer (wlroots' layer shell), on the
// app's own connection: anchored to the lower right, no keyboard
// interactivity and an empty input region, so it never takes the focus or a
// click. The image is copied into shared-memory buffers (two, so one can be
// drawn while the compositor still reads the other). Nothing waits for the
// compositor: the newest image is drawn as soon as the surface is configured
// and a buffer is free.
class LayerShellHudSurface : public HudSurface
{
public:
    explicit LayerShellHudSurface(WaylandClient *client);
    ~LayerShellHudSurface() override;
    bool show(const QImage &image, const QMargins &margins) override;
    void hide() override;
    bool isShown() const override { return m_surface && !m_closed; }

private:
    struct Buffer {
        LayerShellHudSurface *owner = nullptr;
        wl_buffer *buffer = nullptr;
        uchar *data = nullptr;
        QSize size;
        bool busy = false;
    };
    Buffer *freeBuffer(const QSize &size);
    void releaseBuffers();
    void create(const QSize &size, const QMargins &margins);
    void draw();

    WaylandClient *m_client;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layer = nullptr;
    bool m_configured = false;
    bool m_closed = false;
    QSize m_size;
    QMargins m_margins;
    std::array<Buffer, 2> m_buffers;
    QImage m_image; // the newest image, not drawn yet
    // Alive as long as this surface: a late check of the placement finds out.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
