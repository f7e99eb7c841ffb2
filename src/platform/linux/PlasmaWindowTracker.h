#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct wl_registry;
struct org_kde_plasma_window_management;
struct org_kde_plasma_window;
union wl_argument;

// Which application has the focus on KWin, from its window list
// (org_kde_plasma_window_management: offered only to a program whose desktop
// entry asks for it, like the fake input). Only the app id and the active
// state of each window are kept; the list is read as the compositor sends it,
// on the app's own connection.
class PlasmaWindowTracker
{
public:
    static std::unique_ptr<PlasmaWindowTracker> bind(wl_registry *registry, uint32_t name, uint32_t version);
    ~PlasmaWindowTracker();

    // The app id of the active window; empty when none is active.
    QString activeAppId() const;

    // What the compositor said, handed on by the connection's dispatchers.
    void added(uint32_t id);
    void added(const char *uuid);
    void changed(org_kde_plasma_window *proxy, const char *event, const wl_argument *args);

private:
    PlasmaWindowTracker() = default;
    void track(org_kde_plasma_window *proxy);
    struct Window {
        org_kde_plasma_window *proxy = nullptr;
        QString appId;
        bool active = false;
    };

    org_kde_plasma_window_management *m_manager = nullptr;
    std::vector<Window> m_windows;
};
