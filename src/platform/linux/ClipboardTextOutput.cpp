#include "ClipboardTextOutput.h"

#include "platform/DesktopSession.h"
#include "platform/KeyEventPoster.h"
#include "platform/TerminalPasteKeys.h"
#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

namespace {
// The name under which the user adds terminal window classes of their own.
const QString kExtraTerminalClassesKey = QStringLiteral("terminalWindowClasses");
// ... and those that paste with Shift+Insert.
const QString kExtraShiftInsertClassesKey = QStringLiteral("terminalShiftInsertClasses");

// XTest reaches no native window of a Wayland session (and would report a
// paste made that never arrived), whether the app itself runs natively or
// through XWayland.
bool isWaylandSession()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        || DesktopSession::current().kind == DesktopSession::Kind::Wayland;
}

// How long a terminal is given to ask what the new clipboard holds, and how
// long to answer after it asked.
constexpr int kAskMs = 300;
constexpr int kAnswerMs = 50;

// Notes the first request for the CLIPBOARD selection, whoever makes it;
// the app's own handling of it goes on as usual.
class ClipboardRequestWatch : public QAbstractNativeEventFilter
{
public:
    explicit ClipboardRequestWatch(xcb_atom_t clipboard)
        : m_clipboard(clipboard)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~ClipboardRequestWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type == "xcb_generic_event_t") {
            const auto *event = static_cast<const xcb_generic_event_t *>(message);
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST
                && reinterpret_cast<const xcb_selection_request_event_t *>(event)->selection == m_clipboard
                && !requested.isValid())
                requested.start();
        }
        return false;
    }

    QElapsedTimer requested;

private:
    xcb_atom_t m_clipboard;
};
} // namespace

QStringList TextOutput::terminalWindowClasses(const QStringList &extra)
{
    QStringList classes;
    for (const TerminalPasteKey &entry : terminalPasteKeys()) {
        if (entry.keystroke == PasteKeystroke::CtrlShiftV)
            classes << QLatin1String(entry.windowClass);
    }
    for (const QString &name : extra) {
        if (!name.trimmed().isEmpty())
            classes << name.trimmed().toLower();
    }
    return classes;
}

ClipboardTextOutput::ClipboardTextOutput(KeyPoster poster, FocusClassProbe probe)
    : m_poster(std::move(poster))
    , m_probe(probe ? std::move(probe) : FocusClassProbe([this] { return focusedWindowClass(); }))
{
}

ClipboardTextOutput::~ClipboardTextOutput()
{
    if (m_display)
        XCloseDisplay(m_display);
}

_XDisplay *ClipboardTextOutput::display()
{
    if (!m_triedDisplay) {
        m_triedDisplay = true;
        m_display = XOpenDisplay(nullptr);
    }
    return m_display;
}

void ClipboardTextOutput::letTheTerminalSeeTheClipboard()
{
    // GNOME Terminal (and others built the same way) asks the new owner what
    // the clipboard holds and ignores its paste key until the answer is in:
    // a keystroke posted at once would find its paste switched off. The app
    // answers from its event loop, so that runs until the terminal has asked
    // and been answered, or has had time enough to ask.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !display())
        return;
    ClipboardRequestWatch watch(xcb_atom_t(XInternAtom(m_display, "CLIPBOARD", False)));
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (watch.requested.isValid() ? watch.requested.elapsed() >= kAnswerMs : waited.elapsed() >= kAskMs)
            loop.quit();
    });
    check.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QStringList ClipboardTextOutput::focusedWindowClass()
{
    Display *display = this->display();
    if (!display)
        return {};
    QStringList result;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The focus is often a child of the window that carries the class.
    for (Window window = focus; window && window != PointerRoot && result.isEmpty();) {
        XClassHint hint {};
        if (XGetClassHint(display, window, &hint)) {
            result << QString::fromLocal8Bit(hint.res_name).toLower()
                   << QString::fromLocal8Bit(hint.res_class).toLower();
            XFree(hint.res_name);
            XFree(hint.res_class);
            break;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        window = parent;
    }
    return result;
}

TextOutput::Result ClipboardTextOutput::paste(const QString &text)
{
    QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::clipboard()
        : nullptr;
    if (!clipboard) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        return Result::Failed;
    }
    clipboard->clear();
    clipboard->setText(text);
    if (clipboard->text() != text) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        return Result::Failed;
    }
    // Terminals of the xterm family paste the PRIMARY selection with
    // Shift+Insert; owning it too lets the same text arrive there.
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
    if (isWaylandSession()) {
        if (!m_toldNoPaste) {
            m_toldNoPaste = true;
            velLog(QStringLiteral(
                "Wayland 会话不允许向其他程序发送按键：识别结果已放在剪贴板上，请按 Ctrl+V 粘贴"));
            velLog(QStringLiteral("Wayland: this compositor offers no data-control and virtual keyboard: "
                                  "the text is left on the clipboard, press Ctrl+V to paste it"));
        }
        return Result::ClipboardOnly;
    }
    const QStringList windowClass = m_probe();
    const VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
    const PasteKeystroke keystroke
        = pasteKeystrokeForWindow(windowClass, defaults.objectForKey(kExtraTerminalClassesKey).toStringList(),
            defaults.objectForKey(kExtraShiftInsertClassesKey).toStringList());
    uint16_t key = KeyEventPoster::kKeyV;
    uint64_t flags = KeyEventPoster::kCommandFlag;
    if (keystroke == PasteKeystroke::CtrlShiftV) {
        flags = KeyEventPoster::kCommandFlag | KeyEventPoster::kShiftFlag;
    } else if (keystroke == PasteKeystroke::ShiftInsert) {
        key = KeyEventPoster::kKeyInsert;
        flags = KeyEventPoster::kShiftFlag;
    }
    const quint64 generation = ++m_generation;
    if (keystroke == PasteKeystroke::CtrlShiftV) {
        letTheTerminalSeeTheClipboard();
        // Another paste took the clipboard in the meantime and posted its own
        // keystroke: this text is no longer there to paste.
        if (generation != m_generation) {
            velLog(QStringLiteral("粘贴被紧接着的下一段文字取代"));
            return Result::Failed;
        }
    }
    const bool down = m_poster(key, flags, true);
    const bool up = m_poster(key, flags, false);
    return down && up ? Result::Sent : Result::ClipboardOnly;
}
