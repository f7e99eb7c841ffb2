#pragma once

// A headless sway for tests and benchmarks of a native Wayland session, with
// one 1280 × 800 output and no XWayland. sway refuses to run as root: when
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

#include <sys/stat.h>
#include <unistd.h>

class HeadlessSway
{
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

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
        conf.write(
            QStringLiteral("output HEADLESS-1 resolution %1x%2\nxwayland disable\ndefault_border none\n")
                .arg(kWidth)
                .arg(kHeight)
                .toUtf8());
        conf.close();
        ::chmod(QFile::encodeName(config).constData(), 0644);

        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_runtime);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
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
                return QString();
            if (m_process.state() == QProcess::NotRunning)
                break;
            QTest::qWait(50);
        }
        return QStringLiteral("sway opened no socket (see %1)").arg(logPath());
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
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_runtime;
    QString m_display;
};
