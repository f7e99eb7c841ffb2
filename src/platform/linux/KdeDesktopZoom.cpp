#include "KdeDesktopZoom.h"

#include "util/VelLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

namespace {
// The shortcut service answers at once; a desktop that does not is not worth
// freezing the pointer for.
constexpr int kCallTimeoutMs = 1000;
} // namespace

std::unique_ptr<KdeDesktopZoom> KdeDesktopZoom::open(const QDBusConnection &bus)
{
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService)) {
        velLog(QStringLiteral("放大镜：会话总线上没有 KDE 全局快捷键服务（%1），无法控制 KDE 缩放").arg(kService));
        return nullptr;
    }
    return std::unique_ptr<KdeDesktopZoom>(new KdeDesktopZoom(bus));
}

KdeDesktopZoom::KdeDesktopZoom(const QDBusConnection &bus)
    : m_bus(bus)
{
}

bool KdeDesktopZoom::invoke(const QString &shortcut)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("invokeShortcut"));
    call << shortcut;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        velLog(QStringLiteral("放大镜：KDE 缩放操作 %1 失败：%2").arg(shortcut, reply.errorMessage()));
        return false;
    }
    return true;
}

bool KdeDesktopZoom::setEnabled(bool on)
{
    if (!invoke(on ? QStringLiteral("view_zoom_in") : QStringLiteral("view_actual_size")))
        return false;
    m_enabled = on;
    return true;
}

bool KdeDesktopZoom::step(bool zoomIn)
{
    return invoke(zoomIn ? QStringLiteral("view_zoom_in") : QStringLiteral("view_zoom_out"));
}

bool KdeDesktopZoom::openSettings()
{
    return QProcess::startDetached(QStringLiteral("systemsettings"), {QStringLiteral("kcm_kwin_effects")});
}
