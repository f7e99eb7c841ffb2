#pragma once

#include "platform/HudSurface.h"
#include "platform/linux/WaylandBufferPool.h"

#include <QImage>
#include <QObject>

#include <memory>

class WaylandClient;
struct wl_output;
struct wl_surface;
struct zwlr_layer_surface_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;

// A HUD on the compositor's overlay layer (wlroots' layer shell), on the
// app's own connection: anchored to the lower right of the screen of the
// focused window, no keyboard interactivity and an empty input region, so it
// never takes the focus or a click. Drawn at that screen's scale: integer
// scales through the buffer scale, fractional ones through the compositor's
// preferred scale and a viewport where it offers them. Nothing waits for the
// compositor: the newest image is drawn as soon as the surface is configured
// and a buffer is free.
class LayerShellHudSurface : public QObject, public HudSurface
{
public:
    explicit LayerShellHudSurface(WaylandClient *client);
    ~LayerShellHudSurface() override;
    bool show(const QImage &image, const QMargins &margins) override;
    void hide() override;
    bool isShown() const override { return m_surface && !m_closed; }
    qreal scale() const override;
    void setRescaled(std::function<void()> rescaled) override { m_rescaled = std::move(rescaled); }
    std::optional<QRect> frame() const override;
    qreal bufferScale() const override { return m_bufferScale; }

private:
    void create(const QSize &size, const QMargins &margins, wl_output *output);
    void draw();
    wl_output *targetOutput() const;

    friend struct LayerShellHudListeners;
    WaylandClient *m_client;
    WaylandBufferPool m_buffers;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layer = nullptr;
    wp_fractional_scale_v1 *m_fractional = nullptr;
    wp_viewport *m_viewport = nullptr;
    wl_output *m_output = nullptr; // asked for; null leaves it to the compositor
    wl_output *m_shownOn = nullptr; // where the compositor says it is
    qreal m_preferredScale = 0; // told by the compositor (fractional), 0 until then
    qreal m_bufferScale = 1.0;
    bool m_configured = false;
    bool m_closed = false;
    QSize m_size; // logical
    QMargins m_margins;
    QImage m_image; // the newest image, not drawn yet
    std::function<void()> m_rescaled;
    // Alive as long as this surface: a late check of the placement finds out.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
