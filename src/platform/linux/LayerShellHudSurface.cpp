#include "LayerShellHudSurface.h"

#include "platform/DesktopSession.h"
#include "platform/linux/WaylandClient.h"
#include "util/VelLog.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QTimer>

#include <wayland-client.h>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

LayerShellHudSurface::LayerShellHudSurface(WaylandClient *client)
    : m_client(client)
{
}

LayerShellHudSurface::~LayerShellHudSurface()
{
    hide();
    releaseBuffers();
    m_client->flush();
}

void LayerShellHudSurface::releaseBuffers()
{
    for (Buffer &b : m_buffers) {
        if (b.buffer)
            wl_buffer_destroy(b.buffer);
        if (b.data)
            ::munmap(b.data, size_t(b.size.width() * b.size.height() * 4));
        b = Buffer {};
    }
}

LayerShellHudSurface::Buffer *LayerShellHudSurface::freeBuffer(const QSize &size)
{
    for (Buffer &b : m_buffers) {
        if (b.buffer && b.size != size && !b.busy) {
            wl_buffer_destroy(b.buffer);
            ::munmap(b.data, size_t(b.size.width() * b.size.height() * 4));
            b = Buffer {};
        }
    }
    for (Buffer &b : m_buffers) {
        if (b.buffer && !b.busy)
            return &b;
    }
    for (Buffer &b : m_buffers) {
        if (b.buffer)
            continue;
        uchar *data = nullptr;
        b.buffer = m_client->createShmBuffer(
            "travik-vazade-hud", size, size.width() * 4, WL_SHM_FORMAT_ARGB8888, &data);
        if (!b.buffer)
            return nullptr;
        b.owner = this;
        b.data = data;
        b.size = size;
        static const wl_buffer_listener listener = {[](void *data, wl_buffer *) {
            auto *buffer = static_cast<Buffer *>(data);
            buffer->busy = false;
            buffer->owner->draw();
        }};
        wl_buffer_add_listener(b.buffer, &listener, &b);
        return &b;
    }
    return nullptr; // both still with the compositor
}

void LayerShellHudSurface::create(const QSize &size, const QMargins &margins)
{
    m_surface = wl_compositor_create_surface(m_client->compositor());
    // An empty input region: clicks go through to the window below.
    wl_region *empty = wl_compositor_create_region(m_client->compositor());
    wl_surface_set_input_region(m_surface, empty);
    wl_region_destroy(empty);
    m_layer = zwlr_layer_shell_v1_get_layer_surface(
        m_client->layerShell(), m_surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "travik-vazade-hud");
    static const zwlr_layer_surface_v1_listener listener
        = {[](void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t, uint32_t) {
               zwlr_layer_surface_v1_ack_configure(layer, serial);
               auto *self = static_cast<LayerShellHudSurface *>(data);
               self->m_configured = true;
               self->draw();
           },
            [](void *data, zwlr_layer_surface_v1 *) {
                static_cast<LayerShellHudSurface *>(data)->m_closed = true;
            }};
    zwlr_layer_surface_v1_add_listener(m_layer, &listener, this);
    zwlr_layer_surface_v1_set_size(m_layer, uint32_t(size.width()), uint32_t(size.height()));
    zwlr_layer_surface_v1_set_anchor(
        m_layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_margin(m_layer, 0, margins.right(), margins.bottom(), 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        m_layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    // Neither pushes other windows aside nor is pushed by panels.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layer, -1);
    m_configured = false;
    m_closed = false;
    m_size = size;
    m_margins = margins;
    // The first buffer may only come after the first configure: draw() runs
    // then. Where none comes, the log says so once.
    wl_surface_commit(m_surface);
    static bool toldNotPlaced = false;
    QTimer::singleShot(1000, m_client, [alive = std::weak_ptr<int>(m_alive), surface = m_surface, this] {
        if (alive.expired() || m_surface != surface || m_configured || toldNotPlaced)
            return;
        toldNotPlaced = true;
        velLog(QStringLiteral("Wayland: the compositor did not place the HUD's layer surface"));
    });
}

bool LayerShellHudSurface::show(const QImage &image, const QMargins &margins)
{
    if (image.isNull() || m_client->isBroken())
        return false;
    if (m_surface && (m_closed || image.size() != m_size || margins != m_margins))
        hide();
    if (!m_surface)
        create(image.size(), margins);
    // ARGB32 premultiplied is the compositor's ARGB8888 on this byte order.
    m_image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    draw();
    return m_client->flush();
}

void LayerShellHudSurface::draw()
{
    if (!m_surface || !m_configured || m_closed || m_image.isNull())
        return;
    // Where the compositor still holds both buffers, the newest image is
    // drawn when it gives one back.
    Buffer *buffer = freeBuffer(m_image.size());
    if (!buffer)
        return;
    for (int y = 0; y < m_image.height(); ++y)
        std::memcpy(
            buffer->data + y * m_image.width() * 4, m_image.constScanLine(y), size_t(m_image.width() * 4));
    buffer->busy = true;
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    wl_surface_damage(m_surface, 0, 0, m_image.width(), m_image.height());
    wl_surface_commit(m_surface);
    m_image = QImage();
    m_client->flush();
}

void LayerShellHudSurface::hide()
{
    if (m_layer)
        zwlr_layer_surface_v1_destroy(m_layer);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_layer = nullptr;
    m_surface = nullptr;
    m_configured = false;
    m_image = QImage();
    m_client->flush();
}
