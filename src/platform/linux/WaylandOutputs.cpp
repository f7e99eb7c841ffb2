/*
 * Tracks the compositor's screens as output globals come and go, collecting each one's events into
 * a pending description and making it current when the output says done. bindOutput creates the
 * record and binds wl_output at version 4 at most. If the xdg-output manager is bound, it also
 * asks for an xdg output; bindXdgManager, if it comes later, attaches one to every record already
 * held. done copies pending into the visible fields, works out the logical size, and emits added
 * the first time and changed after that. remove emits removed before it destroys the protocol
 * objects, and clear removes every output and then the manager.
 */
#include "WaylandOutputs.h"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>

// Callbacks that get the WaylandOutput as user data. Each writes only into pending, so whoever
// reads an output never sees a description that is half sent; done makes it current.
struct WaylandOutputsListeners {
    static void geometry(void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t,
        const char *, const char *, int32_t transform)
    {
        auto *output = static_cast<WaylandOutput *>(data);
        // xdg-output's logical position wins over wl_output's. Once xdgPosition or xdgSize has
        // been seen, geometry no longer overwrites the position, whatever order the events come
        // in.
        if (!output->pending.logicalKnown)
            output->pending.position = QPoint(x, y);
        output->pending.transform = transform;
    }
    static void mode(void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t)
    {
        // Only the current mode counts. If an output lists three modes and the middle one is
        // current, that one's size is kept.
        if (flags & WL_OUTPUT_MODE_CURRENT)
            static_cast<WaylandOutput *>(data)->pending.modeSize = QSize(width, height);
    }
    static void scale(void *data, wl_output *, int32_t factor)
    {
        // A factor below 1 is kept at 1, so dividing by the scale in done can never divide by
        // zero.
        static_cast<WaylandOutput *>(data)->pending.scale = std::max(1, int(factor));
    }
    static void name(void *data, wl_output *, const char *name)
    {
        static_cast<WaylandOutput *>(data)->pending.connector = QString::fromUtf8(name);
    }
    static void description(void *, wl_output *, const char *) { }
    static void xdgPosition(void *data, zxdg_output_v1 *, int32_t x, int32_t y)
    {
        auto *output = static_cast<WaylandOutput *>(data);
        output->pending.position = QPoint(x, y);
        output->pending.logicalKnown = true;
    }
    static void xdgSize(void *data, zxdg_output_v1 *, int32_t width, int32_t height)
    {
        auto *output = static_cast<WaylandOutput *>(data);
        output->pending.logicalSize = QSize(width, height);
        output->pending.logicalKnown = true;
    }
    static void xdgName(void *data, zxdg_output_v1 *, const char *name)
    {
        // Both protocols may name the output; whichever name arrives last before done wins.
        static_cast<WaylandOutput *>(data)->pending.connector = QString::fromUtf8(name);
    }
    static void xdgDescription(void *, zxdg_output_v1 *, const char *) { }
    static void xdgDone(void *, zxdg_output_v1 *)
    {
        // Version 3 and later describe the output in wl_output's done.
    }
};

namespace {
const wl_output_listener &outputListener()
{
    // Built once from a table with every field null; the copy made in bindOutput adds done.
    static const wl_output_listener listener = [] {
        wl_output_listener l {};
        l.geometry = WaylandOutputsListeners::geometry;
        l.mode = WaylandOutputsListeners::mode;
        // done is added below: it needs the list's side.
        l.scale = WaylandOutputsListeners::scale;
        l.name = WaylandOutputsListeners::name;
        l.description = WaylandOutputsListeners::description;
        return l;
    }();
    return listener;
}

// Positional initialisation, in the order of the listener's fields: logical position, logical
// size, done, name, description.
const zxdg_output_v1_listener kXdgListener = {WaylandOutputsListeners::xdgPosition,
    WaylandOutputsListeners::xdgSize, WaylandOutputsListeners::xdgDone, WaylandOutputsListeners::xdgName,
    WaylandOutputsListeners::xdgDescription};
} // namespace

WaylandOutputs::~WaylandOutputs()
{
    clear();
}

void WaylandOutputs::clear()
{
    // Removing from the back means each remove finds its entry at the end. Every output emits
    // removed before its objects go.
    while (!m_outputs.empty())
        remove(m_outputs.back()->name);
    // The manager goes last, after remove has destroyed every xdg output made from it.
    if (m_xdgManager)
        zxdg_output_manager_v1_destroy(m_xdgManager);
    m_xdgManager = nullptr;
}

void WaylandOutputs::bindOutput(wl_registry *registry, uint32_t name, uint32_t version)
{
    auto output = std::make_unique<WaylandOutput>();
    output->name = name;
    output->owner = this;
    // Version 2 tells the scale and when a description is complete; 4 the
    // connector's name.
    output->output = static_cast<wl_output *>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
    // One static table shared by all outputs. owner on each record leads the done event back to
    // this object.
    static const wl_output_listener listener = [] {
        wl_output_listener l = outputListener();
        l.done = [](void *data, wl_output *) {
            auto *output = static_cast<WaylandOutput *>(data);
            output->owner->done(*output);
        };
        return l;
    }();
    wl_output_add_listener(output->output, &listener, output.get());
    // The reference is taken before the move: push_back empties the unique_ptr, but the heap
    // object, which is the listener's user data, stays where it is.
    WaylandOutput &added = *output;
    m_outputs.push_back(std::move(output));
    // Does nothing until the manager is bound; bindXdgManager catches up then.
    describeWithXdg(added);
    // A version-1 output never says done: what its first events tell is all.
    if (version < 2) {
        added.ready = true;
        Q_EMIT this->added(added.output);
    }
}

void WaylandOutputs::bindXdgManager(wl_registry *registry, uint32_t name, uint32_t version)
{
    // Only the first manager global is bound; any later one is ignored.
    if (m_xdgManager)
        return;
    m_xdgManager = static_cast<zxdg_output_manager_v1 *>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    for (const auto &output : m_outputs)
        describeWithXdg(*output);
}

void WaylandOutputs::describeWithXdg(WaylandOutput &output)
{
    if (!m_xdgManager || output.xdgOutput)
        return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(m_xdgManager, output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &kXdgListener, &output);
}

void WaylandOutputs::done(WaylandOutput &output)
{
    const WaylandOutput::Pending &p = output.pending;
    output.position = p.position;
    output.modeSize = p.modeSize;
    output.scale = p.scale;
    output.transform = p.transform;
    if (!p.connector.isEmpty())
        output.connector = p.connector;
    // xdg-output's size is used only when it is known and not empty.
    if (p.logicalKnown && p.logicalSize.isValid() && !p.logicalSize.isEmpty()) {
        output.logicalSize = p.logicalSize;
    } else {
        // Without xdg-output: the mode, turned as the output is, over the scale.
        QSize size = p.modeSize;
        // Odd transforms are the 90 and 270 degree turns, flipped or not, and they swap width and
        // height. A 1920×1080 mode turned 90 degrees at scale 2 gives 1080×1920, then 540×960.
        if (p.transform % 2 == 1)
            size.transpose();
        output.logicalSize = size / std::max(1, p.scale);
    }
    // ready never goes back to false, so the first complete description emits added and every
    // later one emits changed.
    const bool first = !output.ready;
    output.ready = true;
    if (first)
        Q_EMIT added(output.output);
    else
        Q_EMIT changed(output.output);
}

bool WaylandOutputs::remove(uint32_t name)
{
    const auto it = std::find_if(m_outputs.begin(), m_outputs.end(),
        [name](const std::unique_ptr<WaylandOutput> &o) { return o->name == name; });
    if (it == m_outputs.end())
        return false;
    // Taken out of the vector before removed is emitted. Slots then see the list without this
    // output, while its wl_output is still alive.
    const std::unique_ptr<WaylandOutput> gone = std::move(*it);
    m_outputs.erase(it);
    Q_EMIT removed(gone->output);
    if (gone->xdgOutput)
        zxdg_output_v1_destroy(gone->xdgOutput);
    // Bindings new enough to have the release request use it; older ones can only destroy the
    // proxy on the client side.
    if (wl_output_get_version(gone->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(gone->output);
    else
        wl_output_destroy(gone->output);
    return true;
}

const WaylandOutput *WaylandOutputs::find(const wl_output *output) const
{
    for (const auto &o : m_outputs) {
        if (o->output == output)
            return o.get();
    }
    return nullptr;
}

const WaylandOutput *WaylandOutputs::at(const QPoint &point) const
{
    for (const auto &o : m_outputs) {
        // Outputs that are not ready yet have no geometry and are skipped. Where layouts overlap,
        // the earliest one bound wins.
        if (o->ready && o->geometry().contains(point))
            return o.get();
    }
    return nullptr;
}

const WaylandOutput *WaylandOutputs::first() const
{
    for (const auto &o : m_outputs) {
        if (o->ready)
            return o.get();
    }
    return nullptr;
}
