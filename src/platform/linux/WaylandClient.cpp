#include "WaylandClient.h"

#include "platform/DesktopSession.h"
#include "platform/linux/KwinFakeInputKeyboard.h"
#include "platform/linux/WaylandFocusTracker.h"
#include "platform/linux/WaylandOutputs.h"
#include "util/VelLog.h"
#include "util/VelUiState.h"

#include "ext-data-control-v1-client-protocol.h"
#include "fake-input-client-protocol.h"
#include "fractional-scale-v1-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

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

// The seat's and its pointer's events.
struct WaylandClientListeners {
    static void capabilities(void *data, wl_seat *, uint32_t caps)
    {
        static_cast<WaylandClient *>(data)->capabilities(caps);
    }
    static void enter(void *data, wl_pointer *, uint32_t, wl_surface *surface, wl_fixed_t x, wl_fixed_t y)
    {
        auto *self = static_cast<WaylandClient *>(data);
        self->m_pointerSurface = surface;
        moved(self, x, y);
    }
    static void leave(void *data, wl_pointer *, uint32_t, wl_surface *surface)
    {
        auto *self = static_cast<WaylandClient *>(data);
        if (self->m_pointerSurface == surface)
            self->m_pointerSurface = nullptr;
        const std::vector<WaylandPointerWatcher *> watchers = self->m_pointerWatchers;
        for (WaylandPointerWatcher *watcher : watchers)
            watcher->pointerLeft(surface);
    }
    static void motion(void *data, wl_pointer *, uint32_t, wl_fixed_t x, wl_fixed_t y)
    {
        moved(static_cast<WaylandClient *>(data), x, y);
    }
    static void moved(WaylandClient *self, wl_fixed_t x, wl_fixed_t y)
    {
        if (!self->m_pointerSurface)
            return;
        const QPoint at(wl_fixed_to_int(x), wl_fixed_to_int(y));
        const std::vector<WaylandPointerWatcher *> watchers = self->m_pointerWatchers;
        for (WaylandPointerWatcher *watcher : watchers)
            watcher->pointerAt(self->m_pointerSurface, at);
    }
};

namespace {
const wl_seat_listener kSeatListener = [] {
    wl_seat_listener l {};
    l.capabilities = WaylandClientListeners::capabilities;
    l.name = [](void *, wl_seat *, const char *) {};
    return l;
}();
const wl_pointer_listener kPointerListener = [] {
    wl_pointer_listener l {};
    l.enter = WaylandClientListeners::enter;
    l.leave = WaylandClientListeners::leave;
    l.motion = WaylandClientListeners::motion;
    // A click or a scroll over the app's surfaces ends here: the window
    // below never sees it (the price of seeing the pointer at all).
    l.button = [](void *, wl_pointer *, uint32_t, uint32_t, uint32_t, uint32_t) {};
    l.axis = [](void *, wl_pointer *, uint32_t, uint32_t, wl_fixed_t) {};
    l.frame = [](void *, wl_pointer *) {};
    l.axis_source = [](void *, wl_pointer *, uint32_t) {};
    l.axis_stop = [](void *, wl_pointer *, uint32_t, uint32_t) {};
    l.axis_discrete = [](void *, wl_pointer *, uint32_t, int32_t) {};
    return l;
}();
} // namespace

WaylandClient::WaylandClient(wl_display *display)
    : m_display(display)
{
    // The list of screens is one for the whole run (who follows it stays
    // connected); it is emptied when the connection breaks.
    m_outputs = std::make_unique<WaylandOutputs>();
    connect(m_outputs.get(), &WaylandOutputs::removed, this, [this](wl_output *output) {
        if (m_focus)
            m_focus->outputRemoved(output);
    });
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &WaylandClient::reconnect);
    setUp();
    // What the app's own connection sees, for the state query.
    VelUiState::registerProvider(QStringLiteral("wayland"), [this] {
        QJsonArray screens;
        for (const auto &output : m_outputs->list()) {
            screens.append(QJsonObject {{QStringLiteral("name"), output->connector},
                {QStringLiteral("x"), output->position.x()}, {QStringLiteral("y"), output->position.y()},
                {QStringLiteral("width"), output->logicalSize.width()},
                {QStringLiteral("height"), output->logicalSize.height()},
                {QStringLiteral("scale"), output->scale}});
        }
        return QJsonObject {{QStringLiteral("connected"), !isBroken()}, {QStringLiteral("outputs"), screens},
            {QStringLiteral("pointer"), hasPointer()}, {QStringLiteral("pointersMade"), m_pointersMade},
            {QStringLiteral("reconnections"), m_reconnections}};
    });
    velLog(QStringLiteral("Wayland: own connection to the compositor, %1 globals").arg(m_globals.size()));
}

WaylandClient::~WaylandClient()
{
    if (m_display) {
        tearDown();
        wl_display_disconnect(m_display);
    }
}

void WaylandClient::setUp()
{
    m_focus = std::make_unique<WaylandFocusTracker>();
    static const wl_registry_listener registryListener = {global, globalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // Globals, then the first events of what was bound (screens, toplevels,
    // the seat's capabilities).
    roundtrip();
    roundtrip();
    if (QCoreApplication::instance()) {
        m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readable(); });
    }
}

void WaylandClient::tearDown()
{
    delete m_notifier;
    m_notifier = nullptr;
    m_keyboard.reset();
    m_triedKeyboard = false;
    m_outputs->clear();
    m_focus.reset();
    if (m_pointer) {
        m_pointer = nullptr;
        m_pointerSurface = nullptr;
        Q_EMIT pointerChanged(false);
    }
    // Every proxy of the connection goes before the connection; on a broken
    // one their requests are simply not sent.
    const auto destroy = [](auto *&proxy) {
        if (proxy)
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(proxy));
        proxy = nullptr;
    };
    destroy(m_seat);
    destroy(m_compositor);
    destroy(m_shm);
    destroy(m_layerShell);
    destroy(m_wlrDataControl);
    destroy(m_extDataControl);
    destroy(m_virtualKeyboardManager);
    destroy(m_screencopy);
    destroy(m_virtualPointerManager);
    destroy(m_fractionalScale);
    destroy(m_viewporter);
    destroy(m_kwinFakeInput);
    destroy(m_registry);
    m_globals.clear();
    m_seatName = 0;
}

void WaylandClient::broke()
{
    if (!m_display)
        return;
    const int error = wl_display_get_error(m_display);
    uint32_t protocolId = 0;
    const wl_interface *interface = nullptr;
    const uint32_t code
        = error == EPROTO ? wl_display_get_protocol_error(m_display, &interface, &protocolId) : 0;
    if (error == EPROTO)
        velLog(QStringLiteral("Wayland: the compositor closed the app's connection over a protocol error "
                              "(%1 %2, code %3): connecting again")
                   .arg(QString::fromLatin1(interface ? interface->name : "?"))
                   .arg(protocolId)
                   .arg(code));
    else
        velLog(QStringLiteral("Wayland: the connection to the compositor broke (error %1): connecting again "
                              "when it is back")
                   .arg(error));
    // Who holds objects of this connection lets go of them now.
    Q_EMIT disconnected();
    tearDown();
    wl_display_disconnect(m_display);
    m_display = nullptr;
    m_reconnectDelayMs = 50;
    m_reconnectTimer->start(m_reconnectDelayMs);
}

void WaylandClient::reconnect()
{
    if (m_display)
        return;
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        // The compositor is not back yet: looked for again, less often.
        m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, 2000);
        m_reconnectTimer->start(m_reconnectDelayMs);
        return;
    }
    m_display = display;
    setUp();
    if (isBroken()) {
        broke();
        return;
    }
    ++m_reconnections;
    velLog(QStringLiteral("Wayland: connected to the compositor again, %1 globals").arg(m_globals.size()));
    Q_EMIT reconnected();
}

void WaylandClient::capabilities(uint32_t caps)
{
    const bool has = caps & WL_SEAT_CAPABILITY_POINTER;
    if (has && !m_pointer) {
        m_pointer = wl_seat_get_pointer(m_seat);
        wl_pointer_add_listener(m_pointer, &kPointerListener, this);
        ++m_pointersMade;
        flush();
        Q_EMIT pointerChanged(true);
    } else if (!has && m_pointer) {
        if (wl_pointer_get_version(m_pointer) >= WL_POINTER_RELEASE_SINCE_VERSION)
            wl_pointer_release(m_pointer);
        else
            wl_pointer_destroy(m_pointer);
        m_pointer = nullptr;
        m_pointerSurface = nullptr;
        flush();
        Q_EMIT pointerChanged(false);
    }
}

void WaylandClient::addPointerWatcher(WaylandPointerWatcher *watcher)
{
    if (std::find(m_pointerWatchers.begin(), m_pointerWatchers.end(), watcher) == m_pointerWatchers.end())
        m_pointerWatchers.push_back(watcher);
}

void WaylandClient::removePointerWatcher(WaylandPointerWatcher *watcher)
{
    m_pointerWatchers.erase(
        std::remove(m_pointerWatchers.begin(), m_pointerWatchers.end(), watcher), m_pointerWatchers.end());
}

void WaylandClient::global(
    void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<WaylandClient *>(data);
    const QString iface = QString::fromLatin1(interface);
    if (!self->m_globals.contains(iface))
        self->m_globals << iface;
    if (iface == QLatin1String(wl_seat_interface.name) && !self->m_seat) {
        // Version 5: a pointer can be released when the seat loses it.
        self->m_seat = static_cast<wl_seat *>(
            wl_registry_bind(registry, name, &wl_seat_interface, bindVersion(version, 5)));
        self->m_seatName = name;
        wl_seat_add_listener(self->m_seat, &kSeatListener, self);
    } else if (iface == QLatin1String(wl_output_interface.name)) {
        self->m_outputs->bindOutput(registry, name, version);
    } else if (iface == QLatin1String(zxdg_output_manager_v1_interface.name)) {
        self->m_outputs->bindXdgManager(registry, name, version);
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
    } else if (iface == QLatin1String(zwlr_screencopy_manager_v1_interface.name) && !self->m_screencopy) {
        // Version 3 tells when all buffer kinds are listed; 2 copies on damage.
        self->m_screencopyVersion = bindVersion(version, 3);
        self->m_screencopy = static_cast<zwlr_screencopy_manager_v1 *>(wl_registry_bind(
            registry, name, &zwlr_screencopy_manager_v1_interface, self->m_screencopyVersion));
    } else if (iface == QLatin1String(zwlr_virtual_pointer_manager_v1_interface.name)) {
        self->m_virtualPointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (iface == QLatin1String(wp_fractional_scale_manager_v1_interface.name)) {
        self->m_fractionalScale = static_cast<wp_fractional_scale_manager_v1 *>(
            wl_registry_bind(registry, name, &wp_fractional_scale_manager_v1_interface, 1));
    } else if (iface == QLatin1String(wp_viewporter_interface.name)) {
        self->m_viewporter
            = static_cast<wp_viewporter *>(wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
    } else if (iface == QLatin1String(zwlr_foreign_toplevel_manager_v1_interface.name)) {
        self->m_focus->bindToplevels(registry, name, version);
    } else if (iface == QLatin1String(org_kde_kwin_fake_input_interface.name)) {
        // Version 4 types keys.
        if (version >= 4)
            self->m_kwinFakeInput = static_cast<org_kde_kwin_fake_input *>(
                wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    } else if (iface == QLatin1String(org_kde_plasma_window_management_interface.name)) {
        self->m_focus->bindPlasmaWindows(registry, name, version);
    }
}

void WaylandClient::globalRemove(void *data, wl_registry *, uint32_t name)
{
    auto *self = static_cast<WaylandClient *>(data);
    // A screen unplugged: whoever shows something there lets go of it.
    if (self->m_outputs && self->m_outputs->remove(name))
        return;
    if (name == self->m_seatName && self->m_seat) {
        self->capabilities(0);
        wl_seat_destroy(self->m_seat);
        self->m_seat = nullptr;
        self->m_seatName = 0;
    }
}

QString WaylandClient::activeAppId() const
{
    return m_focus ? m_focus->activeAppId() : QString();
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
    if (!pump(0)) {
        if (m_notifier)
            m_notifier->setEnabled(false);
        // Not from inside the dispatch: listeners up the stack may still
        // hold objects of the connection.
        QTimer::singleShot(0, this, [this] {
            if (isBroken())
                broke();
        });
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
