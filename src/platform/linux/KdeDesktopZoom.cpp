#include "KdeDesktopZoom.h"

#include "util/VelLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>

std::unique_ptr<KdeDesktopZoom> KdeDesktopZoom::open(const QDBusConnection &bus)
{
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService)) {
        velLog(QStringLiteral("放大镜：会话总线上没有 KDE 全局快捷键服务（%1），无法控制 KDE 缩放")
                   .arg(kService));
        return nullptr;
    }
    return std::unique_ptr<KdeDesktopZoom>(new KdeDesktopZoom(bus));
}

KdeDesktopZoom::KdeDesktopZoom(const QDBusConnection &bus)
    : m_bus(bus)
    , m_pending(std::make_unique<QObject>())
{
}

KdeDesktopZoom::~KdeDesktopZoom() = default;

QDBusMessage KdeDesktopZoom::callFor(const QString &shortcut) const
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("invokeShortcut"));
    call << shortcut;
    return call;
}

bool KdeDesktopZoom::invoke(const QString &shortcut)
{
    // The shortcut service answers at once; a desktop that does not is not
    // worth freezing the pointer for.
    const QDBusMessage reply = m_bus.call(callFor(shortcut), QDBus::Block, kCallTimeoutMs);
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

void KdeDesktopZoom::invokeLater(const QString &shortcut, Answer answer)
{
    auto *watcher
        = new QDBusPendingCallWatcher(m_bus.asyncCall(callFor(shortcut), kCallTimeoutMs), m_pending.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [shortcut, answer = std::move(answer)](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const bool done = !call->isError();
            if (!done)
                velLog(QStringLiteral("放大镜：KDE 缩放操作 %1 失败：%2")
                           .arg(shortcut, call->error().message()));
            if (answer)
                answer(done);
        });
}

void KdeDesktopZoom::requestEnabled(bool on, Answer answer)
{
    invokeLater(on ? QStringLiteral("view_zoom_in") : QStringLiteral("view_actual_size"),
        [this, on, answer = std::move(answer)](bool done) {
            if (done)
                m_enabled = on;
            if (answer)
                answer(done);
        });
}

void KdeDesktopZoom::requestStep(bool zoomIn)
{
    invokeLater(zoomIn ? QStringLiteral("view_zoom_in") : QStringLiteral("view_zoom_out"), {});
}

void KdeDesktopZoom::finish()
{
    // Each call gives up after its own time-out; the answers still run.
    for (QDBusPendingCallWatcher *call : m_pending->findChildren<QDBusPendingCallWatcher *>()) {
        call->waitForFinished();
    }
}

bool KdeDesktopZoom::openSettings()
{
    return QProcess::startDetached(QStringLiteral("systemsettings"), {QStringLiteral("kcm_kwin_effects")});
}
