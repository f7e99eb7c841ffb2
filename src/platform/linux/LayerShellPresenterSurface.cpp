/*
 * Covers every screen with a transparent layer surface the size of the whole output while a
 * presenter tool is held, and draws the tool, through the paint callback, only on the active
 * screen. Each Screen owns its surface, layer surface, optional fractional-scale object and
 * viewport, pending frame callback and buffer pool, and the listeners below update it. The
 * pointer's place comes either from the KWin script, with the surfaces taking no input, or from
 * seat pointer events passed to pointerAt() after takePointerInput(). Without any pointer the tool
 * sits at the centre of the focused screen. moveTo() picks the active screen and reports the
 * position. drawFrame() paints the pending region, paced by frame callbacks. hide() stops the
 * script and drops all screens.
 */
#include "LayerShellPresenterSurface.h"

#include <QTimer>

#include "platform/linux/KwinPointerScript.h"
#include "platform/linux/WaylandClient.h"
#include "platform/linux/WaylandFocusTracker.h"
#include "platform/linux/WaylandOutputs.h"
#include "util/VelLog.h"

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QPainter>

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <ctime>

// The protocol's callbacks, with access to the surface's state.
struct LayerShellPresenterSurfaceListeners {
    using Self = LayerShellPresenterSurface;
    using Screen = LayerShellPresenterSurface::Screen;

    // `data` is the Screen. It is redrawn only on the first configure or a real resize; a repeated
    // configure with the same size is only acked.
    static void configure(
        void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t width, uint32_t height)
    {
        auto *screen = static_cast<Screen *>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        const QSize size {int(width), int(height)};
        const bool first = !screen->configured;
        const bool resized = !first && size != screen->size;
        screen->size = size;
        screen->configured = true;
        if (first || resized)
            screen->owner->configured(*screen, first);
    }
    // Removal is deferred to the event loop so the surface is not destroyed inside its own event.
    // The lambda captures the owner and output, not the Screen, which may be gone by then;
    // removeScreen() ignores an output it no longer has.
    static void closed(void *data, zwlr_layer_surface_v1 *)
    {
        auto *screen = static_cast<Screen *>(data);
        screen->closed = true;
        // Its screen is going; the surface goes after this event.
        QTimer::singleShot(0, screen->owner, [owner = screen->owner, output = screen->output] {
            owner->removeScreen(output);
        });
    }
    // With the callback cleared, drawFrame() may run again and paints whatever collected in
    // `pending` while the frame was outstanding; with nothing pending it returns.
    static void frameDone(void *data, wl_callback *callback, uint32_t)
    {
        auto *screen = static_cast<Screen *>(data);
        wl_callback_destroy(callback);
        screen->frame = nullptr;
        screen->owner->drawFrame(*screen);
    }
    // A change of the effective scale needs a whole-surface redraw at the new pixel size. Before
    // the first configure nothing is drawn here, since the first configure draws everything
    // anyway.
    static void preferredScale(void *data, wp_fractional_scale_v1 *, uint32_t scale)
    {
        auto *screen = static_cast<Screen *>(data);
        const qreal before = screen->owner->scaleOf(*screen);
        screen->preferredScale = scale / 120.0;
        if (screen->owner->scaleOf(*screen) != before && screen->configured) {
            screen->pending = QRegion(QRect(QPoint(0, 0), screen->size));
            screen->owner->drawFrame(*screen);
        }
    }
};

namespace {
const zwlr_layer_surface_v1_listener kLayerListener
    = {LayerShellPresenterSurfaceListeners::configure, LayerShellPresenterSurfaceListeners::closed};
const wl_callback_listener kFrameListener = {LayerShellPresenterSurfaceListeners::frameDone};
const wp_fractional_scale_v1_listener kFractionalListener
    = {LayerShellPresenterSurfaceListeners::preferredScale};
} // namespace

LayerShellPresenterSurface::LayerShellPresenterSurface(
    WaylandClient *client, std::unique_ptr<KwinPointerScript> pointerScript)
    : m_client(client)
    , m_pointerScript(std::move(pointerScript))
{
    // The virtual pointer belongs to the lost connection; nudgePointer() creates a new one on
    // demand.
    connect(m_client, &WaylandClient::disconnected, this, [this] {
        hide();
        if (m_virtualPointer)
            zwlr_virtual_pointer_v1_destroy(m_virtualPointer);
        m_virtualPointer = nullptr;
    });
    // Screens plugged in or out during a hold.
    connect(m_client->outputs(), &WaylandOutputs::added, this, [this](wl_output *output) {
        if (m_shown)
            addScreen(output);
    });
    connect(m_client->outputs(), &WaylandOutputs::removed, this,
        [this](wl_output *output) { removeScreen(output); });
    // A mouse plugged in during the hold: the tool follows it from its
    // first move.
    connect(m_client, &WaylandClient::pointerChanged, this, [this](bool present) {
        // Before the first configure, configured() starts the pointer itself; while the script
        // supplies positions, a seat pointer is not needed.
        if (!m_shown || !m_pointerStarted || pointerFromScript())
            return;
        if (present) {
            takePointerInput();
            nudgePointer();
        }
    });
}

LayerShellPresenterSurface::~LayerShellPresenterSurface()
{
    hide();
    if (m_virtualPointer)
        zwlr_virtual_pointer_v1_destroy(m_virtualPointer);
    m_client->flush();
}

// hide() first, so each show begins with no screens and a fresh pointer state. It returns true
// before any surface is placed; the one-second check below hides the overlay again if none was.
bool LayerShellPresenterSurface::show(Layer layer, Paint paint, Moved moved)
{
    hide();
    if (m_client->isBroken() || !m_client->compositor() || !m_client->layerShell() || !m_client->shm())
        return false;
    m_layer = layer;
    m_nudges = 0;
    m_paint = std::move(paint);
    m_moved = std::move(moved);
    m_shown = true;
    m_client->addPointerWatcher(this);
    bool any = false;
    for (const auto &output : m_client->outputs()->list()) {
        if (output->ready) {
            addScreen(output->output);
            any = true;
        }
    }
    // No screen described yet: the compositor's choice.
    if (!any)
        addScreen(nullptr);
    m_client->flush();
    // The weak pointer guards against this object being destroyed within the second. Only a
    // complete lack of configured screens counts as a failure.
    QTimer::singleShot(1000, this, [alive = std::weak_ptr<int>(m_alive), this] {
        if (alive.expired() || !m_shown)
            return;
        const bool placed = std::any_of(m_screens.begin(), m_screens.end(),
            [](const std::unique_ptr<Screen> &s) { return s->configured; });
        if (placed)
            return;
        velLog(QStringLiteral("Wayland: the compositor did not place the presenter overlay's layer surface"));
        hide();
    });
    return true;
}

void LayerShellPresenterSurface::addScreen(wl_output *output)
{
    // At most one surface per output, null included, so repeated added signals do nothing.
    for (const auto &screen : m_screens) {
        if (screen->output == output)
            return;
    }
    auto screen = std::make_unique<Screen>();
    Screen *s = screen.get();
    s->owner = this;
    s->output = output;
    // A returned buffer triggers drawing only while no frame callback is outstanding; otherwise
    // frameDone draws anyway.
    s->buffers = std::make_unique<WaylandBufferPool>(m_client, "travik-vazade-presenter", [this, s] {
        if (!s->frame)
            drawFrame(*s);
    });
    s->surface = wl_compositor_create_surface(m_client->compositor());
    if (m_client->fractionalScale() && m_client->viewporter()) {
        s->fractional = wp_fractional_scale_manager_v1_get_fractional_scale(m_client->fractionalScale(), s->surface);
        wp_fractional_scale_v1_add_listener(s->fractional, &kFractionalListener, s);
        s->viewport = wp_viewporter_get_viewport(m_client->viewporter(), s->surface);
    }
    s->layer = zwlr_layer_shell_v1_get_layer_surface(m_client->layerShell(), s->surface, output,
        m_layer == Layer::Top ? ZWLR_LAYER_SHELL_V1_LAYER_TOP : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
        "travik-vazade-presenter");
    zwlr_layer_surface_v1_add_listener(s->layer, &kLayerListener, s);
    // Anchored to every edge with no size of its own: the whole output.
    zwlr_layer_surface_v1_set_anchor(s->layer,
        ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
            | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(s->layer, 0, 0);
    // Over panels too, and pushing nothing aside.
    zwlr_layer_surface_v1_set_exclusive_zone(s->layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(s->layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    // With the script, positions need no input, so the region is emptied. Once input is taken, or
    // without a script, the whole surface takes input, so the seat pointer reaches pointerAt().
    if (m_pointerScript && !m_takesInput) {
        // Nothing of the input: the slide below keeps its clicks.
        wl_region *none = wl_compositor_create_region(m_client->compositor());
        wl_surface_set_input_region(s->surface, none);
        wl_region_destroy(none);
    }
    // The rest follows when the compositor has placed the surface
    // (configured()); nothing here waits for it.
    wl_surface_commit(s->surface);
    m_screens.push_back(std::move(screen));
    m_client->flush();
}

// Child objects go before the surface; the Screen itself stays for the caller to erase or clear.
void LayerShellPresenterSurface::dropScreen(Screen &s)
{
    if (s.frame)
        wl_callback_destroy(s.frame);
    if (s.viewport)
        wp_viewport_destroy(s.viewport);
    if (s.fractional)
        wp_fractional_scale_v1_destroy(s.fractional);
    if (s.layer)
        zwlr_layer_surface_v1_destroy(s.layer);
    if (s.surface)
        wl_surface_destroy(s.surface);
    s.frame = nullptr;
    s.viewport = nullptr;
    s.fractional = nullptr;
    s.layer = nullptr;
    s.surface = nullptr;
    // Nothing is kept between holds: full-screen buffers are megabytes.
    s.buffers.reset();
}

// A no-op for an output without a surface. The active screen is forgotten before its objects are
// dropped, and activeChanged runs only after the erase, so listeners see the remaining screens.
// With none left the overlay hides; otherwise, without any pointer source, the tool is placed
// again on a remaining screen.
void LayerShellPresenterSurface::removeScreen(wl_output *output)
{
    const auto it = std::find_if(m_screens.begin(), m_screens.end(),
        [output](const std::unique_ptr<Screen> &s) { return s->output == output; });
    if (it == m_screens.end())
        return;
    const bool wasActive = m_active == it->get();
    if (wasActive) {
        // The tool goes with its screen; it comes back where the pointer is
        // next seen (the compositor moves it to a screen still there).
        m_active = nullptr;
        m_pointerAt.reset();
    }
    dropScreen(**it);
    m_screens.erase(it);
    m_client->flush();
    if (wasActive && m_activeChanged)
        m_activeChanged();
    if (m_shown && m_screens.empty()) {
        velLog(QStringLiteral("Wayland: the presenter overlay's last screen went away"));
        hide();
    } else if (wasActive && m_shown && !m_client->hasPointer() && !pointerFromScript()) {
        placeWithoutPointer();
    }
}

LayerShellPresenterSurface::Screen *LayerShellPresenterSurface::screenOf(wl_surface *surface) const
{
    for (const auto &s : m_screens) {
        if (s->surface == surface)
            return s.get();
    }
    return nullptr;
}

// The fractional scale counts only with a viewport, for example 180/120 = 1.5; otherwise the
// output's scale is used, or 1.0 for an unknown output.
qreal LayerShellPresenterSurface::scaleOf(const Screen &screen) const
{
    if (screen.viewport && screen.preferredScale > 0)
        return screen.preferredScale;
    const WaylandOutput *output = m_client->outputs()->find(screen.output);
    return output ? output->scale : 1.0;
}

qreal LayerShellPresenterSurface::activeScale() const
{
    return m_active ? scaleOf(*m_active) : 1.0;
}

// A close or a 0x0 size leaves no usable surface, so the surface is removed. The first screen
// placed starts the pointer once per show. Screens placed later only nudge, when input is taken
// and no position is known yet.
void LayerShellPresenterSurface::configured(Screen &screen, bool first)
{
    if (screen.closed || screen.size.isEmpty()) {
        velLog(QStringLiteral("Wayland: the compositor did not place the presenter overlay's layer surface"));
        removeScreen(screen.output);
        return;
    }
    // Mapped with a clear first frame (or the tool, where it is): a surface
    // shows, and hears of the pointer, only once it has a buffer.
    screen.pending = QRegion(QRect(QPoint(0, 0), screen.size));
    drawFrame(screen);
    if (!first)
        return;
    if (!m_pointerStarted) {
        m_pointerStarted = true;
        startPointer();
    } else if (m_takesInput && !m_pointerAt) {
        nudgePointer();
    }
}

// The moved callback maps KWin's global position to a screen: an output at (1920,0) and global
// (2000,300) give (80,300) on that screen. When no output holds the point and there is a single
// screen, the global position is used as it is.
void LayerShellPresenterSurface::startPointer()
{
    if (m_pointerScript) {
        // KWin's global position: the screen that holds it, and the place on it.
        const bool started = m_pointerScript->start(
            [this](const QPoint &global) {
                const WaylandOutput *output = m_client->outputs()->at(global);
                Screen *screen = nullptr;
                for (const auto &s : m_screens) {
                    if ((output && s->output == output->output) || (!output && m_screens.size() == 1))
                        screen = s.get();
                }
                if (screen)
                    moveTo(screen, output ? global - output->position : global);
            },
            [this, alive = std::weak_ptr<int>(m_alive)] {
                // KWin would not run it: the overlay's own input, then.
                if (!alive.expired() && m_shown && !m_takesInput)
                    followSeatPointer();
            });
        // False only when the script cannot even be offered. A later refusal arrives through the
        // failed callback, which falls back to the seat pointer unless input is already taken.
        if (started)
            return;
    }
    followSeatPointer();
}

void LayerShellPresenterSurface::followSeatPointer()
{
    if (!m_client->hasPointer()) {
        placeWithoutPointer();
        return;
    }
    takePointerInput();
    nudgePointer();
}

// The static flag logs once per process. The first configured screen is the default, replaced by
// the focused one where it is among them; on a 1920x1080 screen the tool lands at (960,540).
void LayerShellPresenterSurface::placeWithoutPointer()
{
    static bool told = false;
    if (!told) {
        told = true;
        velLog(QStringLiteral("Wayland: the seat has no pointer: the presenter tool shows at the centre of the "
                              "screen of the focused window"));
    }
    wl_output *focused = m_client->focus() ? m_client->focus()->activeOutput() : nullptr;
    Screen *target = nullptr;
    for (const auto &s : m_screens) {
        if (!s->configured)
            continue;
        if (!target || s->output == focused)
            target = s.get();
    }
    if (target)
        moveTo(target, QPoint(target->size.width() / 2, target->size.height() / 2));
}

bool LayerShellPresenterSurface::pointerFromScript() const
{
    return m_pointerScript && m_pointerScript->isRunning();
}

// Only the script path emptied the regions; a null region restores whole-surface input, committed
// on every screen.
void LayerShellPresenterSurface::takePointerInput()
{
    if (m_pointerScript) {
        // Back to the default, the whole surface: the script would not run.
        for (const auto &s : m_screens) {
            wl_surface_set_input_region(s->surface, nullptr);
            wl_surface_commit(s->surface);
        }
    }
    m_takesInput = true;
    m_client->flush();
}

void LayerShellPresenterSurface::nudgePointer()
{
    // sway 1.10 looks for the surface under the pointer as the surface maps,
    // before its first buffer is in place: it finds the window below and the
    // overlay hears of the pointer only at its first move, so the tool would
    // not show until the presenter moves the mouse. A move by nothing, from a
    // virtual pointer of the app's own, has the compositor look again (and
    // tells the pointer's place where it already had). Only where the seat
    // has a pointer already: a virtual one would give it one.
    if (!m_client->hasPointer())
        return;
    if (!m_virtualPointer) {
        if (!m_client->virtualPointerManager() || !m_client->seat())
            return;
        m_virtualPointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
            m_client->virtualPointerManager(), m_client->seat());
    }
    // A millisecond timestamp from the monotonic clock, cut to 32 bits. The motion by (0,0) leaves
    // the pointer where it is.
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
    zwlr_virtual_pointer_v1_motion(m_virtualPointer, ms, wl_fixed_from_int(0), wl_fixed_from_int(0));
    zwlr_virtual_pointer_v1_frame(m_virtualPointer);
    m_client->flush();
    // A compositor busy with the new surfaces may look before they are in
    // place: it is asked again, a few times, until the pointer is known.
    if (m_nudges++ < kNudgeRetries)
        QTimer::singleShot(kNudgeRetryMs, this, [this, alive = std::weak_ptr<int>(m_alive)] {
            // Retries stop once a position is known, the overlay hides or input is no longer
            // taken. m_nudges is reset only in show(), so all callers together schedule at most
            // kNudgeRetries retries per show.
            if (!alive.expired() && m_shown && m_takesInput && !m_pointerAt)
                nudgePointer();
        });
}

// Seat pointer positions for this watcher, ignored while the script supplies them; a surface not
// among the screens is ignored.
void LayerShellPresenterSurface::pointerAt(wl_surface *surface, const QPoint &position)
{
    if (!m_shown || !m_takesInput)
        return;
    if (Screen *screen = screenOf(surface))
        moveTo(screen, position);
}

// m_pointerAt is reset so the first position on the new screen is never skipped as unchanged. The
// old screen is cleared by a full repaint, because drawFrame() paints non-active screens
// transparent; the new one is drawn whole by the caller's drawFrame().
void LayerShellPresenterSurface::activate(Screen *screen)
{
    Screen *old = m_active;
    m_active = screen;
    m_pointerAt.reset();
    // The screen it leaves is cleared; the new one is drawn whole.
    if (old) {
        old->pending = QRegion(QRect(QPoint(0, 0), old->size));
        drawFrame(*old);
    }
    if (screen)
        screen->pending = QRegion(QRect(QPoint(0, 0), screen->size));
    if (m_activeChanged)
        m_activeChanged();
}

// A repeated position on the same screen does nothing. `m_moved` may call update() to add to the
// pending region. The draw waits when a frame callback is outstanding, and frameDone draws later.
void LayerShellPresenterSurface::moveTo(Screen *screen, const QPoint &position)
{
    if (!m_shown || !screen)
        return;
    if (screen != m_active)
        activate(screen);
    if (m_pointerAt == position)
        return;
    m_pointerAt = position;
    if (m_moved)
        m_moved(position);
    if (m_active && !m_active->frame)
        drawFrame(*m_active);
}

// The active screen's size, else the first configured screen's, else an empty size.
QSize LayerShellPresenterSurface::size() const
{
    if (m_active)
        return m_active->size;
    for (const auto &s : m_screens) {
        if (s->configured)
            return s->size;
    }
    return QSize();
}

std::optional<QPoint> LayerShellPresenterSurface::screenOrigin() const
{
    if (!isShown() || !m_active)
        return std::nullopt;
    if (const WaylandOutput *output = m_client->outputs()->find(m_active->output))
        return output->position;
    return std::nullopt;
}

wl_output *LayerShellPresenterSurface::activeOutput() const
{
    return m_active ? m_active->output : nullptr;
}

// Clipped to the active screen: (-10,-10,50,50) becomes (0,0,40,40). Without an active screen,
// changes are dropped.
void LayerShellPresenterSurface::update(const QRegion &changed)
{
    if (!m_active)
        return;
    m_active->pending += changed.intersected(QRect(QPoint(0, 0), m_active->size));
    if (!m_active->frame)
        drawFrame(*m_active);
}

// Pixels are the logical size times the scale, rounded up: 1366 at 1.25 gives 1707.5, so 1708.
void LayerShellPresenterSurface::drawFrame(Screen &screen)
{
    if (!screen.surface || !screen.configured || screen.closed || screen.frame || screen.pending.isEmpty())
        return;
    const qreal scale = scaleOf(screen);
    const QSize pixels(int(std::ceil(screen.size.width() * scale)), int(std::ceil(screen.size.height() * scale)));
    WaylandBufferPool::Buffer *buffer = screen.buffers->acquire(pixels);
    if (!buffer)
        return; // both with the compositor: drawn when one comes back
    // The buffer may predate changes drawn into the other one, so its stale area is repainted
    // along with the new changes.
    const QRegion region = screen.pending + buffer->stale;
    {
        QImage canvas = buffer->image();
        canvas.setDevicePixelRatio(scale);
        QPainter painter(&canvas);
        painter.setClipRegion(region);
        // Non-active screens are cleared with Source mode: SourceOver with transparent would leave
        // the old pixels.
        if (&screen == m_active && m_paint) {
            m_paint(painter, region);
        } else {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect &r : region)
                painter.fillRect(r, Qt::transparent);
        }
    }
    // The freshly drawn buffer owes nothing. The pool learns of the changed area, which buffers
    // drawn later will repaint (see the region above).
    screen.buffers->markStale(buffer, screen.pending);
    buffer->stale = QRegion();
    screen.buffers->attached(buffer);
    if (screen.viewport) {
        wl_surface_set_buffer_scale(screen.surface, 1);
        wp_viewport_set_destination(screen.viewport, screen.size.width(), screen.size.height());
    } else {
        wl_surface_set_buffer_scale(screen.surface, std::max(1, int(std::lround(scale))));
    }
    wl_surface_attach(screen.surface, buffer->buffer, 0, 0);
    // Damage is in surface (logical) coordinates, whatever the buffer scale or viewport.
    for (const QRect &r : screen.pending)
        wl_surface_damage(screen.surface, r.x(), r.y(), r.width(), r.height());
    screen.pending = QRegion();
    // Requested before the commit. Until it fires, drawFrame() returns early and changes collect
    // in `pending`.
    screen.frame = wl_surface_frame(screen.surface);
    wl_callback_add_listener(screen.frame, &kFrameListener, &screen);
    wl_surface_commit(screen.surface);
    m_client->flush();
    ++m_framesDrawn;
}

// The script is stopped first, so no late position arrives after the screens are gone;
// activeChanged fires only when a screen was active.
void LayerShellPresenterSurface::hide()
{
    if (m_pointerScript)
        m_pointerScript->stop();
    m_client->removePointerWatcher(this);
    const bool hadActive = m_active != nullptr;
    m_active = nullptr;
    for (const auto &s : m_screens)
        dropScreen(*s);
    m_screens.clear();
    m_shown = false;
    m_pointerStarted = false;
    m_takesInput = false;
    m_pointerAt.reset();
    if (hadActive && m_activeChanged)
        m_activeChanged();
    m_client->flush();
}
