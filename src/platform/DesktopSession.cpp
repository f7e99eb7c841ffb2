#include "platform/DesktopSession.h"

#include "platform/linux/WaylandClient.h"
#include "util/VelLog.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>

bool DesktopSession::offers(const char *interface) const
{
    return globals.contains(QLatin1String(interface));
}

bool DesktopSession::hasDataControl() const
{
    return offers("ext_data_control_manager_v1") || offers("zwlr_data_control_manager_v1");
}

bool DesktopSession::hasVirtualKeyboard() const
{
    return offers("zwp_virtual_keyboard_manager_v1");
}

bool DesktopSession::hasForeignToplevels() const
{
    return offers("zwlr_foreign_toplevel_manager_v1");
}

bool DesktopSession::hasFakeInput() const
{
    return offers("org_kde_kwin_fake_input");
}

bool DesktopSession::hasPlasmaWindows() const
{
    return offers("org_kde_plasma_window_management");
}

bool DesktopSession::hasLayerShell() const
{
    return offers("zwlr_layer_shell_v1");
}

bool DesktopSession::isGnome() const
{
    return compositor == QLatin1String("GNOME Shell");
}

DesktopSession::Paste DesktopSession::paste() const
{
    switch (kind) {
    case Kind::X11:
        return Paste::XTest;
    case Kind::Wayland:
        // XTest would reach XWayland's own windows at most, never a native
        // one: on Wayland only the compositor's protocols paste.
        if (hasDataControl() && hasVirtualKeyboard())
            return Paste::DataControlKeyboard;
        if (hasDataControl() && hasFakeInput())
            return Paste::DataControlFakeInput;
        // GNOME has neither; its portal types the key, and the clipboard an
        // XWayland client sets reaches native windows without any focus.
        if (isGnome() && appOnXWayland)
            return Paste::XWaylandPortal;
        return Paste::ClipboardOnly;
    case Kind::None:
        break;
    }
    return Paste::ClipboardOnly;
}

DesktopSession::Hud DesktopSession::hud() const
{
    if (kind == Kind::Wayland && hasLayerShell())
        return Hud::LayerShell;
    if (kind == Kind::Wayland && !appOnXWayland)
        return Hud::PlainWindows;
    if (kind == Kind::Wayland)
        return Hud::XWaylandWindows;
    return Hud::X11Windows;
}

QString DesktopSession::compositorName(const QProcessEnvironment &environment, const QStringList &globals)
{
    const QString desktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toLower();
    const auto has = [&](const char *name) { return globals.contains(QLatin1String(name)); };
    if (desktop.contains(QLatin1String("sway")) || environment.contains(QStringLiteral("SWAYSOCK")))
        return QStringLiteral("sway");
    if (desktop.contains(QLatin1String("hyprland")))
        return QStringLiteral("Hyprland");
    if (desktop.contains(QLatin1String("kde")) || has("org_kde_kwin_fake_input")
        || has("org_kde_plasma_shell"))
        return QStringLiteral("KWin");
    if (desktop.contains(QLatin1String("gnome")) || has("gtk_shell1"))
        return QStringLiteral("GNOME Shell");
    if (has("zwlr_layer_shell_v1") || has("zwlr_data_control_manager_v1"))
        return QStringLiteral("a wlroots compositor");
    return QString();
}

bool DesktopSession::isWaylandSession(const QProcessEnvironment &environment)
{
    return !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
        || environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
}

bool DesktopSession::canMinimize() const
{
    return !(kind == Kind::Wayland && compositor == QLatin1String("sway"));
}

DesktopSession DesktopSession::detect(
    const QProcessEnvironment &environment, const QStringList &globals, bool appNative)
{
    DesktopSession session;
    const bool wayland = isWaylandSession(environment);
    const bool x = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    if (wayland) {
        session.kind = Kind::Wayland;
        session.appOnXWayland = !appNative && x;
        session.globals = globals;
        session.compositor = compositorName(environment, globals);
    } else if (x) {
        session.kind = Kind::X11;
    }
    return session;
}

QString DesktopSession::preferredPlatform(const QProcessEnvironment &environment)
{
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return QString();
    const bool wayland = isWaylandSession(environment);
    const bool gnome = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"))
                           .split(QLatin1Char(':'))
                           .contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
    // Without an X display (XWayland switched off) the app stays native.
    if (wayland && gnome && !environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return QStringLiteral("xcb");
    return QString();
}

QStringList DesktopSession::waylandGlobals()
{
    WaylandClient *client = WaylandClient::shared();
    return client ? client->globals() : QStringList {};
}

namespace {
// QT_QPA_PLATFORM as the user had it, while the app's own choice stands in.
struct UserPlatform {
    bool replaced = false;
    bool set = false;
    QByteArray value;
};
UserPlatform &userPlatform()
{
    static UserPlatform platform;
    return platform;
}
} // namespace

void DesktopSession::choosePlatform()
{
    const QString platform = preferredPlatform(QProcessEnvironment::systemEnvironment());
    if (platform.isEmpty())
        return;
    UserPlatform &user = userPlatform();
    if (!user.replaced) {
        user.replaced = true;
        user.set = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
        user.value = qgetenv("QT_QPA_PLATFORM");
    }
    qputenv("QT_QPA_PLATFORM", platform.toLatin1());
}

void DesktopSession::restoreUserPlatform()
{
    UserPlatform &user = userPlatform();
    if (!user.replaced)
        return;
    if (user.set)
        qputenv("QT_QPA_PLATFORM", user.value);
    else
        qunsetenv("QT_QPA_PLATFORM");
    user = UserPlatform {};
}

const DesktopSession &DesktopSession::current()
{
    static const DesktopSession session = [] {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        bool native = false;
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            native = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        } else {
            // Without windows (the device scan): what Qt would choose.
            const QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
            native = platform.isEmpty() ? QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                         + QStringLiteral("/platforms/libqwayland-generic.so"))
                                        : platform.startsWith(QLatin1String("wayland"));
        }
        return detect(environment, waylandGlobals(), native);
    }();
    return session;
}

void DesktopSession::prepare()
{
    const DesktopSession &session = current();
    velLog(session.sessionText());
    velLog(session.pasteText());
    velLog(session.hudText());
    if (session.kind == Kind::Wayland
        && (session.paste() == Paste::DataControlKeyboard
            || session.paste() == Paste::DataControlFakeInput)) {
        if (WaylandClient *client = WaylandClient::shared())
            client->virtualKeyboard();
    }
}

QString DesktopSession::sessionText() const
{
    switch (kind) {
    case Kind::X11:
        return QStringLiteral("Session: X11");
    case Kind::Wayland:
        return QStringLiteral("Session: Wayland, compositor %1; the app's windows %2")
            .arg(compositor.isEmpty() ? QStringLiteral("unknown") : compositor,
                appOnXWayland ? QStringLiteral("through XWayland") : QStringLiteral("native"));
    case Kind::None:
        break;
    }
    return QStringLiteral("Session: no display");
}

namespace {
// Said where KWin has not granted its fake input: what the user does about it.
const QString kKwinGrant = QStringLiteral(
    "KWin offers its fake input only to the app as installed: start the installed travik-vazade (its "
    "desktop entry grants X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input to the program named by its "
    "absolute Exec path)");
} // namespace

QString DesktopSession::keySynthesisText() const
{
    if (paste() == Paste::XWaylandPortal)
        return QStringLiteral(
            "Key synthesis: the desktop portal's remote-desktop keyboard (XTest is not used on Wayland)");
    if (hasVirtualKeyboard())
        return QStringLiteral("Key synthesis: the compositor's virtual keyboard");
    if (hasFakeInput())
        return QStringLiteral("Key synthesis: KWin's fake input");
    if (compositor == QLatin1String("KWin"))
        return QStringLiteral("Key synthesis: none granted (XTest is not used on Wayland); %1")
            .arg(kKwinGrant);
    return QStringLiteral("Key synthesis: none on this compositor (XTest is not used on Wayland)");
}

QString DesktopSession::pasteText() const
{
    const QString dataControl = offers("ext_data_control_manager_v1") ? QStringLiteral("ext-data-control-v1")
                                                                      : QStringLiteral("wlr-data-control");
    const QString terminals = hasForeignToplevels()
        ? QStringLiteral(" (Ctrl+Shift+V in terminals, known by foreign-toplevel)")
        : hasPlasmaWindows()
        ? QStringLiteral(" (Ctrl+Shift+V in terminals, known by KWin's window list)")
        : QStringLiteral(" (terminals cannot be told apart: they need their own paste key)");
    switch (paste()) {
    case Paste::XTest:
        return QStringLiteral("Paste: clipboard, then Ctrl+V (Ctrl+Shift+V in terminals) through XTest");
    case Paste::DataControlKeyboard:
        return QStringLiteral("Paste: clipboard through data-control (%1), then Ctrl+V through the virtual "
                              "keyboard%2")
            .arg(dataControl, terminals);
    case Paste::DataControlFakeInput:
        return QStringLiteral("Paste: clipboard through data-control (%1), then Ctrl+V through KWin's fake "
                              "input%2")
            .arg(dataControl, terminals);
    case Paste::XWaylandPortal:
        return QStringLiteral(
            "Paste: clipboard through XWayland, then Ctrl+V through the desktop portal's remote-desktop "
            "session (the desktop asks for permission at the first paste; terminals cannot be told apart: "
            "they need their own paste key)");
    case Paste::ClipboardOnly:
        break;
    }
    if (kind == Kind::Wayland && isGnome())
        return QStringLiteral(
            "Paste: none while the app runs as a native Wayland client on GNOME: the text is left on the "
            "clipboard, press Ctrl+V yourself (start the app without QT_QPA_PLATFORM to paste through "
            "XWayland and the desktop portal)");
    if (kind == Kind::Wayland && compositor == QLatin1String("KWin") && hasDataControl() && !hasFakeInput())
        return QStringLiteral(
            "Paste: the text is left on the clipboard through data-control, press Ctrl+V "
            "yourself (KWin has not granted this program its fake input for the paste key)");
    if (kind == Kind::Wayland)
        return QStringLiteral(
            "Paste: none on this compositor (it offers %1): the text is left on the clipboard, "
            "press Ctrl+V yourself")
            .arg(hasDataControl()          ? QStringLiteral("data-control but no virtual keyboard")
                    : hasVirtualKeyboard() ? QStringLiteral("a virtual keyboard but no data-control")
                                           : QStringLiteral("neither data-control nor a virtual keyboard"));
    return QStringLiteral("Paste: the text is left on the clipboard (press Ctrl+V yourself)");
}

QString DesktopSession::hudText() const
{
    switch (hud()) {
    case Hud::LayerShell:
        return QStringLiteral("HUD: layer-shell overlay at the lower right, never focused");
    case Hud::PlainWindows:
        return QStringLiteral(
            "HUD: ordinary windows (this compositor has no layer shell: it places them and may "
            "give them the focus)");
    case Hud::XWaylandWindows:
        return QStringLiteral(
            "HUD: XWayland override-redirect windows above the others, at the lower right, never focused");
    case Hud::X11Windows:
        break;
    }
    return QStringLiteral("HUD: X11 tool windows above the others");
}
