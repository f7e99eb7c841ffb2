#include "LayerShellPresenterSurface.h"

#include <QTimer>

#include "platform/DesktopSession.h"
#include "platform/PresenterBackends.h"
#include "platform/linux/KwinPointerScript.h"
#include "platform/linux/WaylandClient.h"
#include "platform/linux/XWaylandPresenterSurface.h"
#include "util/VelLog.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QPainter>

#include <wayland-client.h>

#include <cstring>
#include <ctime>

#include <sys/mman.h>
#include <unistd.h>

namespace {
extern const wl_output_listener kOutputListener;
} // namespace

// The protocol's callbacks, with access to the surface's state.
struct LayerShellPresenterSurfaceListeners {
    using Self = LayerShellPresenterSurface;

    static void configure(
        void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t width, uint32_t height)
    {
        auto *self = static_cast<Self *>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        const QSize size {int(width), int(height)};
        if (self->m_configured && size != self->m_size) {
            // The output changed size: everything is drawn anew.
            self->m_size = size;
            self->update(QRegion(QRect(QPoint(0, 0), size)));
        }
        self->m_size = size;
        const bool first = !self->m_configured;
        self->m_configured = true;
        if (first)
            self->configured();
    }
    static void closed(void *data, zwlr_layer_surface_v1 *)
    {
        auto *self = static_cast<Self *>(data);
        self->m_closed = true;
    }
    static void frameDone(void *data, wl_callback *callback, uint32_t)
    {
        auto *self = static_cast<Self *>(data);
        wl_callback_destroy(callback);
        self->m_frame = nullptr;
        self->drawFrame();
    }
    static void released(void *data, wl_buffer *)
    {
        auto *buffer = static_cast<Self::Buffer *>(data);
        buffer->busy = false;
        if (!buffer->owner->m_frame)
            buffer->owner->drawFrame();
    }
    // The screens, and the virtual pointer's manager (for the nudge below).
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<Self *>(data);
        if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
            if (!self->m_virtualPointerManager)
                self->m_virtualPointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                    wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
            return;
        }
        if (std::strcmp(interface, wl_output_interface.name) != 0)
            return;
        auto output = std::make_unique<Self::Output>();
        output->name = name;
        output->output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        wl_output_add_listener(output->output, &kOutputListener, output.get());
        self->m_outputs.push_back(std::move(output));
    }
    static void outputGone(void *data, wl_registry *, uint32_t name)
    {
        auto *self = static_cast<Self *>(data);
        for (auto it = self->m_outputs.begin(); it != self->m_outputs.end(); ++it) {
            if ((*it)->name != name)
                continue;
            if (self->m_shownOn == (*it)->output)
                self->m_shownOn = nullptr;
            wl_output_destroy((*it)->output);
            self->m_outputs.erase(it);
            return;
        }
    }
    static void outputGeometry(void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t,
        const char *, const char *, int32_t)
    {
        static_cast<Self::Output *>(data)->origin = QPoint(x, y);
    }
    static void surfaceEnter(void *data, wl_surface *, wl_output *output)
    {
        static_cast<Self *>(data)->m_shownOn = output;
    }
    static void surfaceLeave(void *data, wl_surface *, wl_output *output)
    {
        auto *self = static_cast<Self *>(data);
        if (self->m_shownOn == output)
            self->m_shownOn = nullptr;
    }
    static void enter(void *data, wl_pointer *, uint32_t, wl_surface *surface, wl_fixed_t x, wl_fixed_t y)
    {
        static_cast<Self *>(data)->pointerAt(surface, wl_fixed_to_int(x), wl_fixed_to_int(y));
    }
    static void motion(void *data, wl_pointer *, uint32_t, wl_fixed_t x, wl_fixed_t y)
    {
        auto *self = static_cast<Self *>(data);
        self->pointerAt(self->m_surface, wl_fixed_to_int(x), wl_fixed_to_int(y));
    }
};

namespace {
const zwlr_layer_surface_v1_listener kLayerListener
    = {LayerShellPresenterSurfaceListeners::configure, LayerShellPresenterSurfaceListeners::closed};
const wl_callback_listener kFrameListener = {LayerShellPresenterSurfaceListeners::frameDone};
const wl_buffer_listener kBufferListener = {LayerShellPresenterSurfaceListeners::released};
const wl_registry_listener kRegistryListener
    = {LayerShellPresenterSurfaceListeners::global, LayerShellPresenterSurfaceListeners::outputGone};
// Bound at version 1: only its first two events come.
const wl_output_listener kOutputListener = [] {
    wl_output_listener l {};
    l.geometry = LayerShellPresenterSurfaceListeners::outputGeometry;
    l.mode = [](void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {};
    return l;
}();
// The surface's first version: only enter and leave.
const wl_surface_listener kSurfaceListener = [] {
    wl_surface_listener l {};
    l.enter = LayerShellPresenterSurfaceListeners::surfaceEnter;
    l.leave = LayerShellPresenterSurfaceListeners::surfaceLeave;
    return l;
}();
const wl_pointer_listener kPointerListener = [] {
    wl_pointer_listener l {};
    l.enter = LayerShellPresenterSurfaceListeners::enter;
    l.leave = [](void *, wl_pointer *, uint32_t, wl_surface *) {};
    l.motion = LayerShellPresenterSurfaceListeners::motion;
    // A click or a scroll during the hold ends here: the window below never
    // sees it (the price of seeing the pointer at all).
    l.button = [](void *, wl_pointer *, uint32_t, uint32_t, uint32_t, uint32_t) {};
    l.axis = [](void *, wl_pointer *, uint32_t, uint32_t, wl_fixed_t) {};
    return l;
}();
} // namespace

LayerShellPresenterSurface::LayerShellPresenterSurface(
    WaylandClient *client, std::unique_ptr<KwinPointerScript> pointerScript)
    : m_client(client)
    , m_pointerScript(std::move(pointerScript))
{
}

LayerShellPresenterSurface::~LayerShellPresenterSurface()
{
    hide();
    if (m_virtualPointer)
        zwlr_virtual_pointer_v1_destroy(m_virtualPointer);
    if (m_virtualPointerManager)
        zwlr_virtual_pointer_manager_v1_destroy(m_virtualPointerManager);
    for (const auto &output : m_outputs)
        wl_output_destroy(output->output);
    if (m_registry)
        wl_registry_destroy(m_registry);
    m_client->flush();
}

bool LayerShellPresenterSurface::show(Layer layer, Paint paint, Moved moved)
{
    hide();
    if (m_client->isBroken())
        return false;
    m_paint = std::move(paint);
    m_moved = std::move(moved);
    watchGlobals();
    m_surface = wl_compositor_create_surface(m_client->compositor());
    wl_surface_add_listener(m_surface, &kSurfaceListener, this);
    m_layer = zwlr_layer_shell_v1_get_layer_surface(m_client->layerShell(), m_surface, nullptr,
        layer == Layer::Top ? ZWLR_LAYER_SHELL_V1_LAYER_TOP : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
        "travik-vazade-presenter");
    zwlr_layer_surface_v1_add_listener(m_layer, &kLayerListener, this);
    // Anchored to every edge with no size of its own: the whole output.
    zwlr_layer_surface_v1_set_anchor(m_layer,
        ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
            | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(m_layer, 0, 0);
    // Over panels too, and pushing nothing aside.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        m_layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    if (m_pointerScript) {
        // Nothing of the input: the slide below keeps its clicks.
        wl_region *none = wl_compositor_create_region(m_client->compositor());
        wl_surface_set_input_region(m_surface, none);
        wl_region_destroy(none);
    }
    m_configured = false;
    m_closed = false;
    // The rest follows when the compositor has placed the surface
    // (configured()); nothing here waits for it.
    wl_surface_commit(m_surface);
    m_client->flush();
    QTimer::singleShot(1000, m_client, [alive = std::weak_ptr<int>(m_alive), this, surface = m_surface] {
        if (alive.expired() || m_surface != surface || m_configured)
            return;
        velLog(QStringLiteral("Wayland: the compositor did not place the presenter overlay's layer surface"));
        hide();
    });
    return true;
}

void LayerShellPresenterSurface::configured()
{
    if (m_closed || m_size.isEmpty()) {
        velLog(QStringLiteral("Wayland: the compositor did not place the presenter overlay's layer surface"));
        hide();
        return;
    }
    // The pointer is asked for before the first buffer maps the surface: a
    // compositor that tells where the pointer is as the surface appears under
    // it tells only the pointers the app already has.
    if (!m_pointerScript)
        takePointerInput();
    m_pending = QRegion(QRect(QPoint(0, 0), m_size));
    drawFrame();
    // KWin's global position maps onto the surface as it covers the output
    // at the origin.
    if (m_pointerScript
        && !m_pointerScript->start(
            [this](const QPoint &global) { pointerAt(m_surface, global.x(), global.y()); },
            [this, surface = m_surface] {
                // KWin would not run it: the overlay's own input, then.
                if (m_surface != surface || m_pointer)
                    return;
                takePointerInput();
                nudgePointer();
            }))
        takePointerInput();
    if (m_pointer)
        nudgePointer();
}

void LayerShellPresenterSurface::watchGlobals()
{
    if (m_registry)
        return;
    m_registry = wl_display_get_registry(m_client->display());
    wl_registry_add_listener(m_registry, &kRegistryListener, this);
    // The screens, then where each sits: known before the surface enters one
    // without waiting, as the compositor answers in order (the screens are
    // bound before the surface's first buffer is sent).
    m_client->flush();
}

std::optional<QPoint> LayerShellPresenterSurface::screenOrigin() const
{
    if (!isShown())
        return std::nullopt;
    for (const auto &output : m_outputs) {
        if (output->output == m_shownOn)
            return output->origin;
    }
    return std::nullopt;
}

bool LayerShellPresenterSurface::pointerFromScript() const
{
    return m_pointerScript && m_pointerScript->isRunning();
}

void LayerShellPresenterSurface::takePointerInput()
{
    if (m_pointerScript) {
        // Back to the default, the whole surface: the script would not run.
        wl_surface_set_input_region(m_surface, nullptr);
        wl_surface_commit(m_surface);
    }
    // The seat may have gained its pointer since the app started (a mouse
    // plugged in): asked for at every show.
    m_pointer = wl_seat_get_pointer(m_client->seat());
    wl_pointer_add_listener(m_pointer, &kPointerListener, this);
    m_client->flush();
}

void LayerShellPresenterSurface::nudgePointer()
{
    // sway 1.10 looks for the surface under the pointer as the surface maps,
    // before its first buffer is in place: it finds the window below and the
    // overlay hears of the pointer only at its first move, so the tool would
    // not show until the presenter moves the mouse. A move by nothing, from a
    // virtual pointer of the app's own, has the compositor look again (and
    // tells the pointer's place where it already had).
    if (!m_virtualPointer) {
        if (!m_virtualPointerManager)
            return;
        m_virtualPointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
            m_virtualPointerManager, m_client->seat());
    }
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
    zwlr_virtual_pointer_v1_motion(m_virtualPointer, ms, wl_fixed_from_int(0), wl_fixed_from_int(0));
    zwlr_virtual_pointer_v1_frame(m_virtualPointer);
    m_client->flush();
}

void LayerShellPresenterSurface::pointerAt(wl_surface *surface, int x, int y)
{
    if (!m_surface || surface != m_surface)
        return;
    const QPoint at(x, y);
    if (m_pointerAt == at)
        return;
    m_pointerAt = at;
    if (m_moved)
        m_moved(at);
}

void LayerShellPresenterSurface::update(const QRegion &changed)
{
    if (!m_surface)
        return;
    m_pending += changed.intersected(QRect(QPoint(0, 0), m_size));
    if (!m_frame)
        drawFrame();
}

void LayerShellPresenterSurface::dropBuffer(Buffer &b)
{
    if (b.buffer)
        wl_buffer_destroy(b.buffer);
    if (b.data)
        ::munmap(b.data, size_t(b.size.width()) * size_t(b.size.height()) * 4);
    b = Buffer {};
}

LayerShellPresenterSurface::Buffer *LayerShellPresenterSurface::freeBuffer()
{
    for (Buffer &b : m_buffers) {
        if (b.buffer && !b.busy && b.size != m_size)
            dropBuffer(b);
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
            "travik-vazade-presenter", m_size, m_size.width() * 4, WL_SHM_FORMAT_ARGB8888, &data);
        if (!b.buffer)
            return nullptr;
        b.owner = this;
        b.data = data;
        b.size = m_size;
        // A new buffer holds nothing yet.
        b.stale = QRegion(QRect(QPoint(0, 0), m_size));
        wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
        return &b;
    }
    return nullptr; // both with the compositor: drawn when one comes back
}

void LayerShellPresenterSurface::drawFrame()
{
    if (!m_surface || !m_configured || m_closed || m_frame || m_pending.isEmpty() || !m_paint)
        return;
    Buffer *buffer = freeBuffer();
    if (!buffer)
        return;
    const QRegion region = m_pending + buffer->stale;
    {
        // ARGB32 premultiplied is the compositor's ARGB8888 on this byte order.
        QImage canvas(buffer->data, m_size.width(), m_size.height(), m_size.width() * 4,
            QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        painter.setClipRegion(region);
        m_paint(painter, region);
    }
    for (Buffer &other : m_buffers) {
        if (&other != buffer && other.buffer)
            other.stale += m_pending;
    }
    buffer->stale = QRegion();
    buffer->busy = true;
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    for (const QRect &r : m_pending)
        wl_surface_damage(m_surface, r.x(), r.y(), r.width(), r.height());
    m_pending = QRegion();
    m_frame = wl_surface_frame(m_surface);
    wl_callback_add_listener(m_frame, &kFrameListener, this);
    wl_surface_commit(m_surface);
    m_client->flush();
    ++m_framesDrawn;
}

void LayerShellPresenterSurface::hide()
{
    if (m_pointerScript)
        m_pointerScript->stop();
    if (m_pointer)
        wl_pointer_destroy(m_pointer);
    if (m_frame)
        wl_callback_destroy(m_frame);
    if (m_layer)
        zwlr_layer_surface_v1_destroy(m_layer);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_pointer = nullptr;
    m_frame = nullptr;
    m_layer = nullptr;
    m_surface = nullptr;
    m_shownOn = nullptr;
    m_configured = false;
    m_pending = QRegion();
    m_pointerAt.reset();
    // Nothing is kept between holds: two full-screen buffers are megabytes.
    for (Buffer &b : m_buffers)
        dropBuffer(b);
    m_client->flush();
}
