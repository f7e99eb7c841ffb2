#include "platform/PresenterBackends.h"

PresenterBackends::Overlay PresenterBackends::overlay(const DesktopSession &session)
{
    if (session.kind != DesktopSession::Kind::Wayland)
        return Overlay::X11Windows;
    // The layer shell serves whether the app's own windows are native or on
    // XWayland: it is reached through the app's own connection.
    if (session.hasLayerShell())
        return Overlay::LayerShell;
    // XWayland is told where the pointer is only over its own surfaces: an
    // X window that merely follows the X pointer would sit at a stale place.
    return session.appOnXWayland ? Overlay::XWaylandWindows : Overlay::Unavailable;
}

bool PresenterBackends::drawsOnSurface(const DesktopSession &session)
{
    const Overlay kind = overlay(session);
    return kind == Overlay::LayerShell || kind == Overlay::XWaylandWindows;
}

PresenterBackends::Pointer PresenterBackends::pointer(const DesktopSession &session)
{
    // KWin's scripts can read the pointer anywhere; a wlroots compositor
    // tells a client only over its own surfaces.
    if (overlay(session) == Overlay::LayerShell && session.compositor == QLatin1String("KWin"))
        return Pointer::KwinScript;
    return Pointer::OverlayInput;
}

PresenterBackends::Lens PresenterBackends::lens(const DesktopSession &session)
{
    if (session.kind != DesktopSession::Kind::Wayland)
        return Lens::X11Screen;
    // Under XWayland the X root window holds nothing of the native windows:
    // copied, it is a black square. Only the compositor can give the screen.
    if (session.hasLayerShell() && session.offers("zwlr_screencopy_manager_v1"))
        return Lens::ScreenCopy;
    return Lens::Unavailable;
}

bool PresenterBackends::zoomWorks(const DesktopSession &session, DesktopZoom::Kind kind)
{
    switch (kind) {
    case DesktopZoom::Kind::DesktopSettings:
    case DesktopZoom::Kind::GlobalShortcuts:
        return true;
    case DesktopZoom::Kind::Lens:
        return lens(session) != Lens::Unavailable;
    case DesktopZoom::Kind::ShortcutToggle:
        // The desktop's shortcut is typed through XTest, which reaches no
        // compositor.
        return session.kind != DesktopSession::Kind::Wayland;
    }
    return false;
}

namespace {
QString overlayText(const DesktopSession &session, const QString &tool)
{
    switch (PresenterBackends::overlay(session)) {
    case PresenterBackends::Overlay::X11Windows:
        return QStringLiteral("%1: X11 overlay window above the others, clicks go through").arg(tool);
    case PresenterBackends::Overlay::LayerShell:
        if (PresenterBackends::pointer(session) == PresenterBackends::Pointer::KwinScript)
            return QStringLiteral(
                "%1: layer-shell surface of the app's own Wayland connection, never focused and taking no "
                "input (clicks and keys reach the window below); the pointer is reported by a KWin script "
                "over D-Bus while the M key is held")
                .arg(tool);
        return QStringLiteral(
            "%1: layer-shell surface of the app's own Wayland connection, never focused; while the M key is "
            "held it takes the pointer, so a click goes to it rather than to the window below")
            .arg(tool);
    case PresenterBackends::Overlay::XWaylandWindows:
        return QStringLiteral(
            "%1: full-screen XWayland override-redirect window above the others, never focused; while the M "
            "key is held it takes the pointer, so a click goes to it rather than to the window below")
            .arg(tool);
    case PresenterBackends::Overlay::Unavailable:
        break;
    }
    if (session.isGnome())
        return QStringLiteral(
            "%1: unavailable while the app runs as a native Wayland client on GNOME (no layer shell): "
            "refused with a notice; started without QT_QPA_PLATFORM the app shows it through XWayland")
            .arg(tool);
    return QStringLiteral("%1: unavailable (this compositor offers no layer shell): refused with a notice")
        .arg(tool);
}
} // namespace

QString PresenterBackends::spotlightText(const DesktopSession &session)
{
    return overlayText(session, QStringLiteral("Spotlight"));
}

QString PresenterBackends::laserDotText(const DesktopSession &session)
{
    return overlayText(session, QStringLiteral("Laser dot"));
}

QString PresenterBackends::zoomText(
    const DesktopSession &session, DesktopZoom::Kind kind, const QString &name)
{
    if (!zoomWorks(session, kind)) {
        if (kind == DesktopZoom::Kind::Lens)
            return QStringLiteral(
                "Zoom: unavailable (no desktop zoom, and this compositor offers no screen copy "
                "for the lens): refused with a notice");
        return QStringLiteral(
            "Zoom: unavailable (%1 cannot be switched from a Wayland session): refused with a "
            "notice")
            .arg(name);
    }
    if (kind != DesktopZoom::Kind::Lens)
        return QStringLiteral("Zoom: %1").arg(name);
    if (lens(session) == Lens::ScreenCopy)
        return QStringLiteral("Zoom: lens (the app's own, fed by the compositor's screen copy)");
    return QStringLiteral("Zoom: lens (the app's own, copied from the X screen when it changes)");
}

QString PresenterBackends::overlayRefusalKey(const DesktopSession &session)
{
    if (session.isGnome())
        return QStringLiteral("本应用正作为原生 Wayland 程序运行，而 GNOME 没有 layer-shell "
                              "协议，聚光灯和数码光无法显示在其他窗口之上。"
                              "请以默认方式重新启动本应用（不强制使用原生 Wayland），其窗口将经由 XWayland "
                              "显示，聚光灯和数码光即可使用。");
    return QStringLiteral(
        "此合成器没有 layer-shell 协议，聚光灯和数码光无法显示在其他窗口之上。它们需要提供该协议的合成器，"
        "如 KDE Plasma 或 sway 等 wlroots 合成器。");
}

QString PresenterBackends::zoomRefusalKey(const DesktopSession &session, DesktopZoom::Kind kind)
{
    Q_UNUSED(session);
    if (kind == DesktopZoom::Kind::Lens)
        return QStringLiteral(
            "此桌面没有可开关的缩放，合成器也不提供屏幕复制（wlr-screencopy），放大镜无法取得屏幕画面。"
            "请在桌面的辅助功能设置中打开其自带的缩放，或使用提供屏幕复制的合成器（如 sway）。");
    return QStringLiteral("本应用无法开关此桌面的缩放。请在桌面的辅助功能设置中打开缩放并使用它的快捷键。");
}
