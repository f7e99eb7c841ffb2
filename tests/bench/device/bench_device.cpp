// Costs of the receiver link: one poll with an audio report against the bare
// decoder, audio delay at the mouse's real rate (beside a bare sleep loop that
// shows how late this machine wakes anything up), and idle CPU and wake-ups
// while attached.
#include "settings/VelUserInfoData.h"
#include "device/VelHidapiManager.h"
#include "platform/VelUserDefaults.h"
#include "sim/VelSbcEncoder.h"
#include "sim/VelSimulatedReceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sbc/sbc.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <iostream>
#include <cmath>

namespace {

struct FreshManager : VelHidapiManager {
};

// A device that always has the next report ready and is polled (it cannot
// wait): what one poll costs without any thread in the way.
class ReadyTransport : public HidTransport
{
public:
    QByteArray report;
    bool init() override { return true; }
    void exit() override {}
    QList<HidInterfaceInfo> enumerate(uint16_t vid, uint16_t pid) override
    {
        HidInterfaceInfo vendor;
        vendor.path = QStringLiteral("ready");
        vendor.vendorId = vid;
        vendor.productId = pid;
        vendor.usagePage = 0xFF03;
        return {vendor};
    }
    std::unique_ptr<HidDevice> openPath(const QString &) override { return std::make_unique<Device>(this); }
    QString errorText() const override { return QString(); }
    QStringList receiverNodePaths(uint16_t, uint16_t) override { return {}; }

private:
    class Device : public HidDevice
    {
    public:
        explicit Device(ReadyTransport *transport)
            : m_transport(transport)
        {
        }
        // One report per poll: the next read finds nothing.
        int read(uint8_t *data, size_t length) override
        {
            m_ready = !m_ready;
            if (!m_ready || m_transport->report.isEmpty())
                return 0;
            const size_t n = std::min(length, size_t(m_transport->report.size()));
            memcpy(data, m_transport->report.constData(), n);
            return int(n);
        }
        int write(const uint8_t *, size_t length) override { return int(length); }
        bool setNonblocking(bool) override { return true; }
        QString errorText() const override { return QString(); }

    private:
        ReadyTransport *m_transport;
        bool m_ready = false;
    };
};

QByteArray toneFrame()
{
    QByteArray pcm(VelSbcEncoder::kSamplesPerFrame * 2, '\0');
    for (int i = 0; i < VelSbcEncoder::kSamplesPerFrame; ++i) {
        const qint16 s = qint16(6000 * std::sin(i * 0.17));
        memcpy(pcm.data() + 2 * i, &s, 2);
    }
    VelSbcEncoder encoder;
    return encoder.encode(pcm).first();
}

QList<QByteArray> toneFrames(int count)
{
    QByteArray pcm(VelSbcEncoder::kSamplesPerFrame * 2 * count, '\0');
    for (int i = 0; i < pcm.size() / 2; ++i) {
        const qint16 s = qint16(6000 * std::sin(i * 0.17));
        memcpy(pcm.data() + 2 * i, &s, 2);
    }
    VelSbcEncoder encoder;
    return encoder.encode(pcm);
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpuSecondsOfThisProcess()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the parenthesised command name; utime and stime are 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(fields.value(11).toLongLong() + fields.value(12).toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Context switches of every thread of this process: each one is a wake-up
// (voluntary: it slept and was woken; involuntary: it was preempted).
qint64 contextSwitchesOfThisProcess()
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

// A loop on its own thread that sleeps 8 ms at a time and records how late it
// wakes: what the machine itself adds to any delay measured beside it.
class BareSleepLoop
{
public:
    static constexpr qint64 kLateNs = 20'000'000;
    BareSleepLoop()
        : m_thread([this] { run(); })
    {
    }
    ~BareSleepLoop() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 worstLatenessNs() const { return m_worstNs; }
    qint64 lateWakes() const { return m_late; }
    qint64 wakes() const { return m_wakes; }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        auto due = Clock::now();
        while (!m_stop) {
            due += std::chrono::milliseconds(8);
            std::this_thread::sleep_until(due);
            const qint64 lateNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count();
            m_worstNs = std::max<qint64>(m_worstNs, lateNs);
            if (lateNs > kLateNs)
                ++m_late;
            ++m_wakes;
            // Like the mouse, the loop keeps its own clock: it does not drift
            // after a stall, it catches up.
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_worstNs{0};
    std::atomic<qint64> m_late{0};
    std::atomic<qint64> m_wakes{0};
    std::thread m_thread;
};

void BM_PollOneAudioReport(benchmark::State &state)
{
    auto owned = std::make_unique<ReadyTransport>();
    ReadyTransport *transport = owned.get();
    FreshManager hid;
    hid.setTransport(std::move(owned));
    hid.hidRequestReadMouseInfoVid(0xABC8, 0xCA01, [](qint64, qint64) {});
    qint64 delivered = 0;
    hid.rowdataPcmAudioCallBack([&](const QByteArray &pcm, qint64) { delivered += pcm.size(); });
    transport->report = toneFrame();
    for (auto _ : state)
        hid.timerRun();
    benchmark::DoNotOptimize(delivered);
    hid.hidRequestClose();
}
BENCHMARK(BM_PollOneAudioReport)->Unit(benchmark::kMicrosecond);

void BM_BareSbcDecode(benchmark::State &state)
{
    sbc_t sbc;
    sbc_init(&sbc, 0);
    const QByteArray frame = toneFrame();
    unsigned char out[3840];
    for (auto _ : state) {
        size_t written = 0;
        benchmark::DoNotOptimize(sbc_decode(&sbc, frame.constData(), 32, out, sizeof out, &written));
    }
    sbc_finish(&sbc);
}
BENCHMARK(BM_BareSbcDecode)->Unit(benchmark::kMicrosecond);

// The simulated receiver plugged in and opened by the report manager, as at an arrival.
void attach(VelSimulatedReceiver &receiver, FreshManager &hid)
{
    receiver.plug();
    hid.setTransport(receiver.createTransport());
    hid.hidRequestReadMouseInfoVid(0xABC8, 0xCA01, [](qint64, qint64) {});
}

// 60 s of audio at 125 frames a second, from the moment the mouse sends each
// frame to the moment its PCM reaches the recognizer's block on the main
// thread, next to the bare sleep loop running over the same minute.
void BM_AudioDelayOverSixtySeconds(benchmark::State &state)
{
    for (auto _ : state) {
        VelSimulatedReceiver receiver(2);
        FreshManager hid;
        attach(receiver, hid);
        runFor(50);
        const QList<QByteArray> frames = toneFrames(125 * 60);
        QElapsedTimer sent;
        qint64 worstNs = 0, late = 0, received = 0;
        hid.rowdataPcmAudioCallBack([&](const QByteArray &, qint64) {
            // Frame n leaves the mouse n × 8 ms after the first.
            const qint64 delayNs = sent.nsecsElapsed() - received * VelSimulatedReceiver::kFrameIntervalUs * 1000LL;
            ++received;
            worstNs = std::max(worstNs, delayNs);
            if (delayNs > BareSleepLoop::kLateNs)
                ++late;
        });
        BareSleepLoop loop;
        QString error;
        sent.start();
        receiver.streamAudioFrames(frames, &error);
        while (receiver.isStreaming())
            runFor(100);
        runFor(100);
        loop.stop();
        state.counters["frames"] = double(frames.size());
        state.counters["received"] = double(received);
        state.counters["lost"] = double(frames.size() - received);
        state.counters["dropped_in_queue"] = double(receiver.reportsDropped());
        state.counters["later_than_20ms"] = double(late);
        state.counters["worst_delay_ms"] = double(worstNs) / 1e6;
        state.counters["loop_wakes"] = double(loop.wakes());
        state.counters["loop_later_than_20ms"] = double(loop.lateWakes());
        state.counters["loop_worst_late_ms"] = double(loop.worstLatenessNs()) / 1e6;
        hid.hidRequestClose();
    }
}
BENCHMARK(BM_AudioDelayOverSixtySeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// CPU the app's device link costs per second while the receiver sits idle.
void BM_IdleCpuWhileAttached(benchmark::State &state)
{
    for (auto _ : state) {
        VelSimulatedReceiver receiver(2);
        FreshManager hid;
        attach(receiver, hid);
        runFor(100);
        const double before = cpuSecondsOfThisProcess();
        const qint64 switchesBefore = contextSwitchesOfThisProcess();
        runFor(10000);
        const qint64 switchesAfter = contextSwitchesOfThisProcess();
        const double after = cpuSecondsOfThisProcess();
        state.counters["cpu_ms_per_s"] = (after - before) * 1000.0 / 10.0;
        state.counters["wakeups_per_s"] = double(switchesAfter - switchesBefore) / 10.0;
        hid.hidRequestClose();
    }
}
BENCHMARK(BM_IdleCpuWhileAttached)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    VelUserDefaults::standardUserDefaults().reloadForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    // The information read prints every byte; the figures go to standard
    // error so that they stay readable.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
