#include "PlasmaWindowTracker.h"

#include "plasma-window-management-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace {
// The tracker needs each window's app id and active state, which every
// version sends. Version 5 announces a window by its number ("window"), knows
// a window's destructor and sends nothing while a window moves. But KWin 6
// answers a window asked for by its number with that window and, at the same
// object, an empty one it unmaps at once (the window seems gone); it answers
// a window asked for by its uuid with the window alone. Windows are announced
// by uuid ("window_with_uuid") only from version 13 (version 12 can ask by
// uuid but learns uuids only from the whole stacking order, sent again at
// every restack), so wherever the compositor offers 13 that is the version
// bound. Version 13 also sends each window's geometry at every step of a move
// or resize, and its icon, desktops and menu: those wake the connection,
// which reads and dispatches them, and the tracker drops them by name before
// any other work.
constexpr uint32_t kVersion = 5;
constexpr uint32_t kUuidVersion = 13;
constexpr uint32_t kActive = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;

// Of the many events of both interfaces only a few matter: they are told
// apart by name in one dispatcher each, rather than by a listener with a
// function for every event of the bound version.
int managerEvent(const void *, void *target, uint32_t, const wl_message *message, wl_argument *args)
{
    auto *self = static_cast<PlasmaWindowTracker *>(wl_proxy_get_user_data(static_cast<wl_proxy *>(target)));
    if (std::strcmp(message->name, "window") == 0)
        self->added(args[0].u);
    else if (std::strcmp(message->name, "window_with_uuid") == 0 && args[1].s)
        self->added(args[1].s);
    return 0;
}

int windowEvent(const void *, void *target, uint32_t, const wl_message *message, wl_argument *args)
{
    auto *proxy = static_cast<wl_proxy *>(target);
    auto *self = static_cast<PlasmaWindowTracker *>(wl_proxy_get_user_data(proxy));
    self->changed(reinterpret_cast<org_kde_plasma_window *>(proxy), message->name, args);
    return 0;
}
} // namespace

std::unique_ptr<PlasmaWindowTracker> PlasmaWindowTracker::bind(
    wl_registry *registry, uint32_t name, uint32_t version)
{
    if (version < 4)
        return nullptr;
    std::unique_ptr<PlasmaWindowTracker> tracker(new PlasmaWindowTracker);
    tracker->m_manager = static_cast<org_kde_plasma_window_management *>(
        wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface,
            version >= kUuidVersion ? kUuidVersion : std::min(version, kVersion)));
    wl_proxy_add_dispatcher(
        reinterpret_cast<wl_proxy *>(tracker->m_manager), managerEvent, nullptr, tracker.get());
    return tracker;
}

PlasmaWindowTracker::~PlasmaWindowTracker()
{
    for (const Window &window : m_windows)
        org_kde_plasma_window_destroy(window.proxy);
    if (m_manager)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_manager));
}

void PlasmaWindowTracker::added(uint32_t id)
{
    track(org_kde_plasma_window_management_get_window(m_manager, id));
}

void PlasmaWindowTracker::added(const char *uuid)
{
    track(org_kde_plasma_window_management_get_window_by_uuid(m_manager, uuid));
}

void PlasmaWindowTracker::track(org_kde_plasma_window *proxy)
{
    Window window;
    window.proxy = proxy;
    wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy *>(window.proxy), windowEvent, nullptr, this);
    m_windows.push_back(window);
}

void PlasmaWindowTracker::changed(org_kde_plasma_window *proxy, const char *event, const wl_argument *args)
{
    enum class Change { AppId, State, Unmapped };
    Change change;
    if (std::strcmp(event, "app_id_changed") == 0)
        change = Change::AppId;
    else if (std::strcmp(event, "state_changed") == 0)
        change = Change::State;
    else if (std::strcmp(event, "unmapped") == 0)
        change = Change::Unmapped;
    else
        return; // geometry, title, icon, desktops: nothing the tracker keeps
    const auto it = std::find_if(
        m_windows.begin(), m_windows.end(), [proxy](const Window &w) { return w.proxy == proxy; });
    if (it == m_windows.end())
        return;
    switch (change) {
    case Change::AppId:
        it->appId = QString::fromUtf8(args[0].s);
        break;
    case Change::State:
        it->active = (args[0].u & kActive) != 0;
        break;
    case Change::Unmapped:
        org_kde_plasma_window_destroy(it->proxy);
        m_windows.erase(it);
        break;
    }
}

QString PlasmaWindowTracker::activeAppId() const
{
    for (const Window &window : m_windows) {
        if (window.active)
            return window.appId;
    }
    return QString();
}
