// The presenter tools in a native Wayland session (a headless sway started
// here, or with VEL_BENCH_KWIN a headless KWin, a full-screen slide of another
// process, the test's virtual pointer or KWin's fake input): how many frames
// pass from a pointer move to the overlay's new frame sent to the compositor
// (on KWin through its script's report over D-Bus), and the app's CPU with a
// tool shown and the pointer still and moving. The compositor's own CPU is
// not counted.
#ifdef VEL_BENCH_KWIN
#include "../../common/HeadlessKwin.h"
#else
#include "../../common/HeadlessSway.h"
#endif
#include "PresenterBench.h"
#include "platform/LensDesktopZoom.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/ScreencopyLens.h"
#include "platform/linux/WaylandClient.h"
#include "platform/linux/WaylandOutputs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

namespace {

using namespace presenter_bench;
#ifdef VEL_BENCH_KWIN
using Compositor = HeadlessKwin;
const char *const kName = "KWin";
#else
using Compositor = HeadlessSway;
const char *const kName = "sway";
#endif

struct Session {
#ifdef VEL_BENCH_KWIN
    explicit Session(bool) { }
#else
    // With `projector`, a second screen at scale 2 right of the first; the
    // pointer then moves on it.
    explicit Session(bool projector)
        : compositor(HeadlessSway::Options {projector, false, {}})
        , origin(projector ? HeadlessSway::kWidth : 0, 0)
        , layout(projector ? 2 * HeadlessSway::kWidth : HeadlessSway::kWidth, HeadlessSway::kHeight)
    {
    }
#endif
    Compositor compositor;
    QPoint origin;
    QSize layout {1280, 800};
    QProcess slide;
    QProcess pointer;
    QString error;
    int step = 0;

    ~Session()
    {
        for (QProcess *process : {&pointer, &slide}) {
            process->kill();
            process->waitForFinished();
        }
    }

    // Sends one move; the helper answers once the compositor has it.
    void move(int x, int y, bool wait = true)
    {
        pointer.write(QStringLiteral("move %1 %2\n").arg(origin.x() + x).arg(origin.y() + y).toUtf8());
        if (wait) {
            pointer.waitForReadyRead(2000);
            pointer.readAllStandardOutput();
        }
    }
    // A hand moving: a few pixels back and forth.
    void wiggle()
    {
        step = (step + 1) % 2;
        move(640 + 7 * step, 400 + 3 * step);
    }
};

Session *makeSession(bool projector)
{
    {
        auto *s = new Session(projector);
#ifdef VEL_BENCH_KWIN
        // The mouse is KWin's fake input, granted to the helper.
        s->compositor.grant(
            QFileInfo(QStringLiteral(POINTER_PATH)).canonicalFilePath(), QStringLiteral(VEL_DESKTOP_ENTRY));
#endif
        s->error = s->compositor.start();
        if (!s->error.isEmpty())
            return s;
        const QProcessEnvironment env = s->compositor.clientEnvironment();
        // This process talks to the compositor through its own connection.
        qputenv("WAYLAND_DISPLAY", env.value(QStringLiteral("WAYLAND_DISPLAY")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", env.value(QStringLiteral("XDG_RUNTIME_DIR")).toUtf8());
        qputenv("XDG_SESSION_TYPE", "wayland");
#ifdef VEL_BENCH_KWIN
        // KWin's scripting, on the compositor's own bus.
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("DBUS_SESSION_BUS_ADDRESS", env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
#endif
        qunsetenv("DISPLAY");
        s->pointer.setProcessEnvironment(env);
        s->pointer.start(QStringLiteral(POINTER_PATH),
            {QString::number(s->layout.width()), QString::number(s->layout.height())});
        s->pointer.waitForReadyRead(5000);
        s->pointer.readAllStandardOutput();
        s->slide.setProcessEnvironment(env);
        QStringList slide {QStringLiteral("--white")};
        if (projector)
            slide << QStringLiteral("--screen") << QStringLiteral("HEADLESS-2");
        s->slide.start(QStringLiteral(TARGET_PATH), slide);
        s->slide.waitForReadyRead(10000);
        runFor(500);
        return s;
    }
}

Session *g_session = nullptr;
bool g_projector = false;

// The session of the benchmark that runs; one compositor at a time (this
// process's own connection is to one of them).
Session *session(bool projector = false)
{
    if (!g_session || g_projector != projector) {
        delete g_session;
        g_projector = projector;
        g_session = makeSession(projector);
    }
    return g_session;
}

// A mouse moving at 125 Hz: moves not waited for, the helper's answers read
// as they come.
void moveWithoutWaiting(qint64 elapsedMs)
{
    session()->pointer.readAllStandardOutput();
    session()->move(640 + int(elapsedMs / 8) % 20, 400, false);
}

// From a pointer move (sent by the virtual pointer) to the tool's next frame
// sent to the compositor, in frames; and the CPU with the pointer still and
// moving.
void BM_WaylandOverlay(benchmark::State &state)
{
    const int tool = int(state.range(0));
    state.SetLabel(
        QStringLiteral("%1, %2")
            .arg(QLatin1String(kName), tool == 0 ? QStringLiteral("spotlight") : QStringLiteral("laser dot"))
            .toStdString());
    if (!session()->error.isEmpty()) {
        state.SkipWithError(qPrintable(session()->error));
        return;
    }
    for (auto _ : state) {
        // From the key press to the tool knowing where the pointer is (its
        // first frame at the pointer follows at once): on KWin the script's
        // loading and first report included.
        QElapsedTimer showing;
        showing.start();
        showTool(tool, true);
        PresenterSurface *surface = surfaceOf(tool);
        if (!surface || !surface->isShown()) {
            state.SkipWithError("no layer surface");
            return;
        }
        while (!surface->pointer() && showing.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.counters["show_to_pointer_ms"] = double(showing.nsecsElapsed()) / 1e6;
        measureFramesAndCpu(
            state, surface, [] { session()->wiggle(); }, moveWithoutWaiting);
        showTool(tool, false);
    }
}
BENCHMARK(BM_WaylandOverlay)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

#ifndef VEL_BENCH_KWIN
// The lens fed by the compositor's screen copy: CPU and copies with the
// pointer still (goal: nothing copied, nothing drawn) and moving.
void BM_WaylandLens(benchmark::State &state)
{
    state.SetLabel("sway, lens");
    if (!session()->error.isEmpty()) {
        state.SkipWithError(qPrintable(session()->error));
        return;
    }
    for (auto _ : state) {
        LensDesktopZoom lens;
        lens.setEnabled(true);
        session()->wiggle();
        session()->wiggle();
        runFor(500);
        ScreencopyLens *copy = lens.screencopyLens();
        if (!copy) {
            state.SkipWithError("no screen copy");
            return;
        }
        const int copied = copy->framesCopied();
        state.counters["still_cpu_ms_per_s"] = cpuMsPerSecondWhile(5000);
        state.counters["still_copies_per_s"] = (copy->framesCopied() - copied) / 5.0;
        state.counters["moving_cpu_ms_per_s"] = cpuMsPerSecondWhile(5000, moveWithoutWaiting);
        lens.setEnabled(false);
    }
}
BENCHMARK(BM_WaylandLens)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The lens on a projector at scale 2 beside the laptop screen: the lens
// copies the projector at its own pixels. From a pointer move to the lens's
// next frame, in frames, and the CPU with the pointer still and moving.
void BM_WaylandLensOnProjector(benchmark::State &state)
{
    state.SetLabel("sway, lens on a 2x projector");
    if (!session(true)->error.isEmpty()) {
        state.SkipWithError(qPrintable(session(true)->error));
        return;
    }
    // The app's own connection was to the first compositor: it connects to
    // this one once it sees the first one gone.
    QElapsedTimer waiting;
    waiting.start();
    WaylandClient *client = WaylandClient::shared();
    while (client && (client->isBroken() || client->outputs()->list().size() != 2) && waiting.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto _ : state) {
        LensDesktopZoom lens;
        lens.setEnabled(true);
        session(true)->wiggle();
        session(true)->wiggle();
        runFor(500);
        ScreencopyLens *copy = lens.screencopyLens();
        if (!copy || !copy->surface()) {
            state.SkipWithError("no screen copy");
            return;
        }
        measureFramesAndCpu(
            state, copy->surface(), [] { session(true)->wiggle(); },
            [](qint64 elapsedMs) {
                session(true)->pointer.readAllStandardOutput();
                session(true)->move(640 + int(elapsedMs / 8) % 20, 400, false);
            });
        lens.setEnabled(false);
    }
}
BENCHMARK(BM_WaylandLensOnProjector)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    VelUserDefaults::standardUserDefaults().reloadForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_session;
    return 0;
}
