#pragma once

// What the end-to-end tests of the real binary share: the simulated
// receiver's control tool and the ending of the processes they start.

#include "speech/VelWavFile.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QtEndian>

#include <cmath>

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
    return QString::fromUtf8(p.exitCode() == 0 ? p.readAllStandardOutput() : p.readAllStandardError())
        .trimmed();
}

// What the app's windows show, through the simulated receiver's state query
// (answered "ok " and a JSON object): one part of it (the speech HUD, the
// main window...), or the whole without a part; empty when the app did not
// answer.
inline QJsonObject uiState(const QString &socket, const QString &part = QString())
{
    const QString answer = sim(socket, {QStringLiteral("state")});
    if (!answer.startsWith(QLatin1String("ok ")))
        return {};
    const QJsonObject state = QJsonDocument::fromJson(answer.mid(3).toUtf8()).object();
    return part.isEmpty() ? state : state.value(part).toObject();
}

#ifdef VEL_APP_PATH
// Starts the app in `env` with the simulated receiver answering on `socket`;
// true once the receiver is connected (within 15 s).
inline bool startApp(QProcess &app, const QProcessEnvironment &env, const QString &socket)
{
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(VEL_APP_PATH),
        {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), socket});
    if (!app.waitForStarted())
        return false;
    return QTest::qWaitFor(
        [&] { return sim(socket, {QStringLiteral("info")}).contains(QStringLiteral("connected=1")); }, 15000);
}
#endif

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

// What the program's device scan prints in `env`; empty when it did not
// finish within 30 s.
inline QString deviceScan(
    const QProcessEnvironment &env, const QString &program = QStringLiteral(VEL_APP_PATH))
{
    QProcess scan;
    scan.setProcessEnvironment(env);
    scan.start(program, {QStringLiteral("--device-scan")});
    if (!scan.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(scan.readAllStandardOutput());
}

// A 220 Hz tone as 16 kHz mono 16-bit samples, and as a WAV file: what the
// tests hold a key over when the words do not matter.
inline QByteArray tonePcm(int samples)
{
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian(qint16(12000 * std::sin(2 * M_PI * 220 * i / 16000.0)), pcm.data() + 2 * i);
    return pcm;
}

inline QByteArray toneWav(int samples)
{
    const QByteArray pcm = tonePcm(samples);
    return VelWavFile::header(quint32(pcm.size())) + pcm;
}

} // namespace E2e
