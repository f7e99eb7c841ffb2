/*
 * Shows the HUD image as a click-through layer surface on the overlay layer, anchored to the lower
 * right of a screen. Each show() converts the image, replaces the surface when the size, margins
 * or target screen changed or the compositor closed it, and keeps the image in m_image until
 * draw() can copy it into a pooled buffer. draw() runs after the first configure and whenever the
 * pool gives a buffer back. The listeners below write m_configured, m_shownOn and
 * m_preferredScale, and scale() reads them. hide() destroys every protocol object. m_alive lets
 * delayed checks tell whether this object still exists.
 */
#include "LayerShellHudSurface.h"

#include "platform/linux/WaylandClient.h"
#include "platform/linux/WaylandFocusTracker.h"
#include "platform/linux/WaylandOutputs.h"
#include "util/VelLog.h"

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QTimer>

#include <wayland-client.h>

#include <cmath>
#include <cstring>

// The protocol callbacks; as a friend they reach the private state, and `data` is the surface
// passed to each add_listener call.
struct LayerShellHudListeners {
    using Self = LayerShellHudSurface;
    // The ack comes first, so the buffer draw() commits belongs to this configuration. The width
    // and height are ignored because the size was set with set_size. An image stored before the
    // configure arrived is drawn here.
    static void configure(void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t, uint32_t)
    {
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        auto *self = static_cast<Self *>(data);
        self->m_configured = true;
        self->draw();
    }
    // Only marks it closed: isShown() turns false, and the next show() sees m_closed and builds a
    // new surface.
    static void closed(void *data, zwlr_layer_surface_v1 *)
    {
        static_cast<Self *>(data)->m_closed = true;
    }
    // While there is no preferred fractional scale, scale() depends on m_shownOn. Moving from a
    // 1.0 screen to a 2.0 screen therefore changes it, and the rescaled callback lets the owner
    // render again.
    static void enter(void *data, wl_surface *, wl_output *output)
    {
        auto *self = static_cast<Self *>(data);
        const qreal before = self->scale();
        self->m_shownOn = output;
        if (self->scale() != before && self->m_rescaled)
            self->m_rescaled();
    }
    // Only the screen remembered is forgotten; leaving some other screen the surface also touched
    // keeps m_shownOn.
    static void leave(void *data, wl_surface *, wl_output *output)
    {
        auto *self = static_cast<Self *>(data);
        if (self->m_shownOn == output)
            self->m_shownOn = nullptr;
    }
    // The value is in 120ths: 180 gives 1.5. scale() uses it only while the viewporter exists.
    static void preferredScale(void *data, wp_fractional_scale_v1 *, uint32_t scale)
    {
        auto *self = static_cast<Self *>(data);
        const qreal before = self->scale();
        self->m_preferredScale = scale / 120.0;
        if (self->scale() != before && self->m_rescaled)
            self->m_rescaled();
    }
};

namespace {
const zwlr_layer_surface_v1_listener kLayerListener
    = {LayerShellHudListeners::configure, LayerShellHudListeners::closed};
const wl_surface_listener kSurfaceListener = [] {
    wl_surface_listener l {};
    l.enter = LayerShellHudListeners::enter;
    l.leave = LayerShellHudListeners::leave;
    return l;
}();
const wp_fractional_scale_v1_listener kFractionalListener = {LayerShellHudListeners::preferredScale};
} // namespace

// The pool calls draw() when the compositor releases a buffer, so an image that found both buffers
// busy is drawn then.
LayerShellHudSurface::LayerShellHudSurface(WaylandClient *client)
    : m_client(client)
    , m_buffers(client, "travik-vazade-hud", [this] { draw(); })
{
    // The connection or the screen the HUD is on goes away: the next show
    // places it anew.
    connect(m_client, &WaylandClient::disconnected, this, [this] { hide(); });
    // Both the screen asked for and the one reported by enter count, since either can differ from
    // the other.
    connect(m_client->outputs(), &WaylandOutputs::removed, this, [this](wl_output *output) {
        if (m_surface && (output == m_output || output == m_shownOn))
            hide();
    });
}

// Flushed so the destroy requests from hide() reach the compositor before this object is gone.
LayerShellHudSurface::~LayerShellHudSurface()
{
    hide();
    m_client->flush();
}

// Null when there is no focus tracker or it knows no screen; create() passes null on, which leaves
// the choice to the compositor.
wl_output *LayerShellHudSurface::targetOutput() const
{
    WaylandFocusTracker *focus = m_client->focus();
    return focus ? focus->activeOutput() : nullptr;
}

// Order of preference: the compositor's fractional scale (only with a surface and a viewporter),
// then the scale of the screen shown on, or else of the target screen. With a single screen, that
// screen's scale is used even when neither is known, for example 2 on one 2x monitor. Otherwise it
// is 1.0.
qreal LayerShellHudSurface::scale() const
{
    if (m_surface && m_preferredScale > 0 && m_client->viewporter())
        return m_preferredScale;
    const wl_output *on = m_surface && m_shownOn ? m_shownOn : targetOutput();
    const WaylandOutput *output = m_client->outputs() ? m_client->outputs()->find(on) : nullptr;
    if (!output && m_client->outputs() && m_client->outputs()->list().size() == 1)
        output = m_client->outputs()->first();
    return output ? output->scale : 1.0;
}

// Computed from the anchor, in global logical coordinates. Example: screen at (1920,0) sized
// 2560x1440, right margin 20, bottom margin 30, size 300x100 gives x = 1920+2560-20-300 = 4160 and
// y = 1440-30-100 = 1310.
std::optional<QRect> LayerShellHudSurface::frame() const
{
    if (!isShown() || !m_client->outputs())
        return std::nullopt;
    const WaylandOutput *output = m_client->outputs()->find(m_shownOn ? m_shownOn : m_output);
    if (!output)
        return std::nullopt;
    const QRect screen = output->geometry();
    return QRect(QPoint(screen.x() + screen.width() - m_margins.right() - m_size.width(),
                     screen.y() + screen.height() - m_margins.bottom() - m_size.height()),
        m_size);
}

// The fractional scale and viewport objects are made before the layer surface and its first
// commit, so a preferred scale can arrive along with the first configure.
void LayerShellHudSurface::create(const QSize &size, const QMargins &margins, wl_output *output)
{
    m_surface = wl_compositor_create_surface(m_client->compositor());
    wl_surface_add_listener(m_surface, &kSurfaceListener, this);
    // An empty input region: clicks go through to the window below.
    wl_region *empty = wl_compositor_create_region(m_client->compositor());
    wl_surface_set_input_region(m_surface, empty);
    wl_region_destroy(empty);
    // Both are needed: a fractional scale is of no use without a viewport to map the larger buffer
    // back to the logical size.
    if (m_client->fractionalScale() && m_client->viewporter()) {
        m_fractional = wp_fractional_scale_manager_v1_get_fractional_scale(m_client->fractionalScale(), m_surface);
        wp_fractional_scale_v1_add_listener(m_fractional, &kFractionalListener, this);
        m_viewport = wp_viewporter_get_viewport(m_client->viewporter(), m_surface);
    }
    m_layer = zwlr_layer_shell_v1_get_layer_surface(
        m_client->layerShell(), m_surface, output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "travik-vazade-hud");
    zwlr_layer_surface_v1_add_listener(m_layer, &kLayerListener, this);
    zwlr_layer_surface_v1_set_size(m_layer, uint32_t(size.width()), uint32_t(size.height()));
    zwlr_layer_surface_v1_set_anchor(
        m_layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Margins go top, right, bottom, left; only right and bottom matter for a bottom-right anchor.
    zwlr_layer_surface_v1_set_margin(m_layer, 0, margins.right(), margins.bottom(), 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        m_layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    // Neither pushes other windows aside nor is pushed by panels.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layer, -1);
    // State from an earlier surface must not carry over; m_configured stays false until this
    // surface's configure.
    m_configured = false;
    m_closed = false;
    m_size = size;
    m_margins = margins;
    m_output = output;
    m_shownOn = output;
    // The first buffer may only come after the first configure: draw() runs
    // then. Where none comes, the log says so once.
    wl_surface_commit(m_surface);
    // Static, so the message appears at most once per process, whichever HUD instance hits it.
    static bool toldNotPlaced = false;
    // The surface pointer is captured: if hide() and create() replaced the surface within the
    // second, the check concerns a surface that is gone and stays silent.
    QTimer::singleShot(1000, this, [alive = std::weak_ptr<int>(m_alive), surface = m_surface, this] {
        if (alive.expired() || m_surface != surface || m_configured || toldNotPlaced)
            return;
        toldNotPlaced = true;
        velLog(QStringLiteral("Wayland: the compositor did not place the HUD's layer surface"));
    });
}

// Returns false without touching the current surface when the image is null or the client lacks a
// compositor or layer shell; otherwise it returns the result of the flush.
bool LayerShellHudSurface::show(const QImage &image, const QMargins &margins)
{
    if (image.isNull() || m_client->isBroken() || !m_client->compositor() || !m_client->layerShell())
        return false;
    // The logical size: a 600x200 image with ratio 2 gives 300x100. Ratios below 1 count as 1.
    const qreal ratio = std::max<qreal>(image.devicePixelRatio(), 1.0);
    const QSize size(qRound(image.width() / ratio), qRound(image.height() / ratio));
    // On the screen of the window the user works in, where the compositor
    // tells which that is.
    wl_output *output = targetOutput();
    // Size, anchor margins and output are sent only at creation, so any change needs a new
    // surface. A null target (focus unknown) keeps the current screen.
    if (m_surface
        && (m_closed || size != m_size || margins != m_margins || (output && output != m_output)))
        hide();
    if (!m_surface)
        create(size, margins, output);
    // ARGB32 premultiplied is the compositor's ARGB8888 on this byte order.
    m_image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    draw();
    return m_client->flush();
}

// Each row is copied from constScanLine into the buffer as width×4 bytes, packed one after the
// other.
void LayerShellHudSurface::draw()
{
    if (!m_surface || !m_configured || m_closed || m_image.isNull())
        return;
    // Where the compositor still holds both buffers, the newest image is
    // drawn when it gives one back.
    WaylandBufferPool::Buffer *buffer = m_buffers.acquire(m_image.size());
    if (!buffer)
        return;
    for (int y = 0; y < m_image.height(); ++y)
        std::memcpy(
            buffer->data + y * m_image.width() * 4, m_image.constScanLine(y), size_t(m_image.width() * 4));
    const qreal ratio = std::max<qreal>(m_image.devicePixelRatio(), 1.0);
    // With a viewport the buffer stays at scale 1 and is mapped to the logical size: a 450x150
    // buffer at 1.5 is shown as 300x100.
    if (m_viewport) {
        // Any scale: the pixels are fitted to the logical size.
        wl_surface_set_buffer_scale(m_surface, 1);
        wp_viewport_set_destination(m_viewport, m_size.width(), m_size.height());
    } else {
        // Without one, the ratio is rounded (1.5 gives 2). The buffer scale is set only when both
        // image sides divide by it, because a buffer whose size is not a multiple of its scale is
        // a protocol error.
        const int whole = std::max(1, int(std::lround(ratio)));
        if (m_image.width() % whole == 0 && m_image.height() % whole == 0)
            wl_surface_set_buffer_scale(m_surface, whole);
    }
    // Reports the image's own ratio, not the whole number the surface may have been given.
    m_bufferScale = ratio;
    m_buffers.attached(buffer);
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    wl_surface_damage_buffer(m_surface, 0, 0, m_image.width(), m_image.height());
    wl_surface_commit(m_surface);
    // Cleared so a later call, for example from a buffer release, does not commit the same image
    // again.
    m_image = QImage();
    m_client->flush();
}

// Child objects are destroyed before the surface they belong to. With m_surface null, isShown() is
// false; the function can also run when nothing was shown.
void LayerShellHudSurface::hide()
{
    if (m_viewport)
        wp_viewport_destroy(m_viewport);
    if (m_fractional)
        wp_fractional_scale_v1_destroy(m_fractional);
    if (m_layer)
        zwlr_layer_surface_v1_destroy(m_layer);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_viewport = nullptr;
    m_fractional = nullptr;
    m_layer = nullptr;
    m_surface = nullptr;
    m_shownOn = nullptr;
    m_output = nullptr;
    m_preferredScale = 0;
    m_configured = false;
    m_image = QImage();
    // Buffers are made on this connection: a new one may come.
    m_buffers.clear();
    m_client->flush();
}
