#include "ClipboardTextOutput.h"

#include "platform/DesktopSession.h"
#include "platform/KeyEventPoster.h"
#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// The name under which the user adds terminal window classes of their own.
const QString kExtraTerminalClassesKey = QStringLiteral("terminalWindowClasses");

// XTest reaches no native window of a Wayland session (and would report a
// paste made that never arrived), whether the app itself runs natively or
// through XWayland.
bool isWaylandSession()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        || DesktopSession::current().kind == DesktopSession::Kind::Wayland;
}
} // namespace

QStringList TextOutput::terminalWindowClasses(const QStringList &extra)
{
    QStringList classes {
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("guake"),
        QStringLiteral("yakuake"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("foot"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("st-256color"),
        QStringLiteral("terminology"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("ptyxis"),
    };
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

QStringList ClipboardTextOutput::focusedWindowClass()
{
    if (!m_triedDisplay) {
        m_triedDisplay = true;
        m_display = XOpenDisplay(nullptr);
    }
    Display *display = m_display;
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
    const QStringList terminals = terminalWindowClasses(
        VelUserDefaults::standardUserDefaults().objectForKey(kExtraTerminalClassesKey).toStringList());
    const bool terminal = std::any_of(windowClass.begin(), windowClass.end(),
        [&](const QString &name) { return terminals.contains(name); });
    const uint64_t flags = terminal ? (KeyEventPoster::kCommandFlag | KeyEventPoster::kShiftFlag)
                                    : KeyEventPoster::kCommandFlag;
    const bool down = m_poster(KeyEventPoster::kKeyV, flags, true);
    const bool up = m_poster(KeyEventPoster::kKeyV, flags, false);
    return down && up ? Result::Pasted : Result::ClipboardOnly;
}
