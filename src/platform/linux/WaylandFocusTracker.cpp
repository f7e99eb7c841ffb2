#include "WaylandFocusTracker.h"

#include "platform/linux/PlasmaWindowTracker.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>

WaylandFocusTracker::WaylandFocusTracker() = default;

WaylandFocusTracker::~WaylandFocusTracker()
{
    for (const auto &toplevel : m_toplevels)
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
    if (m_toplevelManager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_toplevelManager);
}

void WaylandFocusTracker::bindToplevels(wl_registry *registry, uint32_t name, uint32_t version)
{
    if (m_toplevelManager)
        return;
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {toplevelAdded, toplevelsFinished};
    m_toplevelManager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 2u)));
    zwlr_foreign_toplevel_manager_v1_add_listener(m_toplevelManager, &listener, this);
}

void WaylandFocusTracker::bindPlasmaWindows(wl_registry *registry, uint32_t name, uint32_t version)
{
    if (!m_plasmaWindows)
        m_plasmaWindows = PlasmaWindowTracker::bind(registry, name, version);
}

void WaylandFocusTracker::toplevelAdded(
    void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *self = static_cast<WaylandFocusTracker *>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->handle = handle;
    static const zwlr_foreign_toplevel_handle_v1_listener listener = [] {
        zwlr_foreign_toplevel_handle_v1_listener l {};
        l.title = [](void *, zwlr_foreign_toplevel_handle_v1 *, const char *) {};
        l.app_id = [](void *d, zwlr_foreign_toplevel_handle_v1 *, const char *appId) {
            static_cast<Toplevel *>(d)->pendingAppId = QString::fromUtf8(appId);
        };
        l.output_enter = [](void *d, zwlr_foreign_toplevel_handle_v1 *, wl_output *output) {
            auto *t = static_cast<Toplevel *>(d);
            if (std::find(t->outputs.begin(), t->outputs.end(), output) == t->outputs.end())
                t->outputs.push_back(output);
        };
        l.output_leave = [](void *d, zwlr_foreign_toplevel_handle_v1 *, wl_output *output) {
            auto *t = static_cast<Toplevel *>(d);
            t->outputs.erase(std::remove(t->outputs.begin(), t->outputs.end(), output), t->outputs.end());
        };
        l.state = [](void *d, zwlr_foreign_toplevel_handle_v1 *, wl_array *states) {
            bool activated = false;
            const auto *state = static_cast<const uint32_t *>(states->data);
            for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
                activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
            static_cast<Toplevel *>(d)->pendingActivated = activated;
        };
        l.done = [](void *d, zwlr_foreign_toplevel_handle_v1 *) {
            auto *t = static_cast<Toplevel *>(d);
            t->appId = t->pendingAppId;
            t->activated = t->pendingActivated;
        };
        l.closed = [](void *d, zwlr_foreign_toplevel_handle_v1 *) {
            auto *t = static_cast<Toplevel *>(d);
            t->activated = false;
            t->closed = true;
            t->outputs.clear();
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

void WaylandFocusTracker::toplevelsFinished(void *data, zwlr_foreign_toplevel_manager_v1 *manager)
{
    auto *self = static_cast<WaylandFocusTracker *>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    self->m_toplevelManager = nullptr;
}

void WaylandFocusTracker::outputRemoved(wl_output *output)
{
    for (const auto &t : m_toplevels)
        t->outputs.erase(std::remove(t->outputs.begin(), t->outputs.end(), output), t->outputs.end());
}

QString WaylandFocusTracker::activeAppId() const
{
    for (const auto &toplevel : m_toplevels) {
        if (toplevel->activated)
            return toplevel->appId;
    }
    return m_plasmaWindows ? m_plasmaWindows->activeAppId() : QString();
}

wl_output *WaylandFocusTracker::activeOutput() const
{
    for (const auto &toplevel : m_toplevels) {
        if (toplevel->activated && !toplevel->outputs.empty())
            return toplevel->outputs.front();
    }
    return nullptr;
}
