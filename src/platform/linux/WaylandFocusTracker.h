#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class PlasmaWindowTracker;
struct wl_output;
struct wl_registry;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

// Which window has the focus, and on which screen, as the compositor tells
// the app's own connection: wlroots' foreign-toplevel list, or KWin's window
// list. Read as the compositor sends it; nothing is asked.
class WaylandFocusTracker
{
public:
    WaylandFocusTracker();
    ~WaylandFocusTracker();

    // Called by the connection's registry.
    void bindToplevels(wl_registry *registry, uint32_t name, uint32_t version);
    void bindPlasmaWindows(wl_registry *registry, uint32_t name, uint32_t version);
    // An output went away: no window is on it any more.
    void outputRemoved(wl_output *output);

    // The app id of the window that has the focus; empty when it cannot tell.
    QString activeAppId() const;
    // The screen the focused window is on (the first it entered), where the
    // compositor says; null otherwise.
    wl_output *activeOutput() const;

private:
    struct Toplevel {
        zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
        QString appId;
        QString pendingAppId;
        bool activated = false;
        bool pendingActivated = false;
        bool closed = false;
        std::vector<wl_output *> outputs;
    };
    static void toplevelAdded(
        void *data, zwlr_foreign_toplevel_manager_v1 *manager, zwlr_foreign_toplevel_handle_v1 *handle);
    static void toplevelsFinished(void *data, zwlr_foreign_toplevel_manager_v1 *manager);

    zwlr_foreign_toplevel_manager_v1 *m_toplevelManager = nullptr;
    std::vector<std::unique_ptr<Toplevel>> m_toplevels;
    std::unique_ptr<PlasmaWindowTracker> m_plasmaWindows;
};
