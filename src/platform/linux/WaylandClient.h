#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include "platform/linux/WaylandKeyboard.h"

#include <functional>
#include <memory>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_compositor;
struct wl_shm;
struct wl_buffer;
struct zwlr_layer_shell_v1;
struct zwlr_data_control_manager_v1;
struct ext_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;
struct org_kde_kwin_fake_input;
class QSocketNotifier;
class PlasmaWindowTracker;

// The app's own connection to the Wayland compositor, apart from Qt's (the
// app's windows may be on XWayland, and Qt's connection offers none of the
// protocols the paste and the HUDs need). Events are read on the main thread
// when the socket has data (a QSocketNotifier), so the connection costs
// nothing while idle. It binds the globals once and keeps them.
class WaylandClient : public QObject
{
public:
    // The connection of a Wayland session, opened at the first call; null
    // where there is no compositor to talk to.
    static WaylandClient *shared();
    ~WaylandClient() override;

    QStringList globals() const { return m_globals; }
    wl_display *display() const { return m_display; }
    wl_seat *seat() const { return m_seat; }
    wl_compositor *compositor() const { return m_compositor; }
    wl_shm *shm() const { return m_shm; }
    // A buffer of SIZE in shared memory the app draws into (*DATA, STRIDE
    // bytes a row, mapped until the caller unmaps it); null when the memory
    // cannot be had. NAME names the memory file, as seen in /proc.
    wl_buffer *createShmBuffer(
        const char *name, const QSize &size, int stride, uint32_t format, uchar **data);
    zwlr_layer_shell_v1 *layerShell() const { return m_layerShell; }
    zwlr_data_control_manager_v1 *wlrDataControl() const { return m_wlrDataControl; }
    ext_data_control_manager_v1 *extDataControl() const { return m_extDataControl; }
    zwp_virtual_keyboard_manager_v1 *virtualKeyboardManager() const { return m_virtualKeyboardManager; }
    // KWin's fake input: offered only to a client KWin grants it to.
    org_kde_kwin_fake_input *kwinFakeInput() const { return m_kwinFakeInput; }

    // The one keyboard device of this app's life (made at the first call):
    // a virtual keyboard with a full keymap, else KWin's fake input; null
    // where the compositor offers neither.
    WaylandKeyboard *virtualKeyboard();

    // The app id of the window that has the focus, as the compositor's
    // foreign-toplevel list (or KWin's window list) tells it; empty when it
    // cannot tell.
    QString activeAppId() const;

    // Sends what is queued; false once the connection is broken.
    bool flush();
    // Reads and dispatches this connection's events until `done` answers
    // true or the time is up (then false). Other event sources wait.
    bool dispatchUntil(const std::function<bool()> &done, int timeoutMs);
    // Until the compositor has handled everything sent so far.
    bool roundtrip(int timeoutMs = 1000);
    // The same without waiting: `handled` runs on the main thread once the
    // compositor has handled everything sent before this call (never, if the
    // connection breaks first).
    void sync(std::function<void()> handled);
    bool isBroken() const;

private:
    explicit WaylandClient(wl_display *display);
    bool pump(int timeoutMs);
    void readable();

    struct Toplevel {
        zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
        QString appId;
        QString pendingAppId;
        bool activated = false;
        bool pendingActivated = false;
        bool closed = false;
    };
    static void global(
        void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void globalRemove(void *data, wl_registry *registry, uint32_t name);
    static void toplevelAdded(
        void *data, zwlr_foreign_toplevel_manager_v1 *manager, zwlr_foreign_toplevel_handle_v1 *handle);
    static void toplevelsFinished(void *data, zwlr_foreign_toplevel_manager_v1 *manager);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    zwlr_data_control_manager_v1 *m_wlrDataControl = nullptr;
    ext_data_control_manager_v1 *m_extDataControl = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_virtualKeyboardManager = nullptr;
    zwlr_foreign_toplevel_manager_v1 *m_toplevelManager = nullptr;
    std::vector<std::unique_ptr<Toplevel>> m_toplevels;
    org_kde_kwin_fake_input *m_kwinFakeInput = nullptr;
    std::unique_ptr<PlasmaWindowTracker> m_plasmaWindows;
    std::unique_ptr<WaylandKeyboard> m_keyboard;
    bool m_triedKeyboard = false;
    QStringList m_globals;
    QSocketNotifier *m_notifier = nullptr;
};

// A virtual keyboard on the seat, with a full keymap uploaded once (a
// keyboard that uploads only the keys it types breaks XWayland's keymap).
class WaylandVirtualKeyboard : public WaylandKeyboard
{
public:
    static std::unique_ptr<WaylandVirtualKeyboard> create(WaylandClient *client);
    ~WaylandVirtualKeyboard() override;

    bool key(uint32_t code, bool down) override;
    bool flush() override;

private:
    WaylandVirtualKeyboard() = default;
    uint32_t maskOf(uint32_t code) const;

    WaylandClient *m_client = nullptr;
    struct zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    uint32_t m_ctrl = 0, m_shift = 0, m_alt = 0, m_super = 0;
    uint32_t m_depressed = 0;
};
