#pragma once

// What the end-to-end tests of the real binary share: the simulated
// receiver's control tool and the ending of the processes they start.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace E2e {

inline const QString kSimPath = QStringLiteral(VEL_BINARY_DIR "/tools/sim/travik-vazade-sim");

// One command to the running app's simulated receiver: its answer, or what
// the tool said went wrong.
inline QString sim(const QString &socket, const QStringList &command)
{
    QProcess p;
    p.start(kSimPath, QStringList {QStringLiteral("--socket"), socket} + command);
    if (!p.waitForFinished(20000))
        return QStringLiteral("timeout");
    return QString::fromUtf8(p.exitCode() == 0 ? p.readAllStandardOutput() : p.readAllStandardError()).trimmed();
}

// Asks a process to end, then makes sure it has.
inline void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(2000);
}

} // namespace E2e
