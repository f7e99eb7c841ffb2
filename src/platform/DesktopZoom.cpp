#include "platform/DesktopZoom.h"

#include "platform/DisplayServer.h"
#include "platform/LensDesktopZoom.h"
#include "platform/ShortcutDesktopZoom.h"
#include "platform/linux/GSettingsDesktopZoom.h"
#include "platform/linux/KdeDesktopZoom.h"
#include "util/VelLog.h"

namespace {
DesktopZoom::Factory &zoomFactory()
{
    static DesktopZoom::Factory factory;
    return factory;
}

bool names(const QString &desktop, std::initializer_list<const char *> candidates)
{
    const QStringList parts = desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const char *candidate : candidates) {
        if (parts.contains(QLatin1String(candidate)))
            return true;
    }
    return false;
}

std::unique_ptr<DesktopZoom> choose()
{
    const QString desktop = DisplayServer::currentDesktop();
    if (names(desktop, {"X-CINNAMON", "CINNAMON"})) {
        if (auto zoom = GSettingsDesktopZoom::open(QStringLiteral("org.cinnamon.desktop.a11y"), QStringLiteral("Cinnamon"),
                                                   {QStringLiteral("cinnamon-settings"), QStringLiteral("universal-access")}))
            return zoom;
        return std::make_unique<ShortcutDesktopZoom>();
    }
    if (names(desktop, {"GNOME", "UNITY", "GNOME-CLASSIC", "GNOME-FLASHBACK"})) {
        if (auto zoom = GSettingsDesktopZoom::open(QStringLiteral("org.gnome.desktop.a11y"), QStringLiteral("GNOME"),
                                                   {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")}))
            return zoom;
        return std::make_unique<ShortcutDesktopZoom>();
    }
    if (names(desktop, {"KDE"})) {
        if (auto zoom = KdeDesktopZoom::open())
            return zoom;
        return std::make_unique<ShortcutDesktopZoom>();
    }
    // Any other X11 desktop, a bare window manager or none at all: no desktop
    // zoom to switch, so the app brings its own.
    return std::make_unique<LensDesktopZoom>();
}
} // namespace

std::unique_ptr<DesktopZoom> DesktopZoom::create()
{
    std::unique_ptr<DesktopZoom> zoom = zoomFactory() ? zoomFactory()() : choose();
    if (zoom)
        velLog(QStringLiteral("放大镜：使用 %1").arg(zoom->name()));
    return zoom;
}

void DesktopZoom::setFactory(Factory factory)
{
    zoomFactory() = std::move(factory);
}
