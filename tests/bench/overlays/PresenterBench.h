// What the presenter benchmarks share: the process's CPU clock, an event loop
// that sleeps between events as the app's does, the tools as the app shows
// them, and the two figures every desktop reports: frames from a pointer
// move to the tool's next frame (beside the machine's own stall in the same
// time), and CPU with the pointer still and moving.
#pragma once

#include "../../common/StallProbe.h"

#include "overlays/VelRedDotViewShow.h"
#include "overlays/VelSpotlightView.h"
#include "platform/PresenterSurface.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace presenter_bench {

constexpr double kFrameMs = 1000.0 / 60.0; // the (virtual) output's refresh

inline double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Lets the event loop sleep between events, as the app's does.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// 0: the spotlight, 1: the laser dot.
inline VelPresenterTool &tool(int which)
{
    return which == 0 ? static_cast<VelPresenterTool &>(VelSpotlightView::sharedVelSpotlightView())
                      : static_cast<VelPresenterTool &>(VelRedDotViewShow::sharedVelRedDotViewShow());
}

inline PresenterSurface *surfaceOf(int which)
{
    return which == 0 ? VelSpotlightView::sharedVelSpotlightView().surface()
                      : VelRedDotViewShow::sharedVelRedDotViewShow().surface();
}

inline void showTool(int which, bool show)
{
    if (show)
        tool(which).showView();
    else
        tool(which).dismissView();
}

// This process's CPU in ms a second over `ms`; with `move`, called every 8 ms
// with the time passed (a mouse reporting at 125 Hz), the pointer moving.
inline double cpuMsPerSecondWhile(int ms, const std::function<void(qint64 elapsedMs)> &move = {})
{
    const double before = cpuSeconds();
    if (!move) {
        runFor(ms);
    } else {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            move(clock.elapsed());
            runFor(8);
        }
    }
    return (cpuSeconds() - before) * 1000.0 / (ms / 1000.0);
}

// 200 pointer moves (each made by `wiggle`, which returns once the compositor
// has it), each timed to the surface's next frame drawn: p50 and p99 in
// frames, and the p99 of a bare 8 ms sleep loop's oversleep meanwhile (the
// machine's share); then the CPU with the pointer still and moving (`move`
// as above).
inline void measureFramesAndCpu(benchmark::State &state, PresenterSurface *surface,
    const std::function<void()> &wiggle, const std::function<void(qint64)> &move)
{
    wiggle();
    wiggle();
    runFor(300);
    std::vector<double> frames;
    QElapsedTimer clock;
    StallProbe probe;
    for (int i = 0; i < 200; ++i) {
        const int before = surface->framesDrawn();
        clock.start();
        wiggle();
        while (surface->framesDrawn() == before && clock.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        frames.push_back(double(clock.nsecsElapsed()) / 1e6 / kFrameMs);
        runFor(20); // the next move starts from a drawn state
    }
    QList<double> oversleep = probe.stop();
    std::sort(frames.begin(), frames.end());
    std::sort(oversleep.begin(), oversleep.end());
    state.counters["p50_frames"] = frames[frames.size() / 2];
    state.counters["p99_frames"] = frames[frames.size() * 99 / 100];
    state.counters["bare_loop_p99_frames"]
        = oversleep.isEmpty() ? 0.0 : oversleep.at(oversleep.size() * 99 / 100) / 1000.0 / kFrameMs;
    runFor(300);
    state.counters["still_cpu_ms_per_s"] = cpuMsPerSecondWhile(5000);
    state.counters["moving_cpu_ms_per_s"] = cpuMsPerSecondWhile(5000, move);
}

} // namespace presenter_bench
