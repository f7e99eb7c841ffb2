#pragma once

// A headless KWin for tests and benchmarks of a native Wayland session on KDE
// Plasma's compositor: one virtual 1280 × 800 output, XWayland only when
// asked for, on a
// private session bus of its own (screenshots are taken through KWin's
// ScreenShot2 interface there). KWin's binary is copied into the runtime
// folder first: the file capability of the installed one is refused in a
// container. Programs KWin is to grant its restricted interfaces to (fake
// input, the window list) are named before the start, as their installed
// desktop entries would name them.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>

#include <sys/stat.h>
#include <unistd.h>

class HeadlessKwin
{
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

    ~HeadlessKwin() { stop(); }

    // A desktop entry for `program` (its absolute path in Exec, as KWin
    // matches it) with the desktop entry's own X-KDE-Wayland-Interfaces line
    // taken from `entryTemplate` (the app's shipped entry).
    bool grant(const QString &program, const QString &entryTemplate)
    {
        QFile source(entryTemplate);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        QByteArray interfaces;
        for (const QByteArray &line : source.readAll().split('\n')) {
            if (line.startsWith("X-KDE-Wayland-Interfaces="))
                interfaces = line;
        }
        if (interfaces.isEmpty())
            return false;
        const QString folder = m_dir.filePath(QStringLiteral("home/.local/share/applications"));
        QDir().mkpath(folder);
        QFile entry(folder + QStringLiteral("/granted-%1.desktop").arg(m_granted++));
        if (!entry.open(QIODevice::WriteOnly))
            return false;
        entry.write("[Desktop Entry]\nType=Application\nName=Granted\nExec=" + QFile::encodeName(program)
            + '\n' + interfaces + '\n');
        return true;
    }

    // With `count` virtual outputs of kWidth × kHeight each, side by side
    // from the left (one when not set).
    void setOutputCount(int count) { m_outputs = count; }

    // With XWayland: KWin starts it and names its display (xDisplay()).
    void setXWayland(bool on) { m_xwayland = on; }
    QString xDisplay() const { return m_xDisplay; }
    // Its authority file where KWin makes one (KWin 6), else empty.
    QString xAuthority() const { return m_xAuthority; }

    // Starts the bus and KWin and waits for KWin's socket and its screenshot
    // service; the error says why it could not.
    QString start()
    {
        const QString kwin = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
        if (kwin.isEmpty())
            return QStringLiteral("kwin_wayland is not installed (scripts/setup --wayland installs it)");
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (busDaemon.isEmpty())
            return QStringLiteral("dbus-daemon is not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        m_runtime = m_dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        const QString home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home + QStringLiteral("/.config"));
        QDir().mkpath(home + QStringLiteral("/.local/share/applications"));
        {
            // Without a decoration plugin: with one, screenshot calls hung.
            // Without KWin 6's barrier at the edges between screens (100 px
            // by default): a test's pointer moved onto the next screen lands
            // where it was sent.
            QFile rc(home + QStringLiteral("/.config/kwinrc"));
            if (!rc.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write kwinrc");
            rc.write("[org.kde.kdecoration2]\nNoPlugin=true\n\n"
                     "[EdgeBarrier]\nEdgeBarrier=0\nCornerBarrier=false\n");
        }
        // KWin 6 has its screenshot service only when it composites with
        // OpenGL, which needs a render node: without one there are none.
        QProcess version;
        version.start(kwin, {QStringLiteral("--version")});
        version.waitForFinished(10000);
        const QRegularExpressionMatch major
            = QRegularExpression(QStringLiteral("(\\d+)\\.\\d+")).match(QString::fromUtf8(version.readAll()));
        m_screenshots = !(major.hasMatch() && major.captured(1).toInt() >= 6)
            || !QDir(QStringLiteral("/dev/dri"))
                    .entryList({QStringLiteral("renderD*")}, QDir::System)
                    .isEmpty();
        const QString copy = m_runtime + QStringLiteral("/kwin_wayland");
        QFile::remove(copy);
        if (!QFile::copy(kwin, copy))
            return QStringLiteral("cannot copy %1 into the runtime folder").arg(kwin);

        m_bus = QStringLiteral("unix:path=%1").arg(m_dir.filePath(QStringLiteral("bus")));
        m_busProcess.setProcessChannelMode(QProcess::MergedChannels);
        m_busProcess.setStandardOutputFile(m_dir.filePath(QStringLiteral("bus.log")));
        m_busProcess.start(busDaemon,
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + m_bus});
        if (!m_busProcess.waitForStarted())
            return QStringLiteral("dbus-daemon did not start");
        for (int waited = 0; !QFile::exists(m_dir.filePath(QStringLiteral("bus"))); waited += 50) {
            if (waited > 10000)
                return QStringLiteral("dbus-daemon opened no socket");
            QTest::qWait(50);
        }

        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
        env.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
        // KWin 6 reads the desktop entries (and so the grants) from KDE's
        // service cache only, which lists the applications of the desktop's
        // menu: give it a menu of every entry (Plasma ships one) and build
        // the cache first.
        {
            QDir().mkpath(home + QStringLiteral("/.config/menus"));
            QFile menu(home + QStringLiteral("/.config/menus/applications.menu"));
            if (!menu.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write the applications menu");
            menu.write("<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/>"
                       "<Include><All/></Include></Menu>\n");
        }
        if (const QString sycoca = QStandardPaths::findExecutable(QStringLiteral("kbuildsycoca6"));
            !sycoca.isEmpty()) {
            QProcess build;
            build.setProcessEnvironment(env);
            build.setProcessChannelMode(QProcess::MergedChannels);
            build.setStandardOutputFile(m_dir.filePath(QStringLiteral("sycoca.log")));
            build.start(sycoca, {QStringLiteral("--noincremental")});
            if (!build.waitForFinished(60000) || build.exitCode() != 0)
                return QStringLiteral("kbuildsycoca6 failed (see %1)")
                    .arg(m_dir.filePath(QStringLiteral("sycoca.log")));
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(logPath());
        m_display = QStringLiteral("kwin-test-%1").arg(QCoreApplication::applicationPid());
        QStringList arguments {QStringLiteral("--virtual"), QStringLiteral("--width"),
            QString::number(kWidth), QStringLiteral("--height"), QString::number(kHeight),
            QStringLiteral("--socket"), m_display};
        if (m_outputs > 1)
            arguments << QStringLiteral("--output-count") << QString::number(m_outputs);
        if (m_holdSocket) {
            const QString error = listen();
            if (!error.isEmpty())
                return error;
            arguments << QStringLiteral("--wayland-fd") << QString::number(m_socketFd);
        }
        const QString displayFile = m_dir.filePath(QStringLiteral("x-display"));
        if (m_xwayland) {
            // KWin starts the program it is given once XWayland is up, with
            // DISPLAY set: it writes it down and ends (KWin runs on).
            const QString script = m_dir.filePath(QStringLiteral("x-display.sh"));
            QFile file(script);
            if (!file.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write %1").arg(script);
            file.write("#!/bin/sh\nprintf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > '"
                + QFile::encodeName(displayFile) + ".part' && mv '" + QFile::encodeName(displayFile)
                + ".part' '" + QFile::encodeName(displayFile) + "'\n");
            file.close();
            ::chmod(QFile::encodeName(script).constData(), 0755);
            arguments << QStringLiteral("--xwayland") << script;
        }
        m_program = copy;
        m_arguments = arguments;
        m_displayFile = displayFile;
        m_process.start(copy, arguments);
        if (!m_process.waitForStarted())
            return QStringLiteral("kwin_wayland did not start");
        // Named by the bus's own address: two KWins of one test each get theirs.
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_bus, m_bus));
        return waitUntilUp();
    }

    // Ends KWin and starts it again on the same socket and bus, as Plasma
    // does after KWin crashed: clients that reconnect live on.
    QString restart()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
        m_xDisplay.clear();
        QFile::remove(m_displayFile);
        m_process.start(m_program, m_arguments);
        if (!m_process.waitForStarted())
            return QStringLiteral("kwin_wayland did not start again");
        return waitUntilUp();
    }

    QString waitUntilUp()
    {
        const QString displayFile = m_displayFile;
        // Up to 6 s under load; the screenshot service comes with the
        // compositing, after the socket.
        for (int waited = 0; waited < 30000; waited += 100) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            if (m_xwayland && m_xDisplay.isEmpty()) {
                QFile file(displayFile);
                if (file.open(QIODevice::ReadOnly)) {
                    // KWin 6 lets only clients with its cookie in (XAUTHORITY).
                    const QList<QByteArray> lines = file.readAll().split('\n');
                    m_xDisplay = QString::fromLocal8Bit(lines.value(0).trimmed());
                    m_xAuthority = QString::fromLocal8Bit(lines.value(1).trimmed());
                }
                if (m_xDisplay.isEmpty()) {
                    QTest::qWait(100);
                    continue;
                }
            }
            if (QFile::exists(m_runtime + QLatin1Char('/') + m_display) && m_connection->isConnected()
                && m_connection->interface()->isServiceRegistered(QStringLiteral("org.kde.KWin")).value()
                && (!m_screenshots || !screenshot().isNull()))
                return QString();
            QTest::qWait(100);
        }
        return QStringLiteral("KWin did not come up (see %1; screenshot: %2)")
            .arg(logPath(), m_screenshotError);
    }

    // The environment of a native Wayland client of this compositor, on its bus.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
        return env;
    }

    // Whether screenshot() can work here (not on KWin 6 without a render
    // node, where KWin composites without OpenGL).
    bool canScreenshot() const { return m_screenshots; }

    // What KWin shows on its (first) output, as it composes it; null on failure.
    QImage screenshot() { return screenshot(QRect(0, 0, kWidth, kHeight)); }
    // What KWin shows in `area` of its desktop.
    QImage screenshot(const QRect &area)
    {
        if (!m_connection || !m_connection->isConnected())
            return QImage();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return QImage();
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
            QStringLiteral("/org/kde/KWin/ScreenShot2"), QStringLiteral("org.kde.KWin.ScreenShot2"),
            QStringLiteral("CaptureArea"));
        call << area.x() << area.y() << uint(area.width()) << uint(area.height()) << QVariantMap {}
             << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
        QDBusPendingCall pending = m_connection->asyncCall(call, 10000);
        ::close(fds[1]);
        // KWin writes the pixels after it has answered (the call keeps a copy
        // of the pipe's end open here, so there is no end of file to wait
        // for): read until the answer's size has come.
        QByteArray pixels;
        qsizetype expected = -1;
        QVariantMap result;
        QElapsedTimer clock;
        clock.start();
        char buffer[65536];
        while (clock.elapsed() < 15000 && (expected < 0 || pixels.size() < expected)) {
            if (expected < 0 && pending.isFinished()) {
                QDBusPendingReply<QVariantMap> reply = pending;
                if (reply.isError()) {
                    m_screenshotError = reply.error().message();
                    break;
                }
                result = reply.value();
                expected = qsizetype(result.value(QStringLiteral("stride")).toInt())
                    * result.value(QStringLiteral("height")).toInt();
                continue;
            }
            pollfd in {fds[0], POLLIN, 0};
            if (::poll(&in, 1, 20) <= 0) {
                QCoreApplication::processEvents();
                continue;
            }
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pixels.append(buffer, n);
        }
        ::close(fds[0]);
        const int width = result.value(QStringLiteral("width")).toInt();
        const int height = result.value(QStringLiteral("height")).toInt();
        const int stride = result.value(QStringLiteral("stride")).toInt();
        const auto format = QImage::Format(result.value(QStringLiteral("format")).toInt());
        if (width <= 0 || height <= 0 || expected <= 0 || pixels.size() < expected)
            return QImage();
        return QImage(reinterpret_cast<const uchar *>(pixels.constData()), width, height, stride, format)
            .convertToFormat(QImage::Format_RGB32);
    }

    QString logPath() const { return m_dir.filePath(QStringLiteral("kwin.log")); }
    QString folder() const { return m_dir.path(); }

    // The socket is made and held here and handed to KWin, as Plasma's
    // wrapper does: a client that connects while KWin restarts waits in the
    // socket's queue instead of being refused (Qt's reconnection relies on
    // that). Set before start().
    void setHoldSocket(bool hold) { m_holdSocket = hold; }

    void stop()
    {
        if (m_socketFd >= 0) {
            ::close(m_socketFd);
            ::close(m_lockFd);
            QFile::remove(m_runtime + QLatin1Char('/') + m_display);
            QFile::remove(m_runtime + QLatin1Char('/') + m_display + QStringLiteral(".lock"));
            m_socketFd = m_lockFd = -1;
        }
        m_connection.reset();
        QDBusConnection::disconnectFromBus(m_bus);
        for (QProcess *process : {&m_process, &m_busProcess}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(2000);
        }
    }

private:
    QString listen()
    {
        const QByteArray path = QFile::encodeName(m_runtime + QLatin1Char('/') + m_display);
        m_lockFd = ::open((path + ".lock").constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0660);
        if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0)
            return QStringLiteral("cannot lock the Wayland socket's lock file");
        // Without close-on-exec: KWin inherits it.
        m_socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (m_socketFd < 0 || size_t(path.size()) >= sizeof(address.sun_path))
            return QStringLiteral("cannot make the Wayland socket");
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::bind(m_socketFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(m_socketFd, 128) != 0)
            return QStringLiteral("cannot listen on the Wayland socket %1").arg(QString::fromLocal8Bit(path));
        return QString();
    }

    bool m_holdSocket = false;
    int m_socketFd = -1;
    int m_lockFd = -1;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_program;
    QStringList m_arguments;
    QString m_displayFile;
    QProcess m_busProcess;
    QString m_screenshotError;
    bool m_screenshots = true;
    std::unique_ptr<QDBusConnection> m_connection;
    QString m_runtime;
    QString m_display;
    QString m_bus;
    int m_granted = 0;
    bool m_xwayland = false;
    int m_outputs = 1;
    QString m_xDisplay;
    QString m_xAuthority;
};
