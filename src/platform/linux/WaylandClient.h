#pragma once

#include <QObject>
#include <QPoint>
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
struct wl_pointer;
struct wl_surface;
struct wl_compositor;
struct wl_shm;
struct wl_buffer;
struct zwlr_layer_shell_v1;
struct zwlr_data_control_manager_v1;
struct ext_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct wp_fractional_scale_manager_v1;
struct wp_viewporter;
struct org_kde_kwin_fake_input;
class QSocketNotifier;
class QTimer;
class WaylandFocusTracker;
class WaylandOutputs;

// Who hears of the seat's pointer over its own surfaces.
class WaylandPointerWatcher
{
public:
    virtual ~WaylandPointerWatcher() = default;
    // The pointer is at `position` (surface coordinates) over `surface`.
    virtual void pointerAt(wl_surface *surface, const QPoint &position) = 0;
    virtual void pointerLeft(wl_surface *) { }
};

// The app's own connection to the Wayland compositor, apart from Qt's (the
// app's windows may be on XWayland, and Qt's connection offers none of the
// protocols the paste and the HUDs need). Events are read on the main thread
// when the socket has data (a QSocketNotifier), so the connection costs
// nothing while idle.
//
// It owns the registry and the globals it binds, the seat and its pointer
// (taken while the seat has one, released when it goes), the list of screens
// and the focused-window trackers. Where the connection breaks (the
// compositor restarted, or closed it over a protocol error), it says so
// (disconnected(): every user lets go of its objects then), connects again
// as soon as the compositor is back, binds everything anew and says so
// (reconnected()). The object itself lives as long as the process.
class WaylandClient : public QObject
{
    Q_OBJECT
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
    zwlr_screencopy_manager_v1 *screencopyManager() const { return m_screencopy; }
    uint32_t screencopyVersion() const { return m_screencopyVersion; }
    zwlr_virtual_pointer_manager_v1 *virtualPointerManager() const { return m_virtualPointerManager; }
    wp_fractional_scale_manager_v1 *fractionalScale() const { return m_fractionalScale; }
    wp_viewporter *viewporter() const { return m_viewporter; }
    // KWin's fake input: offered only to a client KWin grants it to.
    org_kde_kwin_fake_input *kwinFakeInput() const { return m_kwinFakeInput; }

    WaylandOutputs *outputs() const { return m_outputs.get(); }
    WaylandFocusTracker *focus() const { return m_focus.get(); }

    // The one keyboard device of this app's life (made at the first call):
    // a virtual keyboard with a full keymap, else KWin's fake input; null
    // where the compositor offers neither.
    WaylandKeyboard *virtualKeyboard();

    // The app id of the window that has the focus, as the compositor's
    // foreign-toplevel list (or KWin's window list) tells it; empty when it
    // cannot tell.
    QString activeAppId() const;

    // Whether the seat has a pointer now; watchers hear of it over their own
    // surfaces. One pointer object serves the whole run.
    bool hasPointer() const { return m_pointer != nullptr; }
    void addPointerWatcher(WaylandPointerWatcher *watcher);
    void removePointerWatcher(WaylandPointerWatcher *watcher);
    // For the state query: pointer objects made since the start.
    int pointersMade() const { return m_pointersMade; }
    // How often the connection was made again.
    int reconnections() const { return m_reconnections; }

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

Q_SIGNALS:
    // The connection broke: let go of every object made on it, now.
    void disconnected();
    // Connected again, with every global bound anew.
    void reconnected();
    // The seat gained or lost its pointer.
    void pointerChanged(bool present);

private:
    explicit WaylandClient(wl_display *display);
    void setUp();
    void tearDown();
    void broke();
    void reconnect();
    bool pump(int timeoutMs);
    void readable();
    void capabilities(uint32_t caps);

    static void global(
        void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void globalRemove(void *data, wl_registry *registry, uint32_t name);
    friend struct WaylandClientListeners;

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    uint32_t m_seatName = 0;
    wl_pointer *m_pointer = nullptr;
    wl_surface *m_pointerSurface = nullptr;
    std::vector<WaylandPointerWatcher *> m_pointerWatchers;
    int m_pointersMade = 0;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    zwlr_data_control_manager_v1 *m_wlrDataControl = nullptr;
    ext_data_control_manager_v1 *m_extDataControl = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_virtualKeyboardManager = nullptr;
    zwlr_screencopy_manager_v1 *m_screencopy = nullptr;
    uint32_t m_screencopyVersion = 0;
    zwlr_virtual_pointer_manager_v1 *m_virtualPointerManager = nullptr;
    wp_fractional_scale_manager_v1 *m_fractionalScale = nullptr;
    wp_viewporter *m_viewporter = nullptr;
    org_kde_kwin_fake_input *m_kwinFakeInput = nullptr;
    std::unique_ptr<WaylandOutputs> m_outputs;
    std::unique_ptr<WaylandFocusTracker> m_focus;
    std::unique_ptr<WaylandKeyboard> m_keyboard;
    bool m_triedKeyboard = false;
    QStringList m_globals;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    int m_reconnectDelayMs = 0;
    int m_reconnections = 0;
    bool m_brokeTold = false;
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
