#include "XDamageWatcher.h"

#include "util/VelLog.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

std::unique_ptr<XDamageWatcher> XDamageWatcher::open()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int eventBase = 0, errorBase = 0, fixesEvent = 0, fixesError = 0;
    int major = 2, minor = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase)
        || !XFixesQueryExtension(display, &fixesEvent, &fixesError)
        || !XFixesQueryVersion(display, &major, &minor) || major < 2) {
        static bool told = false;
        if (!told) {
            told = true;
            velLog(QStringLiteral("放大镜：X 服务器没有 XDamage，改为每帧复制屏幕"));
        }
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<XDamageWatcher>(new XDamageWatcher(display, eventBase));
}

XDamageWatcher::XDamageWatcher(Display *display, int eventBase)
    : m_display(display)
    , m_eventBase(eventBase)
{
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read);
    m_notifier->setEnabled(false);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { drain(); });
}

XDamageWatcher::~XDamageWatcher()
{
    stop();
    delete m_notifier;
    XCloseDisplay(m_display);
}

void XDamageWatcher::start(Changed changed)
{
    stop();
    m_changed = std::move(changed);
    // One report each time the damage goes from nothing to something; taking
    // it away at each report arms the next.
    m_damage = XDamageCreate(m_display, DefaultRootWindow(m_display), XDamageReportNonEmpty);
    // Made before the caller's first copy (which goes over another
    // connection, in no order with this one): no change may fall between.
    XSync(m_display, False);
    m_notifier->setEnabled(true);
    if (XPending(m_display))
        drain();
}

void XDamageWatcher::stop()
{
    if (!m_damage)
        return;
    m_notifier->setEnabled(false);
    XDamageDestroy(m_display, m_damage);
    m_damage = 0;
    XSync(m_display, False);
    // Reports that came before the end must not wake anyone later.
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
    }
    m_changed = nullptr;
}

void XDamageWatcher::drain()
{
    QRegion changed;
    do {
        bool damaged = false;
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            damaged = damaged || event.type == m_eventBase + XDamageNotify;
        }
        if (!damaged || !m_damage)
            continue;
        XserverRegion parts = XFixesCreateRegion(m_display, nullptr, 0);
        XDamageSubtract(m_display, m_damage, None, parts);
        int count = 0;
        XRectangle *rects = XFixesFetchRegion(m_display, parts, &count);
        for (int i = 0; i < count; ++i)
            changed += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        if (rects)
            XFree(rects);
        XFixesDestroyRegion(m_display, parts);
        // The round trip above may have read the next reports off the socket
        // into Xlib's queue, where the socket notifier would never see them.
    } while (XPending(m_display));
    if (m_changed && !changed.isEmpty())
        m_changed(changed);
}
