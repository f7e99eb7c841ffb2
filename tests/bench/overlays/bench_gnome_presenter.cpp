// The presenter tools in a GNOME Wayland session (a headless GNOME Shell
// started here, a full-screen native slide of another process, the pointer
// of mutter's remote-desktop interface), the tools as the app shows them
// there: full-screen XWayland windows that take the pointer while shown.
// How many frames pass from a pointer move to the overlay's next frame drawn
// for the compositor, and this process's CPU with a tool shown and the
// pointer still and moving. The compositor's and XWayland's own CPU is not
// counted. The shell runs in this process; the measuring half runs in a child
// of it, an X client of the shell's XWayland as the app is there.
#include "../../common/HeadlessGnome.h"
#include "PresenterBench.h"
#include "platform/VelUserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

namespace {

using namespace presenter_bench;

const char kChildVariable[] = "VEL_BENCH_GNOME_CHILD";

// The child's hand on mutter's remote-desktop pointer.
struct Pointer {
    QString session;
    int step = 0;

    bool call(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message
            = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), session,
                QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
    }
    bool start()
    {
        const QDBusMessage created = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"),
                QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession")));
        if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
            return false;
        session = created.arguments().constFirst().value<QDBusObjectPath>().path();
        return call(QStringLiteral("Start"), {});
    }
    void by(int dx, int dy) { call(QStringLiteral("NotifyPointerMotionRelative"), {double(dx), double(dy)}); }
    // A hand moving: a few pixels back and forth.
    void wiggle()
    {
        step = (step + 1) % 2;
        by(step ? 7 : -7, step ? 3 : -3);
    }
};

Pointer &pointer()
{
    static Pointer p;
    return p;
}

// From a pointer move (sent to mutter) to the tool's next frame drawn, in
// frames; and the CPU with the pointer still and moving.
void BM_GnomeOverlay(benchmark::State &state)
{
    const int tool = int(state.range(0));
    state.SetLabel(tool == 0 ? "GNOME, spotlight" : "GNOME, laser dot");
    for (auto _ : state) {
        showTool(tool, true);
        PresenterSurface *surface = surfaceOf(tool);
        if (!surface || !surface->isShown()) {
            state.SkipWithError("no XWayland overlay");
            return;
        }
        measureFramesAndCpu(
            state, surface, [] { pointer().wiggle(); }, [](qint64) { pointer().wiggle(); });
        showTool(tool, false);
    }
}
BENCHMARK(BM_GnomeOverlay)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The measuring half: an X client of the shell's XWayland.
int child(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    VelUserDefaults::standardUserDefaults().reloadForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    if (!pointer().start()) {
        std::cerr << "no remote-desktop pointer\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    HeadlessGnome gnome;
    if (const QString error = gnome.start(); !error.isEmpty()) {
        std::cerr << "bench_gnome_presenter: " << qPrintable(error) << '\n';
        return error.contains(QLatin1String("not installed")) ? 0 : 1;
    }
    QProcess slide;
    slide.setProcessEnvironment(gnome.clientEnvironment(true));
    slide.start(QStringLiteral(TARGET_PATH), {QStringLiteral("--white")});
    slide.waitForReadyRead(15000);
    // The pointer in the middle of the slide.
    gnome.movePointer(640, 400);
    QProcessEnvironment env = gnome.clientEnvironment(false);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    QProcess measure;
    measure.setProcessEnvironment(env);
    measure.setProcessChannelMode(QProcess::ForwardedChannels);
    measure.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    measure.waitForFinished(-1);
    slide.kill();
    slide.waitForFinished();
    return measure.exitCode();
}
