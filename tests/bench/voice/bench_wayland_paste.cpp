// The paste in a native Wayland session (a headless sway started here, or
// with VEL_BENCH_KWIN a headless KWin granting this program its fake input): from
// the final text handed to the text output (what the voice session does the
// moment the final arrives) until the text field of another process, a Qt
// client on Wayland, holds the whole text; p50/p99 for 20 and 500
// characters. Then the longest wait of the main thread during 20 pastes into
// a window that never reads the clipboard (a timer due every 8 ms on the main
// thread, and how late it fires). Beside each a bare loop sleeping 8 ms at a
// time shows how far the machine itself stalls.
#ifdef VEL_BENCH_KWIN
#include "../../common/HeadlessKwin.h"
using HeadlessCompositor = HeadlessKwin;
#else
#include "../../common/HeadlessSway.h"
using HeadlessCompositor = HeadlessSway;
#endif
#include "../../common/StallProbe.h"
#include "platform/linux/WaylandClient.h"
#include "platform/linux/WaylandTextOutput.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace {

double percentile(QList<double> values, double q)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qsizetype(q * (values.size() - 1)));
}

struct Session {
    HeadlessCompositor compositor;
    QProcess field;
    QByteArray output;
    std::unique_ptr<WaylandTextOutput> textOutput;
    QString error;
    bool fieldHoldsText = false;

    // Runs the event loop (the text output answers there) until `done`
    // answers true or the time is up.
    static bool runUntil(const std::function<bool()> &done, int timeoutMs)
    {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        while (!done()) {
            if (!deadline.isActive())
                return false;
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // Reads what the field printed until it ends with `line` or the time is up.
    bool waitForLine(const QByteArray &line, int timeoutMs)
    {
        return runUntil(
            [&] {
                output += field.readAllStandardOutput();
                return output.contains(line);
            },
            timeoutMs);
    }
};

Session *session()
{
    static Session *s = [] {
        auto *s = new Session;
#ifdef VEL_BENCH_KWIN
        if (!s->compositor.grant(
                QCoreApplication::applicationFilePath(), QStringLiteral(VEL_DESKTOP_ENTRY))) {
            s->error = QStringLiteral("no desktop entry to grant the fake input");
            return s;
        }
#endif
        s->error = s->compositor.start();
        if (!s->error.isEmpty())
            return s;
        const QProcessEnvironment env = s->compositor.clientEnvironment();
        // This process's own connection goes to the same compositor.
        for (const char *name : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            qputenv(name, env.value(QString::fromLatin1(name)).toUtf8());
        // The keyboard first: a seat without one gives no window the focus.
        s->textOutput = std::make_unique<WaylandTextOutput>(WaylandClient::shared());
        s->field.setProcessEnvironment(env);
        s->field.start(QStringLiteral(TARGET_PATH), QStringList {});
        if (!s->field.waitForStarted() || !s->waitForLine("ready\n", 15000))
            s->error = QStringLiteral("the text field did not take the focus");
        return s;
    }();
    return s;
}

QString textOfLength(int length)
{
    const QString pattern = QStringLiteral("紫色的大象在月光下跳舞 Grüße ✓ ");
    QString text;
    while (text.size() < length)
        text += pattern;
    return text.left(length);
}

void BM_FinalToTextInField(benchmark::State &state)
{
    Session *s = session();
    if (!s->error.isEmpty()) {
        state.SkipWithError(qPrintable(s->error));
        return;
    }
    const QString text = textOfLength(int(state.range(0)));
    const QByteArray expected = "text " + text.toUtf8() + '\n';
    QList<double> ms;
    int notPasted = 0;
    StallProbe probe;
    for (auto _ : state) {
        state.PauseTiming();
        if (s->fieldHoldsText) {
            s->field.write("clear\n");
            s->waitForLine("text \n", 5000);
        }
        s->output.clear();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        s->textOutput->pasteThen(text, [&notPasted](TextOutput::Result result) {
            if (result != TextOutput::Result::Pasted)
                ++notPasted;
        });
        if (!s->waitForLine(expected, 5000)) {
            state.SkipWithError("the text did not arrive");
            break;
        }
        s->fieldHoldsText = true;
        ms << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const QList<double> oversleep = probe.stop();
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["stall_p99_us"] = percentile(oversleep, 0.99);
    std::printf(
        "%d characters: final -> text in the Wayland field: %lld pastes, p50 %.2f ms, p99 %.2f ms, max "
        "%.2f ms (%d reported not pasted)\n",
        int(state.range(0)), qint64(ms.size()), percentile(ms, 0.5), percentile(ms, 0.99),
        percentile(ms, 1.0), notPasted);
    std::printf(
        "beside it, a bare 8 ms sleep loop overslept: p50 %.0f us, p99 %.0f us, max %.0f us (%lld sleeps)\n",
        percentile(oversleep, 0.5), percentile(oversleep, 0.99), percentile(oversleep, 1.0),
        static_cast<long long>(oversleep.size()));
}
BENCHMARK(BM_FinalToTextInField)->Arg(20)->Arg(500)->Iterations(100)->Unit(benchmark::kMillisecond);

// 20 pastes into a window that never reads the clipboard, each answered only
// after the read time-out: the main thread goes on serving its timers.
void BM_MainThreadWhileUnreadPastes(benchmark::State &state)
{
    Session *s = session();
    if (!s->error.isEmpty()) {
        state.SkipWithError(qPrintable(s->error));
        return;
    }
    QProcess deaf; // takes the focus, ignores Ctrl+V
    deaf.setProcessEnvironment(s->compositor.clientEnvironment());
    deaf.start(QStringLiteral(TARGET_PATH),
        {QStringLiteral("--class"), QStringLiteral("notes"), QStringLiteral("--terminal")});
    QByteArray deafOutput;
    if (!deaf.waitForStarted()
        || !Session::runUntil(
            [&] {
                deafOutput += deaf.readAllStandardOutput();
                return deafOutput.contains("ready\n");
            },
            15000)) {
        state.SkipWithError("the second window did not take the focus");
        return;
    }
    QList<double> lateMs;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            lateMs << std::max(0.0, double(sinceTick.nsecsElapsed()) / 1e6 - 8.0);
        sinceTick.start();
    });
    int answered = 0, notPasted = 0;
    StallProbe probe;
    for (auto _ : state) {
        tick.start(8);
        for (int i = 0; i < 20; ++i) {
            s->textOutput->pasteThen(QStringLiteral("没有人读 %1").arg(i), [&](TextOutput::Result result) {
                ++answered;
                notPasted += result != TextOutput::Result::Pasted;
            });
            Session::runUntil([&] { return answered > i; }, 5000);
        }
        tick.stop();
    }
    const QList<double> oversleep = probe.stop();
    deaf.kill();
    deaf.waitForFinished(2000);
    state.counters["main_thread_max_late_ms"] = percentile(lateMs, 1.0);
    std::printf("20 pastes nobody read (%d answered, %d reported not pasted): the main thread's 8 ms timer "
                "was late p50 %.2f ms, p99 %.2f ms, max %.2f ms (%lld ticks)\n",
        answered, notPasted, percentile(lateMs, 0.5), percentile(lateMs, 0.99), percentile(lateMs, 1.0),
        static_cast<long long>(lateMs.size()));
    std::printf(
        "beside it, a bare 8 ms sleep loop overslept: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%lld sleeps)\n",
        percentile(oversleep, 0.5) / 1000, percentile(oversleep, 0.99) / 1000,
        percentile(oversleep, 1.0) / 1000, static_cast<long long>(oversleep.size()));
}
BENCHMARK(BM_MainThreadWhileUnreadPastes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (Session *s = session()) {
        s->field.kill();
        s->field.waitForFinished(2000);
        s->compositor.stop();
    }
    return 0;
}
