#pragma once

// A headless sway for tests and benchmarks of a native Wayland session. By
// default one 1280 × 800 output and no XWayland; Options add a projector
// beside the laptop screen (2560 × 1600 at scale 2, to its right, so 1280 ×
// 800 logical at x = 1280), XWayland, and lines of configuration of the
// test's own. sway refuses to run as root: when
// the caller is root it runs as the unprivileged user 65534 (its runtime
// folder handed over to that user), else as the caller.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

class HeadlessSway
{
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;
    static constexpr int kProjectorWidth = 2560;
    static constexpr int kProjectorHeight = 1600;
    static constexpr int kProjectorScale = 2;

    struct Options
    {
        bool projector = false;    // a second output, HEADLESS-2, at scale 2
        bool xwayland = false;
        QString extraConfig;       // appended to the configuration as it stands
    };

    HeadlessSway() = default;
    explicit HeadlessSway(Options options) : m_options(std::move(options)) { }
    ~HeadlessSway() { stop(); }

    // Starts sway and waits for its socket; the error says why it could not.
    QString start()
    {
        const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
        if (sway.isEmpty())
            return QStringLiteral("sway is not installed (scripts/setup installs it)");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        m_runtime = m_dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        const bool root = ::geteuid() == 0;
        const uid_t nobody = 65534;
        if (root) {
            if (::chown(QFile::encodeName(m_runtime).constData(), nobody, nobody) != 0)
                return QStringLiteral("cannot hand the runtime folder to user %1").arg(nobody);
            ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        }
        const QString config = m_dir.filePath(QStringLiteral("sway.conf"));
        QFile conf(config);
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(config);
        QString text = QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0 scale 1\n")
                           .arg(kWidth)
                           .arg(kHeight);
        if (m_options.projector)
            text += QStringLiteral("output HEADLESS-2 resolution %1x%2 position %3 0 scale %4\n")
                        .arg(kProjectorWidth)
                        .arg(kProjectorHeight)
                        .arg(kWidth)
                        .arg(kProjectorScale);
        text += m_options.xwayland ? QStringLiteral("xwayland enable\n") : QStringLiteral("xwayland disable\n");
        text += QStringLiteral("default_border none\n");
        text += m_options.extraConfig;
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        conf.write(text.toUtf8());
        conf.close();
        ::chmod(QFile::encodeName(config).constData(), 0644);

        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_runtime);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        if (m_options.projector)
            env.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("2"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(logPath());
        if (root)
            m_process.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                    QStringLiteral("--clear-groups"), sway, QStringLiteral("-c"), config});
        else
            m_process.start(sway, {QStringLiteral("-c"), config});
        if (!m_process.waitForStarted())
            return QStringLiteral("sway did not start");
        for (int waited = 0; waited < 10000; waited += 50) {
            const QStringList sockets
                = QDir(m_runtime).entryList({QStringLiteral("wayland-*")}, QDir::System);
            for (const QString &name : sockets) {
                if (!name.endsWith(QLatin1String(".lock")))
                    m_display = name;
            }
            if (!m_display.isEmpty())
                return m_options.projector ? focusLaptop() : QString();
            if (m_process.state() == QProcess::NotRunning)
                break;
            QTest::qWait(50);
        }
        return QStringLiteral("sway opened no socket (see %1)").arg(logPath());
    }

    // The user works on the laptop screen, with the projector beside it. (Which
    // output sway focuses first differs: 1.12 focuses the projector.)
    QString focusLaptop() const
    {
        for (int waited = 0; waited < 5000; waited += 50) {
            if (swaymsg({QStringLiteral("focus output HEADLESS-1")}))
                return QString();
            QTest::qWait(50);
        }
        return QStringLiteral("sway did not focus the laptop screen (see %1)").arg(logPath());
    }

    // The environment of a native Wayland client of this compositor.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
        return env;
    }

    // Runs swaymsg against this sway; false when it failed. Its output goes
    // to *output when given.
    bool swaymsg(const QStringList &arguments, QString *output = nullptr) const
    {
        QProcess msg;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        QString socket;
        const QStringList ipc = QDir(m_runtime).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        if (!ipc.isEmpty())
            socket = QDir(m_runtime).filePath(ipc.first());
        msg.setProcessEnvironment(env);
        QStringList args = arguments;
        if (!socket.isEmpty())
            args.prepend(QStringLiteral("--socket=%1").arg(socket));
        msg.start(QStringLiteral("swaymsg"), args);
        if (!msg.waitForFinished(5000) || msg.exitStatus() != QProcess::NormalExit || msg.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromUtf8(msg.readAllStandardOutput());
        return true;
    }

    // The DISPLAY sway gives its X11 clients (with Options::xwayland; sway
    // starts XWayland when the first of them connects), asked of sway itself.
    QString xwaylandDisplay() const
    {
        const QString file = QDir(m_runtime).filePath(QStringLiteral("display"));
        QFile::remove(file);
        if (!swaymsg({QStringLiteral("exec"), QStringLiteral("printenv DISPLAY > '%1'").arg(file)}))
            return QString();
        for (int waited = 0; waited < 5000; waited += 50) {
            QFile out(file);
            if (out.open(QIODevice::ReadOnly)) {
                const QString display = QString::fromUtf8(out.readAll()).trimmed();
                if (!display.isEmpty())
                    return display;
            }
            QTest::qWait(50);
        }
        return QString();
    }

    QString logPath() const { return m_dir.filePath(QStringLiteral("sway.log")); }
    QString folder() const { return m_dir.path(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

private:
    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_runtime;
    QString m_display;
};
