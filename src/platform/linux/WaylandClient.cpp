#include "WaylandClient.h"

#include "platform/DesktopSession.h"
#include "platform/linux/KwinFakeInputKeyboard.h"
#include "platform/linux/PlasmaWindowTracker.h"
#include "util/VelLog.h"

#include "ext-data-control-v1-client-protocol.h"
#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
uint32_t bindVersion(uint32_t offered, uint32_t wanted)
{
    return std::min(offered, wanted);
}
} // namespace

WaylandClient *WaylandClient::shared()
{
    static WaylandClient *client = []() -> WaylandClient * {
        if (!DesktopSession::isWaylandSession())
            return nullptr;
        wl_display *display = wl_display_connect(nullptr);
        if (!display) {
            velLog(QStringLiteral("Wayland: cannot connect to the compositor (WAYLAND_DISPLAY=%1): paste and "
                                  "HUDs fall back to what the app's windows can do")
                       .arg(qEnvironmentVariable("WAYLAND_DISPLAY")));
            return nullptr;
        }
        // Lives as long as the process: the virtual keyboard and the
        // clipboard it serves must outlast every window.
        return new WaylandClient(display);
    }();
    return client;
}

WaylandClient::WaylandClient(wl_display *display)
    : m_display(display)
{
    static const wl_registry_listener registryListener = {global, globalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // Globals, then the first events of what was bound (toplevels).
    roundtrip();
    roundtrip();
    if (QCoreApplication::instance()) {
        m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readable(); });
    }
    velLog(QStringLiteral("Wayland: own connection to the compositor, %1 globals").arg(m_globals.size()));
}

WaylandClient::~WaylandClient()
{
    m_keyboard.reset();
    m_plasmaWindows.reset();
    if (m_display)
        wl_display_disconnect(m_display);
}

void WaylandClient::global(
    void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<WaylandClient *>(data);
    const QString iface = QString::fromLatin1(interface);
    if (!self->m_globals.contains(iface))
        self->m_globals << iface;
    if (iface == QLatin1String(wl_seat_interface.name) && !self->m_seat) {
        self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (iface == QLatin1String(wl_compositor_interface.name)) {
        self->m_compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, bindVersion(version, 4)));
    } else if (iface == QLatin1String(wl_shm_interface.name)) {
        self->m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (iface == QLatin1String(zwlr_layer_shell_v1_interface.name)) {
        self->m_layerShell = static_cast<zwlr_layer_shell_v1 *>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, bindVersion(version, 3)));
    } else if (iface == QLatin1String(zwlr_data_control_manager_v1_interface.name)) {
        // Version 1: the regular clipboard is all the paste needs.
        self->m_wlrDataControl = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (iface == QLatin1String(ext_data_control_manager_v1_interface.name)) {
        self->m_extDataControl = static_cast<ext_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
    } else if (iface == QLatin1String(zwp_virtual_keyboard_manager_v1_interface.name)) {
        self->m_virtualKeyboardManager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (iface == QLatin1String(zwlr_foreign_toplevel_manager_v1_interface.name)) {
        static const zwlr_foreign_toplevel_manager_v1_listener listener = {toplevelAdded, toplevelsFinished};
        self->m_toplevelManager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(wl_registry_bind(
            registry, name, &zwlr_foreign_toplevel_manager_v1_interface, bindVersion(version, 2)));
        zwlr_foreign_toplevel_manager_v1_add_listener(self->m_toplevelManager, &listener, self);
    } else if (iface == QLatin1String(org_kde_kwin_fake_input_interface.name)) {
        // Version 4 types keys.
        if (version >= 4)
            self->m_kwinFakeInput = static_cast<org_kde_kwin_fake_input *>(
                wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    } else if (iface == QLatin1String(org_kde_plasma_window_management_interface.name)) {
        self->m_plasmaWindows = PlasmaWindowTracker::bind(registry, name, version);
    }
}

void WaylandClient::globalRemove(void *, wl_registry *, uint32_t)
{
    // Outputs and seats coming and going change nothing the app keeps.
}

namespace {
template<typename T> T *toplevelOf(void *data)
{
    return static_cast<T *>(data);
}
} // namespace

void WaylandClient::toplevelAdded(
    void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *self = static_cast<WaylandClient *>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->handle = handle;
    static const zwlr_foreign_toplevel_handle_v1_listener listener = [] {
        zwlr_foreign_toplevel_handle_v1_listener l {};
        l.title = [](void *, zwlr_foreign_toplevel_handle_v1 *, const char *) {};
        l.app_id = [](void *d, zwlr_foreign_toplevel_handle_v1 *, const char *appId) {
            toplevelOf<Toplevel>(d)->pendingAppId = QString::fromUtf8(appId);
        };
        l.output_enter = [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {};
        l.output_leave = [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {};
        l.state = [](void *d, zwlr_foreign_toplevel_handle_v1 *, wl_array *states) {
            bool activated = false;
            const auto *state = static_cast<const uint32_t *>(states->data);
            for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
                activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
            toplevelOf<Toplevel>(d)->pendingActivated = activated;
        };
        l.done = [](void *d, zwlr_foreign_toplevel_handle_v1 *) {
            Toplevel *t = toplevelOf<Toplevel>(d);
            t->appId = t->pendingAppId;
            t->activated = t->pendingActivated;
        };
        l.closed = [](void *d, zwlr_foreign_toplevel_handle_v1 *) {
            Toplevel *t = toplevelOf<Toplevel>(d);
            t->activated = false;
            t->closed = true;
        };
        return l;
    }();
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, toplevel.get());
    // Closed handles are dropped here rather than in their own event, whose
    // caller still holds the handle.
    self->m_toplevels.erase(std::remove_if(self->m_toplevels.begin(), self->m_toplevels.end(),
                                [](const std::unique_ptr<Toplevel> &t) {
                                    if (t->closed) {
                                        zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
                                        return true;
                                    }
                                    return false;
                                }),
        self->m_toplevels.end());
    self->m_toplevels.push_back(std::move(toplevel));
}

void WaylandClient::toplevelsFinished(void *data, zwlr_foreign_toplevel_manager_v1 *)
{
    auto *self = static_cast<WaylandClient *>(data);
    self->m_toplevelManager = nullptr;
}

QString WaylandClient::activeAppId() const
{
    for (const auto &toplevel : m_toplevels) {
        if (toplevel->activated)
            return toplevel->appId;
    }
    return m_plasmaWindows ? m_plasmaWindows->activeAppId() : QString();
}

bool WaylandClient::isBroken() const
{
    return !m_display || wl_display_get_error(m_display) != 0;
}

bool WaylandClient::flush()
{
    if (isBroken())
        return false;
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN)
            return false;
        pollfd out {wl_display_get_fd(m_display), POLLOUT, 0};
        if (::poll(&out, 1, 1000) <= 0)
            return false;
    }
    return true;
}

bool WaylandClient::pump(int timeoutMs)
{
    if (isBroken())
        return false;
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return false;
    }
    flush();
    pollfd in {wl_display_get_fd(m_display), POLLIN, 0};
    const int ready = ::poll(&in, 1, std::max(timeoutMs, 0));
    if (ready > 0) {
        if (wl_display_read_events(m_display) < 0)
            return false;
    } else {
        wl_display_cancel_read(m_display);
    }
    return wl_display_dispatch_pending(m_display) >= 0;
}

void WaylandClient::readable()
{
    if (!pump(0) && m_notifier) {
        velLog(QStringLiteral("Wayland: the connection to the compositor broke (error %1)")
                   .arg(m_display ? wl_display_get_error(m_display) : 0));
        m_notifier->setEnabled(false);
    }
}

bool WaylandClient::dispatchUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !pump(int(left)))
            return false;
    }
    return true;
}

bool WaylandClient::roundtrip(int timeoutMs)
{
    if (isBroken())
        return false;
    bool done = false;
    static const wl_callback_listener listener = {[](void *data, wl_callback *callback, uint32_t) {
        *static_cast<bool *>(data) = true;
        wl_callback_destroy(callback);
    }};
    wl_callback *callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &listener, &done);
    if (dispatchUntil([&] { return done; }, timeoutMs))
        return true;
    // The callback may still come: it must not write to this frame then.
    static bool late = false;
    wl_proxy_set_user_data(reinterpret_cast<wl_proxy *>(callback), &late);
    return false;
}

void WaylandClient::sync(std::function<void()> handled)
{
    if (isBroken())
        return;
    static const wl_callback_listener listener = {[](void *data, wl_callback *callback, uint32_t) {
        const std::unique_ptr<std::function<void()>> handled(static_cast<std::function<void()> *>(data));
        wl_callback_destroy(callback);
        if (*handled)
            (*handled)();
    }};
    wl_callback *callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &listener, new std::function<void()>(std::move(handled)));
    flush();
}

WaylandKeyboard *WaylandClient::virtualKeyboard()
{
    if (!m_triedKeyboard) {
        m_triedKeyboard = true;
        m_keyboard = WaylandVirtualKeyboard::create(this);
        if (!m_keyboard)
            m_keyboard = KwinFakeInputKeyboard::create(this);
    }
    return m_keyboard.get();
}

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::create(WaylandClient *client)
{
    if (!client || !client->virtualKeyboardManager() || !client->seat())
        return nullptr;
    // The user's layout where the environment names one (XKB_DEFAULT_*),
    // else the default: a full keymap either way.
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap *keymap
        = context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::unique_ptr<WaylandVirtualKeyboard> keyboard;
    const int fd = text ? memfd_create("travik-vazade-keymap", MFD_CLOEXEC) : -1;
    const size_t size = text ? std::strlen(text) + 1 : 0;
    if (fd >= 0 && ::write(fd, text, size) == ssize_t(size)) {
        keyboard.reset(new WaylandVirtualKeyboard);
        keyboard->m_client = client;
        keyboard->m_ctrl = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
        keyboard->m_shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        keyboard->m_alt = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT);
        keyboard->m_super = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_LOGO);
        keyboard->m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            client->virtualKeyboardManager(), client->seat());
        zwp_virtual_keyboard_v1_keymap(
            keyboard->m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
        client->flush();
    } else {
        velLog(QStringLiteral(
            "Wayland: no keymap for the virtual keyboard (xkbcommon): the paste key cannot be typed"));
    }
    if (fd >= 0)
        ::close(fd);
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return keyboard;
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard()
{
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
}

uint32_t WaylandVirtualKeyboard::maskOf(uint32_t code) const
{
    switch (code) {
    case kLeftCtrl:
        return m_ctrl;
    case kLeftShift:
        return m_shift;
    case kLeftAlt:
        return m_alt;
    case kLeftMeta:
        return m_super;
    default:
        return 0;
    }
}

bool WaylandVirtualKeyboard::key(uint32_t code, bool down)
{
    if (m_client->isBroken())
        return false;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint32_t time = uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
    zwp_virtual_keyboard_v1_key(
        m_keyboard, time, code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // A virtual keyboard's key events do not move the modifier state: it is
    // sent on its own.
    if (const uint32_t mask = maskOf(code)) {
        m_depressed = down ? (m_depressed | mask) : (m_depressed & ~mask);
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, m_depressed, 0, 0, 0);
    }
    return true;
}

bool WaylandVirtualKeyboard::flush()
{
    return m_client->flush();
}

wl_buffer *WaylandClient::createShmBuffer(
    const char *name, const QSize &size, int stride, uint32_t format, uchar **data)
{
    if (!m_shm || size.isEmpty() || stride < size.width() * 4)
        return nullptr;
    const size_t bytes = size_t(stride) * size_t(size.height());
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    void *mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    wl_shm_pool *pool = wl_shm_create_pool(m_shm, fd, int32_t(bytes));
    wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride, format);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    *data = static_cast<uchar *>(mapped);
    return buffer;
}
