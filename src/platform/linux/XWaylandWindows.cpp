/*
 * Connects to the session's XWayland only when a running XWayland process was started for DISPLAY,
 * and keeps one process-wide connection that is dropped and reopened after it breaks. Queries are
 * synchronous request/reply pairs. The focus is read from the root window or the input focus, then
 * walked up the window tree to its WM_CLASS, and that class is checked against the compositor's
 * app id. Setting PRIMARY makes a hidden window the selection owner. From then on a socket
 * notifier drives dispatch, which answers selection requests with the stored text and drops the
 * text when another client takes the selection.
 */
#include "XWaylandWindows.h"

#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {
// xcb hands back each reply as one malloc'd block that the caller frees with free; this pointer
// does that when it leaves scope, and holds null when a request failed.
template<typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply> ReplyPtr<Reply> owned(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// Whether DISPLAY names the display of an XWayland that runs now: the
// compositors start it themselves (sway and KWin at the first X11 client,
// GNOME as it likes) with the display as an argument. Another X server
// there (a nested or virtual one) does not stand for the session's windows.
bool displayIsXWayland(const QString &display)
{
    // ":0", ":0.0" or "unix:0": a local display by its number.
    const QString local = display.startsWith(QLatin1String("unix:")) ? display.mid(4) : display;
    // Only local displays count: a host name before the colon, as in "host:0", returns false here.
    if (!local.startsWith(QLatin1Char(':')))
        return false;
    // ":0.0" and "unix:0.0" both give "0", and the process is then looked for with ":0" as a whole
    // argument of its command line.
    const QByteArray number = local.mid(1).section(QLatin1Char('.'), 0, 0).toLatin1();
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : processes) {
        // Only numbered entries of /proc are processes; entries such as "self" are skipped.
        if (!pid.front().isDigit())
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Xwayland")
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // cmdline separates the arguments with NUL bytes, so splitting on them compares whole
        // arguments: ":1" does not match ":10".
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(':' + number))
            return true;
    }
    return false;
}

// The StartupWMClass (lower case) of the desktop entry `appId`.desktop, or
// empty when there is no such entry or it names no class.
QString startupWindowClass(const QString &appId)
{
    const QString path
        = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, appId + QStringLiteral(".desktop"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Only keys of the [Desktop Entry] group count, so a StartupWMClass in another group is
        // passed over; "StartupWMClass=XTerm" gives "xterm".
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.startsWith("StartupWMClass="))
            return QString::fromUtf8(line.mid(int(std::strlen("StartupWMClass=")))).trimmed().toLower();
    }
    return {};
}

// How many windows up from the focus the class is looked for (the focus is
// often a child of the window that carries it).
constexpr int kMaxAncestors = 8;
// The targets a reader may ask PRIMARY for.
const char *const kTextTargets[]
    = {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING", "text/plain"};
} // namespace

XWaylandWindows *XWaylandWindows::shared()
{
    // A broken connection is dropped here, so the next call opens a new one and runs the XWayland
    // test again.
    static std::unique_ptr<XWaylandWindows> instance;
    if (instance && instance->isBroken())
        instance.reset();
    if (instance)
        return instance.get();
    if (!displayIsXWayland(qEnvironmentVariable("DISPLAY")))
        return nullptr;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        // The failure is logged once per run, however often shared() is called.
        static bool told = false;
        if (!std::exchange(told, true))
            velLog(
                QStringLiteral("XWayland: %1 cannot be opened: its windows are not known by their X11 class")
                    .arg(qEnvironmentVariable("DISPLAY")));
        return nullptr;
    }
    instance.reset(new XWaylandWindows(connection));
    velLog(QStringLiteral("Wayland: XWayland windows are known by their X11 class (%1)")
               .arg(qEnvironmentVariable("DISPLAY")));
    return instance.get();
}

XWaylandWindows::XWaylandWindows(xcb_connection_t *connection)
    : m_connection(connection)
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // Only the first screen's root is used, both for the active-window property and as the parent
    // of the PRIMARY owner window.
    m_root = xcb_setup_roots_iterator(setup).data->root;
    // The notifier calls dispatch whenever the connection's socket becomes readable, which is how
    // selection requests get answered between queries.
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XWaylandWindows::dispatch);
}

XWaylandWindows::~XWaylandWindows()
{
    // Stopped before xcb_disconnect closes the descriptor it watches; the notifier itself is
    // deleted later as a child of this object.
    if (m_notifier)
        m_notifier->setEnabled(false);
    xcb_disconnect(m_connection);
}

bool XWaylandWindows::isBroken() const
{
    return xcb_connection_has_error(m_connection) != 0;
}

unsigned int XWaylandWindows::atom(const char *name)
{
    auto reply = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    // Each call is a server round trip; a failed request yields XCB_ATOM_NONE.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QStringList XWaylandWindows::focusedWindowClass(const QString &activeAppId)
{
    if (isBroken())
        return {};
    // The window manager inside the compositor names the active X11 window
    // on the root, and names none while a native window has the focus.
    xcb_window_t focus = XCB_WINDOW_NONE;
    auto active = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    // The property holds one 32-bit window id, hence at least 4 bytes; a missing, short or
    // differently typed property leaves focus at none.
    if (active && active->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(active.get()) >= 4)
        focus = *static_cast<xcb_window_t *>(xcb_get_property_value(active.get()));
    if (focus == XCB_WINDOW_NONE) {
        auto input
            = owned(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        // PointerRoot and the root itself are not application windows, so they count as no focus.
        if (input && input->focus != XCB_INPUT_FOCUS_POINTER_ROOT && input->focus != m_root)
            focus = input->focus;
    }
    QStringList result;
    // Walks up at most kMaxAncestors windows and stops at the first that carries a STRING
    // WM_CLASS, even if its value turns out empty.
    for (int up = 0; focus != XCB_WINDOW_NONE && up < kMaxAncestors && result.isEmpty(); ++up) {
        auto hint = owned(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, focus, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
        if (hint && hint->type == XCB_ATOM_STRING) {
            // "instance\0class\0"
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(hint.get())),
                xcb_get_property_value_length(hint.get()));
            // Both halves are kept: "xterm\0XTerm\0" gives ["xterm", "xterm"], and the empty part
            // after the trailing NUL is dropped.
            for (const QByteArray &part : value.split('\0')) {
                if (!part.isEmpty())
                    result << QString::fromLocal8Bit(part).toLower();
            }
            break;
        }
        auto tree = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, focus), nullptr));
        // A window whose parent is the root is top level, so the walk ends there without a class.
        if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            break;
        focus = tree->parent;
    }
    // xcb moves events it meets while waiting for replies into its own queue, where the socket
    // notifier no longer sees them, so dispatch is queued to drain that queue.
    QTimer::singleShot(0, this, &XWaylandWindows::dispatch); // events read along with the replies
    if (result.isEmpty())
        return {};
    // The compositor names another window: the X11 focus is an old one.
    if (!appIdNamesClass(activeAppId, result))
        return {};
    return result;
}

bool XWaylandWindows::appIdNamesClass(const QString &appId, const QStringList &windowClass)
{
    // With no app id to go against it the class is taken; otherwise the app id matches when,
    // lower-cased, it is one of the class names.
    if (appId.isEmpty() || windowClass.contains(appId.toLower()))
        return true;
    // Looked up once per app id: the entries do not change under a running
    // session often enough to be read at every paste.
    static QHash<QString, QString> entryClasses;
    // Empty results are cached too, so an app id without an entry or class costs one file lookup
    // per run.
    auto entry = entryClasses.constFind(appId);
    if (entry == entryClasses.cend())
        entry = entryClasses.insert(appId, startupWindowClass(appId));
    // Example: app id "debian-xterm" with a StartupWMClass of "XTerm" caches "xterm", which
    // matches the class ["xterm", "xterm"].
    return !entry->isEmpty() && windowClass.contains(*entry);
}

PasteKeystroke XWaylandWindows::pasteKeystroke(const QStringList &windowClass)
{
    const VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
    // Both lists are read from the defaults at every call, so edits to them apply at the next
    // paste.
    return pasteKeystrokeForWindow(windowClass,
        defaults.objectForKey(QStringLiteral("terminalWindowClasses")).toStringList(),
        defaults.objectForKey(QStringLiteral("terminalShiftInsertClasses")).toStringList());
}

bool XWaylandWindows::setPrimary(const QString &text, std::function<void()> read)
{
    if (isBroken())
        return false;
    // The owner window is created once and reused for every later selection.
    if (m_owner == XCB_WINDOW_NONE) {
        m_owner = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_owner, m_root, -10, -10, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    // Text and callback are replaced before ownership is known, so a failed take still drops the
    // previous ones.
    m_primary = text.toUtf8();
    m_read = std::move(read);
    // The server stamps the ownership with its own time.
    xcb_set_selection_owner(m_connection, m_owner, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
    // Reading the owner back flushes the set request and shows whether the server granted it;
    // m_owning is true only when the owner is this window.
    auto owner = owned(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, XCB_ATOM_PRIMARY), nullptr));
    m_owning = owner && owner->owner == m_owner;
    QTimer::singleShot(0, this, &XWaylandWindows::dispatch);
    if (!m_owning)
        velLog(QStringLiteral("XWayland: the PRIMARY selection could not be taken"));
    return m_owning;
}

void XWaylandWindows::dispatch()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The high bit marks events sent by another client; masking it lets those be handled as
        // well.
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            answerRequest(event);
            break;
        case XCB_SELECTION_CLEAR:
            // Another client selected something: that is PRIMARY now.
            m_owning = false;
            m_primary.clear();
            m_read = nullptr;
            break;
        default:
            break;
        }
        std::free(event);
    }
    // A broken connection leaves the socket readable, so the notifier is switched off to stop
    // dispatch from firing again; shared() replaces the object on its next call.
    if (isBroken() && m_notifier) {
        m_notifier->setEnabled(false);
        velLog(QStringLiteral("XWayland: the connection is gone"));
    }
}

void XWaylandWindows::answerRequest(const void *data)
{
    const auto *request = static_cast<const xcb_selection_request_event_t *>(data);
    // A requestor that names no property gets the data in the property named like the target.
    xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
    bool served = false;
    bool dataRead = false;
    // Only a live PRIMARY ownership by this window is served; every other request gets a refusal
    // below.
    if (m_owning && request->selection == XCB_ATOM_PRIMARY && request->owner == m_owner) {
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        // TARGETS is answered with six atoms: TARGETS itself and the five text targets, as a
        // 32-bit ATOM list.
        if (request->target == atom("TARGETS")) {
            std::vector<xcb_atom_t> targets {atom("TARGETS")};
            for (const char *name : kTextTargets)
                targets.push_back(atom(name));
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                XCB_ATOM_ATOM, 32, uint32_t(targets.size()), targets.data());
            served = true;
        } else {
            for (const char *name : kTextTargets) {
                if (request->target != atom(name))
                    continue;
                // STRING is Latin-1, so the text is converted for it; every other text target gets
                // the UTF-8 bytes typed as UTF8_STRING.
                const bool latin1 = request->target == XCB_ATOM_STRING;
                const QByteArray bytes = latin1 ? QString::fromUtf8(m_primary).toLatin1() : m_primary;
                // Texts too long for one request would need the incremental
                // transfer; dictated text never is.
                if (bytes.size() > qsizetype(xcb_get_maximum_request_length(m_connection)) * 4 - 64)
                    break;
                // Reached only when the text fits one request: the maximum request length counts
                // 4-byte units, so with 65535 units the limit is 262140 − 64 = 262076 bytes, and a
                // longer text leaves served false.
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                    latin1 ? xcb_atom_t(XCB_ATOM_STRING) : utf8, 8, uint32_t(bytes.size()),
                    bytes.constData());
                served = dataRead = true;
                break;
            }
        }
    }
    // A SelectionNotify goes out for every request, served or not, so the requestor never waits; a
    // property of none tells it the conversion failed.
    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = served ? property : xcb_atom_t(XCB_ATOM_NONE);
    // With an empty event mask the event goes to the client that created the requestor window.
    xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
        reinterpret_cast<const char *>(&notify));
    xcb_flush(m_connection);
    // Runs after the notify has been flushed, and only when text was actually handed over, not for
    // a TARGETS query or a refusal.
    if (dataRead && m_read)
        m_read();
}
