#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct wl_output;
struct wl_registry;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
class WaylandOutputs;
// Signals carry the compositor's objects, never copied or looked into.
Q_DECLARE_OPAQUE_POINTER(wl_output *)

// One screen of the compositor as the app's own connection sees it: where it
// sits in the desktop's layout and how large it is there (logical units,
// what surfaces are sized in), and how many pixels a logical unit has.
struct WaylandOutput {
    uint32_t name = 0; // the registry's name of the global
    wl_output *output = nullptr;
    zxdg_output_v1 *xdgOutput = nullptr;
    QString connector; // "HEADLESS-2", "eDP-1", once told
    QPoint position;
    QSize logicalSize;
    QSize modeSize; // pixels
    int scale = 1; // the integer scale the compositor asks buffers to have
    int32_t transform = 0;
    bool ready = false; // the first complete description has come
    WaylandOutputs *owner = nullptr;

    QRect geometry() const { return QRect(position, logicalSize); }

    // What the next `done` makes current.
    struct Pending {
        QPoint position;
        QSize logicalSize;
        QSize modeSize;
        int scale = 1;
        int32_t transform = 0;
        QString connector;
        bool logicalKnown = false;
    } pending;
};

// The compositor's screens, added and removed live: the HUD, the presenter
// overlays and the lens place themselves with these figures. Positions and
// sizes come from xdg-output where the compositor offers it, else from
// wl_output's own geometry, mode and scale.
class WaylandOutputs : public QObject
{
    Q_OBJECT
public:
    WaylandOutputs() = default;
    ~WaylandOutputs() override;

    const std::vector<std::unique_ptr<WaylandOutput>> &list() const { return m_outputs; }
    const WaylandOutput *find(const wl_output *output) const;
    // The screen whose layout rectangle holds `point`, else null.
    const WaylandOutput *at(const QPoint &point) const;
    // The first screen that has described itself; null when there is none.
    const WaylandOutput *first() const;

    // Called by the connection's registry.
    void bindOutput(wl_registry *registry, uint32_t name, uint32_t version);
    void bindXdgManager(wl_registry *registry, uint32_t name, uint32_t version);
    bool remove(uint32_t name);
    // Every output removed (the connection is going).
    void clear();

Q_SIGNALS:
    void added(wl_output *output);
    // Before the object is destroyed: who uses it lets go now.
    void removed(wl_output *output);
    void changed(wl_output *output);

private:
    void describeWithXdg(WaylandOutput &output);
    void done(WaylandOutput &output);

    friend struct WaylandOutputsListeners;
    std::vector<std::unique_ptr<WaylandOutput>> m_outputs;
    zxdg_output_manager_v1 *m_xdgManager = nullptr;
};
