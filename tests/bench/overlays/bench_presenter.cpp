// Costs of the presenter tools on a real X display: how many frames pass
// between a pointer move and the spotlight drawn at the new place, and the
// CPU the spotlight and the lens take with the pointer still and moving,
// for both ways of following the pointer (XInput2 raw motion, polling).
#include "PresenterBench.h"
#include "overlays/MaskHighlightView.h"
#include "overlays/VelSpotlightView.h"
#include "platform/LensDesktopZoom.h"
#include "platform/PointerTracker.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/XInputPointerTracker.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using presenter_bench::cpuSeconds;
using presenter_bench::kFrameMs;
using presenter_bench::runFor;

void useTracker(bool xi2)
{
    PointerTracker::setFactory([xi2]() -> std::unique_ptr<PointerTracker> {
        if (xi2)
            return XInputPointerTracker::open();
        return PointerTracker::createPolling();
    });
}

// Moves the pointer like a hand does: small relative steps through XTest,
// which the server turns into raw motion as it does for a real mouse. While
// running it moves on a thread of its own and counts that thread's CPU time,
// so what it costs is taken out of the process's figure exactly rather than
// by a baseline measured at another moment.
class PointerMover
{
public:
    PointerMover()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~PointerMover()
    {
        stop();
        XCloseDisplay(m_display);
    }
    void step()
    {
        m_sign = -m_sign;
        XTestFakeRelativeMotionEvent(m_display, 7 * m_sign, 3 * m_sign, CurrentTime);
        XFlush(m_display);
    }
    // A mouse reporting at 125 Hz.
    void start()
    {
        m_running = true;
        m_thread = std::thread([this] {
            while (m_running) {
                step();
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
            timespec ts {};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            m_threadCpuSeconds = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
        });
    }
    // Stops and answers the CPU time the moving took.
    double stop()
    {
        if (!m_thread.joinable())
            return 0;
        m_running = false;
        m_thread.join();
        return m_threadCpuSeconds;
    }

private:
    Display *m_display;
    std::thread m_thread;
    std::atomic<bool> m_running {false};
    double m_threadCpuSeconds = 0;
    int m_sign = 1;
};

double cpuMsPerSecondWhile(int ms)
{
    const double before = cpuSeconds();
    runFor(ms);
    return (cpuSeconds() - before) * 1000.0 / (ms / 1000.0);
}

// The process's CPU while the pointer moves, less the mover's own.
double cpuMsPerSecondWhileMoving(PointerMover &mover, int ms)
{
    const double before = cpuSeconds();
    mover.start();
    runFor(ms);
    const double moverSeconds = mover.stop();
    return (cpuSeconds() - before - moverSeconds) * 1000.0 / (ms / 1000.0);
}

void BM_SpotlightCpu(benchmark::State &state)
{
    const bool xi2 = state.range(0) == 1;
    state.SetLabel(xi2 ? "xi2-raw-motion" : "poll");
    for (auto _ : state) {
        useTracker(xi2);
        PointerMover mover;

        QCursor::setPos(600, 400);
        runFor(200);
        // A new instance each run, so it takes the tracker chosen above.
        struct Spotlight : VelSpotlightView {
        };
        Spotlight spotlight;
        spotlight.showView();
        runFor(500);
        state.counters["still_cpu_ms_per_s"] = cpuMsPerSecondWhile(5000);
        state.counters["moving_cpu_ms_per_s"] = cpuMsPerSecondWhileMoving(mover, 5000);
        spotlight.dismissView();
    }
}
BENCHMARK(BM_SpotlightCpu)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From a pointer move to the veil painted with its hole at the new place.
void BM_SpotlightMoveToDrawn(benchmark::State &state)
{
    const bool xi2 = state.range(0) == 1;
    state.SetLabel(xi2 ? "xi2-raw-motion" : "poll");
    for (auto _ : state) {
        useTracker(xi2);
        QCursor::setPos(600, 400);
        runFor(200);
        struct Spotlight : VelSpotlightView {
        };
        Spotlight spotlight;
        spotlight.showView();
        runFor(300);

        struct PaintWatch : QObject {
            qint64 paintedAt = -1;
            QElapsedTimer *clock = nullptr;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && paintedAt < 0)
                    paintedAt = clock->nsecsElapsed();
                return false;
            }
        } watch;
        QElapsedTimer clock;
        clock.start();
        watch.clock = &clock;
        spotlight.higlightView()->installEventFilter(&watch);

        PointerMover mover;
        std::vector<double> frames;
        for (int i = 0; i < 200; ++i) {
            const QRectF before = spotlight.higlightView()->highlightRect();
            watch.paintedAt = -1;
            const qint64 movedAt = clock.nsecsElapsed();
            mover.step();
            QElapsedTimer limit;
            limit.start();
            while ((spotlight.higlightView()->highlightRect() == before || watch.paintedAt < 0)
                && limit.elapsed() < 1000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            frames.push_back(double(watch.paintedAt - movedAt) / 1e6 / kFrameMs);
            runFor(20); // the next move starts from a drawn state
        }
        std::sort(frames.begin(), frames.end());
        state.counters["p50_frames"] = frames[frames.size() / 2];
        state.counters["p99_frames"] = frames[frames.size() * 99 / 100];
        spotlight.higlightView()->removeEventFilter(&watch);
        spotlight.dismissView();
    }
}
BENCHMARK(BM_SpotlightMoveToDrawn)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LensCpu(benchmark::State &state)
{
    // The pointer followed as the app does on X11 (not by the polling the
    // benchmarks before may have left set).
    useTracker(true);
    for (auto _ : state) {
        PointerMover mover;
        QCursor::setPos(600, 400);
        LensDesktopZoom lens;
        lens.setEnabled(true);
        runFor(500);
        state.counters["still_cpu_ms_per_s"] = cpuMsPerSecondWhile(5000);
        state.counters["moving_cpu_ms_per_s"] = cpuMsPerSecondWhileMoving(mover, 5000);
        lens.setEnabled(false);
    }
}
BENCHMARK(BM_LensCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    VelUserDefaults::standardUserDefaults().reloadForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
