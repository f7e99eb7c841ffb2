#include "KwinPointerScript.h"

#include "util/VelLog.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {
const QString kScriptingPath = QStringLiteral("/Scripting");
const QString kScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString kScriptInterface = QStringLiteral("org.kde.kwin.Script");
} // namespace

std::unique_ptr<KwinPointerScript> KwinPointerScript::create(const QDBusConnection &bus)
{
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kKwinService)) {
        velLog(QStringLiteral("Presenter tools: KWin is not on the session bus; the pointer is followed "
                              "through the overlay's own input instead"));
        return nullptr;
    }
    return std::unique_ptr<KwinPointerScript>(new KwinPointerScript(bus));
}

KwinPointerScript::KwinPointerScript(const QDBusConnection &bus)
    : m_bus(bus)
{
    // The spotlight's and the dot's surfaces each keep theirs for the app's
    // life: one object path each.
    static int made = 0;
    m_path = kObjectPath + QLatin1Char('/') + QString::number(made++);
    // The script outlives nothing of ours: a quit in the middle of a hold
    // takes it out of KWin too.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            // Waited for: the process ends next.
            if (m_running) {
                m_running = false;
                m_moved = nullptr;
                call(kScriptingPath, kScriptingInterface, QStringLiteral("unloadScript"), {kPluginName});
            }
        });
}

KwinPointerScript::~KwinPointerScript()
{
    stop();
    if (m_registered)
        m_bus.unregisterObject(m_path);
}

QString KwinPointerScript::scriptText(const QString &service, const QString &path)
{
    QFile resource(QStringLiteral(":/kwin/presenter-pointer.js"));
    if (!resource.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(resource.readAll());
    text.replace(QStringLiteral("@SERVICE@"), service);
    text.replace(QStringLiteral("@PATH@"), path);
    text.replace(QStringLiteral("@INTERFACE@"), kInterface);
    return text;
}

QString KwinPointerScript::writeScript()
{
    // A folder only this user reads: KWin runs whatever file it is given.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString();
    const QString folder = runtime + QStringLiteral("/travik-vazade");
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return QString();
    const QString text = scriptText(m_bus.baseService(), m_path);
    if (text.isEmpty())
        return QString();
    const QString path = folder + QStringLiteral("/presenter-pointer.js");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(text.toUtf8());
    return file.commit() ? path : QString();
}

bool KwinPointerScript::call(const QString &path, const QString &interface, const QString &method,
    const QVariantList &arguments, QVariant *answer, QString *error)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kKwinService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    if (answer)
        *answer = reply.arguments().value(0);
    return true;
}

void KwinPointerScript::callThen(const QString &service, const QString &path, const QString &interface,
    const QString &method, const QVariantList &arguments, std::function<void(const QDBusMessage &)> answered)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kCallTimeoutMs), this);
    const quint64 start = m_start;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, start, answered = std::move(answered)](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            if (start == m_start && m_running)
                answered(call->reply());
        });
}

bool KwinPointerScript::start(Report moved, std::function<void()> failed)
{
    stop();
    ++m_start;
    m_moved = std::move(moved);
    m_failed = std::move(failed);
    if (!m_registered) {
        m_registered = m_bus.registerObject(m_path, this, QDBusConnection::ExportScriptableSlots);
        if (!m_registered) {
            velLog(QStringLiteral("Presenter tools: cannot offer %1 on the session bus").arg(m_path));
            return false;
        }
    }
    const QString file = writeScript();
    if (file.isEmpty()) {
        velLog(QStringLiteral("Presenter tools: cannot write KWin's pointer script to the runtime folder"));
        return false;
    }
    // Running from here on: the script's first report may come before the
    // answer to "run".
    m_running = true;
    // Only KWin's reports count: its bus name is known long before the
    // script can report (the bus answers at once, KWin loads first).
    m_kwinOwner.clear();
    callThen(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"), {kKwinService},
        [this](const QDBusMessage &reply) { m_kwinOwner = reply.arguments().value(0).toString(); });
    // One left behind by a run that ended without its stop (a crash) would
    // keep the name taken: KWin loads no second script of the same name. The
    // bus keeps the order of the calls.
    QDBusMessage unload = QDBusMessage::createMethodCall(
        kKwinService, kScriptingPath, kScriptingInterface, QStringLiteral("unloadScript"));
    unload.setArguments({kPluginName});
    m_bus.send(unload);
    callThen(kKwinService, kScriptingPath, kScriptingInterface, QStringLiteral("loadScript"),
        {file, kPluginName}, [this](const QDBusMessage &reply) {
            const int id = reply.arguments().value(0).toInt();
            if (reply.type() == QDBusMessage::ErrorMessage || id < 0) {
                startFailed(QStringLiteral("KWin did not load the pointer script (%1)")
                                .arg(reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage()
                                                                                : QStringLiteral("refused")));
                return;
            }
            runLoaded(id);
        });
    return true;
}

void KwinPointerScript::runLoaded(int id)
{
    // Plasma 6 names a loaded script /Scripting/Script<id>, Plasma 5 /<id>.
    const QString number = QString::number(id);
    callThen(kKwinService, kScriptingPath + QStringLiteral("/Script") + number, kScriptInterface,
        QStringLiteral("run"), {}, [this, number](const QDBusMessage &reply) {
            if (reply.type() != QDBusMessage::ErrorMessage)
                return;
            callThen(kKwinService, QLatin1Char('/') + number, kScriptInterface, QStringLiteral("run"), {},
                [this](const QDBusMessage &reply) {
                    if (reply.type() == QDBusMessage::ErrorMessage)
                        startFailed(QStringLiteral("KWin did not run the pointer script (%1: %2)")
                                        .arg(reply.errorName(), reply.errorMessage()));
                });
        });
}

void KwinPointerScript::startFailed(const QString &why)
{
    velLog(QStringLiteral("Presenter tools: %1").arg(why));
    const std::function<void()> failed = std::exchange(m_failed, nullptr);
    stop();
    if (failed)
        failed();
}

void KwinPointerScript::stop()
{
    if (!m_running)
        return;
    ++m_start;
    m_running = false;
    m_moved = nullptr;
    m_failed = nullptr;
    // Asked without waiting: the release is not held up by KWin.
    QDBusMessage message = QDBusMessage::createMethodCall(
        kKwinService, kScriptingPath, kScriptingInterface, QStringLiteral("unloadScript"));
    message.setArguments({kPluginName});
    m_bus.send(message);
}

void KwinPointerScript::Moved(const QString &x, const QString &y)
{
    // Only KWin's reports, and only while a tool is shown.
    if (!m_running || !m_moved || (calledFromDBus() && message().service() != m_kwinOwner))
        return;
    bool xOk = false;
    bool yOk = false;
    const int px = x.toInt(&xOk);
    const int py = y.toInt(&yOk);
    if (!xOk || !yOk)
        return;
    m_moved(QPoint(px, py));
}
