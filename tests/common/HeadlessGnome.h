#pragma once

// A headless GNOME Shell for tests of a GNOME Wayland session: one 1280 × 800
// virtual monitor, XWayland started on demand, the desktop portal activated
// on the session bus. gnome-shell wants a system bus and takes a running
// systemd for granted: it gets a private system bus of its own and runs in a
// private mount namespace with /run/systemd hidden under a tmpfs. Keys and
// the pointer go through mutter's own remote-desktop interface (no consent
// dialog for that one); screenshots come from the portal, its permission
// seeded in the permission store first.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

// Hands a portal request's answer to a function.
class HeadlessGnomeReceiver : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessGnomeReceiver(std::function<void(uint, const QVariantMap &)> f)
        : m_f(std::move(f))
    {
    }
public slots:
    void response(uint code, const QVariantMap &results) { m_f(code, results); }

private:
    std::function<void(uint, const QVariantMap &)> m_f;
};

class HeadlessGnome
{
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;
    // Linux input key codes the tests type.
    static constexpr int kLeftShift = 42;
    static constexpr int kEnter = 28;
    static constexpr int kEscape = 1;
    static constexpr int kTab = 15;
    static constexpr int kSpace = 57;
    static constexpr int kLeftMeta = 125;
    static constexpr int kLeftAlt = 56;
    static constexpr int kH = 35;

    ~HeadlessGnome() { stop(); }

    // Starts the buses and the shell and waits until the shell is past its
    // start-up overview; the error says why it could not.
    QString start()
    {
        for (const char *tool : {"gnome-shell", "dbus-daemon", "unshare"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QStringLiteral("%1 is not installed (scripts/setup --wayland installs it)").arg(tool);
        }
        if (!QFileInfo::exists(QStringLiteral("/usr/libexec/xdg-desktop-portal-gnome")))
            return QStringLiteral("xdg-desktop-portal-gnome is not installed (scripts/setup --wayland)");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        m_runtime = m_dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(m_runtime);
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        m_display = QStringLiteral("gnome-test-%1").arg(QCoreApplication::applicationPid());

        const QString systemConfig = m_dir.filePath(QStringLiteral("system-bus.conf"));
        QFile conf(systemConfig);
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(systemConfig);
        conf.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/><allow user="*"/>
  </policy>
</busconfig>
)")
                .arg(m_runtime)
                .toUtf8());
        conf.close();

        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("home/.local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("home/.cache")));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
            QStringLiteral("unix:path=%1/system_bus").arg(m_runtime));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus());
        // What the portal, activated on the session bus, needs to find the
        // desktop and its backend.
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        // The shell's settings start from a file of the test's own, with the
        // hot corner off (a user's choice too). GNOME 50's hot corner fires
        // on the first move of the remote-desktop pointer, wherever it goes,
        // and on moves out of the top left: the overview opens a moment
        // later and takes the focus from every window.
        const QString settings = m_dir.filePath(QStringLiteral("home/.config/glib-2.0/settings"));
        QDir().mkpath(settings);
        QFile keyfile(settings + QStringLiteral("/keyfile"));
        if (!keyfile.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(keyfile.fileName());
        keyfile.write("[org/gnome/desktop/interface]\nenable-hot-corners=false\n");
        keyfile.close();
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        m_env = env;

        if (QString error = startProcess(m_systemBus, QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=%1").arg(systemConfig), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile")},
                QStringLiteral("system-bus.log"));
            !error.isEmpty())
            return error;
        if (!waitForFile(m_runtime + QStringLiteral("/system_bus")))
            return QStringLiteral("the private system bus did not start (see %1)")
                .arg(logPath(QStringLiteral("system-bus.log")));
        if (QString error = startProcess(m_sessionBus, QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--address=%1").arg(sessionBus()),
                    QStringLiteral("--nofork"), QStringLiteral("--nopidfile")},
                QStringLiteral("session-bus.log"));
            !error.isEmpty())
            return error;
        if (!waitForFile(m_runtime + QStringLiteral("/bus")))
            return QStringLiteral("the session bus did not start (see %1)")
                .arg(logPath(QStringLiteral("session-bus.log")));

        const QString shell
            = QStringLiteral("mount -t tmpfs tmpfs /run/systemd && exec gnome-shell --headless --wayland "
                             "--virtual-monitor %1x%2 --wayland-display=%3")
                  .arg(kWidth)
                  .arg(kHeight)
                  .arg(m_display);
        if (QString error = startProcess(m_shell, QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                    QStringLiteral("sh"), QStringLiteral("-c"), shell},
                QStringLiteral("gnome-shell.log"));
            !error.isEmpty())
            return error;
        if (!waitForFile(m_runtime + QLatin1Char('/') + m_display, 30000))
            return QStringLiteral("gnome-shell opened no socket (see %1)").arg(logPath());

        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(sessionBus(), m_display));
        if (!m_bus->isConnected())
            return QStringLiteral("cannot reach the session bus");
        // The shell starts with an animation into the overview, under an
        // invisible full-screen cover that keeps every click from the
        // windows (override-redirect ones lie above it) until the animation
        // ends. Told to leave the overview before the animation's first
        // frame, the shell never ends it and keeps the cover: no native
        // window would ever get a click. Its log says when it is over.
        if (!QTest::qWaitFor([this] { return shellLog().contains("GNOME Shell started at"); }, 30000))
            return QStringLiteral("the shell never finished starting (see %1)").arg(logPath());
        // The overview holds the keyboard focus: leave it.
        QDBusInterface properties(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
            QStringLiteral("org.freedesktop.DBus.Properties"), *m_bus);
        const auto overview = [&] {
            const QDBusReply<QDBusVariant> reply = properties.call(
                QStringLiteral("Get"), QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive"));
            return reply.isValid() ? std::optional<bool>(reply.value().variant().toBool()) : std::nullopt;
        };
        if (!QTest::qWaitFor([&] { return overview() == true; }, 30000))
            return QStringLiteral("the shell never showed its overview (see %1)").arg(logPath());
        if (!QTest::qWaitFor(
                [&] {
                    properties.call(QStringLiteral("Set"), QStringLiteral("org.gnome.Shell"),
                        QStringLiteral("OverviewActive"), QVariant::fromValue(QDBusVariant(false)));
                    return QTest::qWaitFor([&] { return overview() == false; }, 500);
                },
                15000))
            return QStringLiteral("the shell did not leave its overview");
        // A headless shell's seat has no keyboard and no pointer until the
        // remote-desktop session makes its virtual ones. A client that asks
        // for the pointer just as it appears may never be told that the
        // pointer is over it, and then gets no clicks: both are made before
        // any client starts, the pointer parked at the lower right.
        if (!movePointer(kWidth - 1, kHeight - 1))
            return QStringLiteral("mutter's remote-desktop session did not start");
        return QString();
    }

    QString sessionBus() const { return QStringLiteral("unix:path=%1/bus").arg(m_runtime); }
    QDBusConnection &bus() { return *m_bus; }

    // The X display mutter serves for X11 clients and its authority file.
    QString xDisplay() const
    {
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("Using public X11 display (:\\d+)"))
                  .match(QString::fromUtf8(shellLog()));
        return match.hasMatch() ? match.captured(1) : QString();
    }
    QString xAuthority() const
    {
        const QStringList files = QDir(m_runtime).entryList(
            {QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
        return files.isEmpty() ? QString() : QDir(m_runtime).filePath(files.first());
    }

    // The environment of a client of this session; `native` clients are
    // told to use Qt's Wayland platform, the others choose for themselves.
    QProcessEnvironment clientEnvironment(bool native) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus());
        env.insert(QStringLiteral("DISPLAY"), xDisplay());
        env.insert(QStringLiteral("XAUTHORITY"), xAuthority());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
        env.remove(QStringLiteral("SWAYSOCK"));
        if (native)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    // Presses or releases one key on mutter's remote-desktop keyboard, the
    // session made at the first call (its first key after Start is lost:
    // Shift goes first).
    bool key(int code, bool down)
    {
        return remoteSession() && callSession(QStringLiteral("NotifyKeyboardKeycode"), {uint(code), down});
    }
    bool tap(int code) { return key(code, true) && key(code, false); }

    // Puts the pointer of mutter's remote-desktop session at (x, y): into
    // the lower-right corner first, then moved from there (relative moves
    // need no screen-cast stream and mutter adds no acceleration to them;
    // the shell's hot corner at the top left would hold the pointer back).
    bool movePointer(int x, int y)
    {
        return remoteSession()
            && callSession(QStringLiteral("NotifyPointerMotionRelative"), {4.0 * kWidth, 4.0 * kHeight})
            && callSession(QStringLiteral("NotifyPointerMotionRelative"),
                {double(x - (kWidth - 1)), double(y - (kHeight - 1))});
    }
    // The left button (Linux's BTN_LEFT) pressed and released.
    bool click()
    {
        constexpr int kLeftButton = 0x110;
        return remoteSession() && callSession(QStringLiteral("NotifyPointerButton"), {kLeftButton, true})
            && callSession(QStringLiteral("NotifyPointerButton"), {kLeftButton, false});
    }

private:
    bool remoteSession()
    {
        if (m_remoteSession.isEmpty()) {
            const QDBusMessage created
                = m_bus->call(QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"),
                    QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                    QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession")));
            if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
                return false;
            m_remoteSession = created.arguments().constFirst().value<QDBusObjectPath>().path();
            if (!callSession(QStringLiteral("Start"), {}))
                return false;
            callSession(QStringLiteral("NotifyKeyboardKeycode"), {uint(kLeftShift), true});
            callSession(QStringLiteral("NotifyKeyboardKeycode"), {uint(kLeftShift), false});
            QTest::qWait(100);
        }
        return true;
    }

public:
    // Answers GNOME 43's remote-desktop consent dialog ("Remote desktop",
    // its "Allow remote interaction" switch off and focused, Share in the
    // header bar past the switch and Cancel) on mutter's keyboard, once it
    // has the focus. The switch is pressed until a screenshot shows it on:
    // a dialog that is still drawing takes no key.
    bool answerRemoteDesktop(bool allow)
    {
        QTest::qWait(500);
        if (!allow)
            return tap(kEscape);
        const QImage dialog = screenshot();
        if (dialog.size() != QSize(kWidth, kHeight))
            return false;
        // GNOME 48's dialog: "Remember This Selection" (checked and focused)
        // above the switch, Cancel and Share in its header bar.
        const QPoint remember(kWidth / 2 - 98, kHeight / 2 - 142);
        if (qBlue(dialog.pixel(remember)) > 180 && qRed(dialog.pixel(remember)) < 120)
            return answerRemoteDesktop48();
        // The left of the switch, blue once on (the dialog is centred).
        const QPoint switchLeft(kWidth / 2 + 165, kHeight / 2 - 60);
        const auto on = [&](const QImage &shot) {
            if (shot.size() != QSize(kWidth, kHeight))
                return false;
            const QRgb pixel = shot.pixel(switchLeft);
            return qBlue(pixel) > 180 && qRed(pixel) < 120;
        };
        bool switched = false;
        for (int attempt = 0; attempt < 10 && !switched; ++attempt) {
            if (!tap(kSpace))
                return false;
            QTest::qWait(500);
            switched = on(screenshot());
        }
        if (!switched)
            return false;
        for (int key : {kTab, kTab, kTab, kEnter}) {
            if (!tap(key))
                return false;
            QTest::qWait(300); // the dialog handles each key before the next
        }
        return true;
    }

    bool answerRemoteDesktop48()
    {
        const QPoint switchLeft(kWidth / 2 + 235, kHeight / 2 - 77);
        const auto on = [&](const QImage &shot) {
            if (shot.size() != QSize(kWidth, kHeight))
                return false;
            const QRgb pixel = shot.pixel(switchLeft);
            return qBlue(pixel) > 180 && qRed(pixel) < 120;
        };
        const QString keep = qEnvironmentVariable("VEL_E2E_SHOTS");
        int step = 0;
        const auto trail = [&] {
            const QImage shot = screenshot();
            if (!keep.isEmpty())
                shot.save(keep + QStringLiteral("/gnome48-step-%1.png").arg(++step));
            return shot;
        };
        if (!tap(kTab))
            return false;
        QTest::qWait(300);
        bool switched = false;
        for (int attempt = 0; attempt < 10 && !switched; ++attempt) {
            if (!tap(kSpace))
                return false;
            QTest::qWait(500);
            switched = on(trail());
        }
        if (!switched)
            return false;
        // Past Cancel to Share, which the switch has enabled.
        for (int key : {kTab, kTab, kEnter}) {
            if (!tap(key))
                return false;
            QTest::qWait(300);
            trail();
        }
        return true;
    }

    // The screen as the portal's non-interactive screenshot shows it.
    QImage screenshot()
    {
        if (!m_screenshotAllowed) {
            // Unsandboxed callers have the empty app id.
            m_bus->call(
                QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                    QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                    QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                    QStringLiteral("SetPermission"))
                << QStringLiteral("screenshot") << true << QStringLiteral("screenshot") << QString()
                << QStringList {QStringLiteral("yes")});
            m_screenshotAllowed = true;
        }
        const QString token = QStringLiteral("shot%1").arg(++m_requests);
        QString uri;
        bool answered = false;
        const QString sender = m_bus->baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request
            = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        HeadlessGnomeReceiver receiver([&](uint response, const QVariantMap &results) {
            answered = true;
            if (response == 0)
                uri = results.value(QStringLiteral("uri")).toString();
        });
        m_bus->connect(QString(), request, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"), &receiver, SLOT(response(uint, QVariantMap)));
        m_bus->call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                        QStringLiteral("/org/freedesktop/portal/desktop"),
                        QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"))
            << QString()
            << QVariantMap {{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}});
        if (!QTest::qWaitFor([&] { return answered; }, 10000))
            qWarning("the portal did not answer the screenshot request");
        m_bus->disconnect(QString(), request, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"), &receiver, SLOT(response(uint, QVariantMap)));
        if (uri.isEmpty())
            return QImage();
        const QString file = QUrl(uri).toLocalFile();
        QImage image(file);
        QFile::remove(file);
        return image;
    }

    QString logPath(const QString &name = QStringLiteral("gnome-shell.log")) const
    {
        return m_dir.filePath(name);
    }
    QByteArray shellLog() const
    {
        QFile log(logPath());
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    QString folder() const { return m_dir.path(); }

    void stop()
    {
        if (m_bus) {
            if (!m_remoteSession.isEmpty())
                callSession(QStringLiteral("Stop"), {});
            m_remoteSession.clear();
            m_bus.reset();
            QDBusConnection::disconnectFromBus(m_display);
        }
        for (QProcess *process : {&m_shell, &m_sessionBus, &m_systemBus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(2000);
        }
    }

private:
    QString startProcess(
        QProcess &process, const QString &program, const QStringList &arguments, const QString &log)
    {
        process.setProcessEnvironment(m_env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(logPath(log));
        process.start(program, arguments);
        return process.waitForStarted() ? QString() : QStringLiteral("%1 did not start").arg(program);
    }
    static bool waitForFile(const QString &path, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return QFileInfo::exists(path); }, timeoutMs);
    }
    bool callSession(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"),
            m_remoteSession, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method);
        call.setArguments(arguments);
        return m_bus->call(call).type() == QDBusMessage::ReplyMessage;
    }

    QTemporaryDir m_dir;
    QProcess m_systemBus;
    QProcess m_sessionBus;
    QProcess m_shell;
    QProcessEnvironment m_env;
    QString m_runtime;
    QString m_display;
    std::unique_ptr<QDBusConnection> m_bus;
    QString m_remoteSession;
    bool m_screenshotAllowed = false;
    int m_requests = 0;
};
