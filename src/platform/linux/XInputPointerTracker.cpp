/*
 * Follows the pointer on an X connection of its own, which open() creates only when the server
 * answers for XInput 2. While running, raw motion is selected on the root window for every master
 * device, and a socket notifier drains the connection. The first motion after a rest is reported
 * at once. Further motion is gathered into one report per screen frame by the single-shot frame
 * timer. The warp-check timer reports on its own schedule to catch pointer moves that produce no
 * raw motion. Reports go through reportIfMoved; start() and stop() bracket everything with
 * follow() and unfollow().
 */
#include "XInputPointerTracker.h"

#include "util/VelLog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

std::unique_ptr<XInputPointerTracker> XInputPointerTracker::open()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int opcode = 0, event = 0, error = 0;
    // The client states the XInput version it speaks (2.0); any answer other than Success makes
    // open() give up and log once.
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
        || XIQueryVersion(display, &major, &minor) != Success) {
        static bool told = false;
        if (!told) {
            told = true;
            velLog(QStringLiteral("指针跟踪：X 服务器没有 XInput 2，改为按屏幕刷新率轮询指针位置"));
        }
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<XInputPointerTracker>(new XInputPointerTracker(display, opcode));
}

XInputPointerTracker::XInputPointerTracker(Display *display, int opcode)
    : m_display(display)
    , m_opcode(opcode)
{
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read);
    m_notifier->setEnabled(false);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { drain(); });
    m_warpCheck.setInterval(kWarpCheckMs);
    QObject::connect(&m_warpCheck, &QTimer::timeout, [this] { report(); });
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    // At the end of a frame that saw motion, one report is made and the next frame is armed. A
    // frame with no motion leaves the timer stopped, so the next motion is reported at once by
    // drain().
    QObject::connect(&m_frame, &QTimer::timeout, [this] {
        if (m_pending && m_running) {
            m_pending = false;
            report();
            m_frame.start();
        }
    });
}

XInputPointerTracker::~XInputPointerTracker()
{
    delete m_notifier;
    XCloseDisplay(m_display);
}

void XInputPointerTracker::selectRawMotion(bool on)
{
    // The mask covers every XInput event. Left all zero, it deselects raw motion.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on)
        XISetMask(bits, XI_RawMotion);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    XFlush(m_display);
}

void XInputPointerTracker::start(Handler moved)
{
    follow(std::move(moved));
    selectRawMotion(true);
    m_running = true;
    m_pending = false;
    const QScreen *screen = QGuiApplication::screenAt(lastPosition());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // An unknown rate (1 Hz or less) falls back to 60 Hz, giving 16 ms. At 144 Hz the interval is
    // int(6.94) = 6 ms; qMax keeps rates above 1000 Hz at 1 ms.
    const qreal hz = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    m_frame.setInterval(qMax(1, int(1000.0 / hz)));
    m_notifier->setEnabled(true);
    m_warpCheck.start();
}

void XInputPointerTracker::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_notifier->setEnabled(false);
    m_warpCheck.stop();
    m_frame.stop();
    selectRawMotion(false);
    // Motion that arrived before the deselection must not wake us later.
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
    }
    unfollow();
}

void XInputPointerTracker::drain()
{
    bool moved = false;
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        XGenericEventCookie *cookie = &event.xcookie;
        // Every queued event is consumed so the notifier is not left with unread data; only raw
        // motion from this extension counts.
        if (cookie->type == GenericEvent && cookie->extension == m_opcode && cookie->evtype == XI_RawMotion)
            moved = true;
    }
    if (!moved || !m_running)
        return;
    // Raw events carry device deltas, not positions: ask once per burst. The
    // first motion after a rest is reported at once; motion within the same
    // frame waits for the frame's end.
    if (m_frame.isActive()) {
        m_pending = true;
        return;
    }
    report();
    m_frame.start();
}

void XInputPointerTracker::report()
{
    reportIfMoved();
}
