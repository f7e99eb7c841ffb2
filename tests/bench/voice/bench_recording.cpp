// Smart recording's own costs, on an X display (xvfb-run) against the local
// service on free ports:
// - a 10-minute recording's save: final received -> record created -> file
//   uploaded -> record updated -> "HadRecordListNotifation", each step's time,
//   and the process's peak resident memory during the save above its idle
//   level (streamed from the file; beside it the same upload with the whole
//   file read into memory);
// - a caption result from the recognizer -> its text drawn in the caption
//   window, p50/p99.
#include "../../common/LocalServiceProcess.h"
#include "../../common/StallProbe.h"

#include "cloud/VelRecordSaveQueue.h"
#include "cloud/VelaliyunOSSUtil.h"
#include "overlays/VelCaptionViewShow.h"
#include "overlays/VelDraggablePanel.h"
#include "overlays/VelRecordingOverlayHook.h"
#include "settings/VelUserInfoData.h"
#include "settings/VelUserInfoItem.h"
#include "speech/VelWavFile.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelServiceConfig.h"
#include "voice/VelAudioMonitorService.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Monotonic nanoseconds; the save steps below subtract these stamps and divide by 1e6 to give
// milliseconds.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The list is taken by value, so sorting leaves the caller's list as it was; the index is q×(n−1),
// truncated, e.g. 300 samples at 0.99 give index 296. An empty list gives 0.
double percentile(QList<double> values, double q)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qsizetype(q * (values.size() - 1)));
}

// Returns the number on the VmRSS line of /proc/self/status, which the kernel gives in kB; -1 when
// the file cannot be opened or has no such line.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The highest resident size seen while it runs, sampled every 2 ms.
class PeakSampler
{
public:
    // The sampling thread starts in the constructor; m_thread is declared after m_stop and m_peak,
    // so both are initialized before the thread first reads them.
    PeakSampler()
        : m_thread([this] {
            while (!m_stop) {
                m_peak = std::max<qint64>(m_peak, residentKb());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    // Must be called before the sampler is destroyed: destroying a std::thread that is still
    // joinable ends the process.
    qint64 stop()
    {
        m_stop = true;
        m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop {false};
    // Starting at 0 means a -1 reading never becomes the peak.
    std::atomic<qint64> m_peak {0};
    std::thread m_thread;
};

struct Service {
    // The service's own data lives here; the generated recordings go in the other folder.
    QTemporaryDir data;
    QTemporaryDir files;
    LocalServiceProcess process;
    bool start()
    {
        // On failure the overrides are left unset, and service() still returns the object.
        if (!process.start(data.path()))
            return false;
        VelServiceConfig::Values config = VelServiceConfig::buildDefaults();
        config.serviceApiBaseUrl = process.base("api");
        config.translateBaseUrl = process.base("translate");
        config.ossEndpoint = QStringLiteral("http://oss-cn-shenzhen.localhost:%1").arg(process.port("oss"));
        VelServiceConfig::setOverridesForTesting(config);
        // Called after the overrides are set, so that it sees the local endpoint.
        VelaliyunOSSUtil::sharedVelaliyunOSSUtil().init_config();
        return true;
    }
};
// Set once any benchmark has asked for the service; main stops the process only in that case.
Service *g_service = nullptr;

// The static start runs once, on the first call from whichever benchmark runs first; later calls
// return the same service.
Service &service()
{
    static Service s;
    static const bool started = s.start();
    Q_UNUSED(started);
    g_service = &s;
    return s;
}

// Writes a header for seconds×32000 data bytes, then repeats one 32000-byte second of 16000 16-bit
// samples; e.g. 600 s give 19,200,000 data bytes. Returns an empty string when the file cannot be
// created.
QString writeWav(const QString &folder, const QString &name, int seconds)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(VelWavFile::header(quint32(seconds * 32000)));
    QByteArray second(32000, '\0');
    for (int i = 0; i < 16000; ++i)
        reinterpret_cast<qint16 *>(second.data())[i] = qint16((i * 97) % 16000 - 8000);
    for (int s = 0; s < seconds; ++s)
        file.write(second);
    return path;
}

QVariantMap recordFor(const QString &name)
{
    return {{"filename", name}, {"recordTitle", "20260101120000 录音"}, {"content", "benchmark"}, {"userid", "1"},
        {"attr2", "9"}, {"duration", "600"}, {"channalname", "暂无经销商渠道"}, {"productname", "Travik Vazade"}};
}

void BM_SaveTenMinuteRecording(benchmark::State &state)
{
    Service &s = service();
    QTemporaryDir store;
    VelRecordSaveQueue queue(store.filePath(QStringLiteral("saves.json")));
    // One small save first, so that every code path is loaded before idle is taken.
    {
        const QString warm = writeWav(s.files.path(), QStringLiteral("warm.wav"), 1);
        bool done = false;
        QObject::connect(&queue, &VelRecordSaveQueue::recordSaved, &queue, [&done] { done = true; });
        queue.saveRecord(recordFor(QStringLiteral("warm.wav")), QStringLiteral("warm.wav"), warm);
        if (!QTest::qWaitFor([&done] { return done; }, 30000)) {
            state.SkipWithError("the warm-up save did not finish");
            return;
        }
        // Removes every connection to recordSaved, so later saves no longer write to the warm-up
        // flag, a local that is about to go out of scope.
        QObject::disconnect(&queue, &VelRecordSaveQueue::recordSaved, nullptr, nullptr);
    }
    int round = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("ten minutes %1.wav").arg(round++);
        const QString path = writeWav(s.files.path(), name, 600);
        // Runs pending events for 200 ms before the idle size is read.
        QTest::qWait(200);
        const qint64 idleKb = residentKb();
        qint64 created = 0, uploaded = 0, updated = 0, notified = 0;
        // Receiver of the progress connection; it is destroyed at the end of the iteration and the
        // connection with it, so the next round's saves do not write into this round's stamps.
        QObject context;
        // Any step other than "created" or "uploaded" is stamped as the update.
        QObject::connect(&queue, &VelRecordSaveQueue::saveProgressed, &context,
            [&](const QString &, const QString &step) {
                (step == QLatin1String("created") ? created : step == QLatin1String("uploaded") ? uploaded : updated)
                    = nowNs();
            });
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::HadRecordListNotifation), &context, [&notified] { notified = nowNs(); });
        // Sampling starts after the idle reading and just before the save, so the peak covers the
        // whole save.
        PeakSampler sampler;
        const qint64 start = nowNs();
        queue.saveRecord(recordFor(name), name, path);
        // Waits up to 120 s for the record-list notification, the last step of the save.
        const bool finished = QTest::qWaitFor([&notified] { return notified != 0; }, 120000);
        const qint64 peakKb = sampler.stop();
        if (!finished) {
            state.SkipWithError("the save did not finish");
            return;
        }
        state.counters["create_ms"] = (created - start) / 1e6;
        state.counters["upload_ms"] = (uploaded - created) / 1e6;
        state.counters["update_ms"] = (updated - uploaded) / 1e6;
        state.counters["notify_ms"] = (notified - updated) / 1e6;
        // Difference of two kB readings, divided by 1024 for MB; it is negative if memory was
        // given back during the save.
        state.counters["peak_above_idle_MB"] = (peakKb - idleKb) / 1024.0;
        std::printf("10-minute recording (%.1f MB): created %.1f ms, uploaded %.1f ms later, updated %.1f ms later, "
                    "notified %.2f ms later; resident memory idle %.1f MB, peak %.1f MB (+%.1f MB)\n",
            QFileInfo(path).size() / 1048576.0, (created - start) / 1e6, (uploaded - created) / 1e6,
            (updated - uploaded) / 1e6, (notified - updated) / 1e6, idleKb / 1024.0, peakKb / 1024.0,
            (peakKb - idleKb) / 1024.0);
        std::fflush(stdout);
    }
}
// Three iterations, each with a file of a new name.
BENCHMARK(BM_SaveTenMinuteRecording)->Iterations(3)->Unit(benchmark::kMillisecond);

// For comparison: the same upload with the whole file read into memory first.
void BM_UploadTenMinutesFromMemory(benchmark::State &state)
{
    Service &s = service();
    const QString path = writeWav(s.files.path(), QStringLiteral("in memory.wav"), 600);
    for (auto _ : state) {
        QTest::qWait(200);
        const qint64 idleKb = residentKb();
        PeakSampler sampler;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the recording");
            break;
        }
        // The whole 600-second file, at least 19,200,000 bytes, is held in one array during the
        // upload; this is what the streamed save's peak is compared against.
        const QByteArray data = file.readAll();
        const std::optional<QString> error = VelaliyunOSSUtil::sharedVelaliyunOSSUtil().client().putObject(
            VelaliyunOSSUtil::kBucketName, QStringLiteral("in memory.wav"), data, nullptr);
        const qint64 peakKb = sampler.stop();
        state.counters["peak_above_idle_MB"] = (peakKb - idleKb) / 1024.0;
        std::printf("whole file in memory: upload %s, resident memory +%.1f MB at its peak\n",
            error ? qPrintable(*error) : "ok", (peakKb - idleKb) / 1024.0);
        std::fflush(stdout);
    }
}
BENCHMARK(BM_UploadTenMinutesFromMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Hands the controller's results in by hand.
struct SilentRecognizer : VelVoiceRecognizer {
    // Keeps only the callback; the benchmark calls it directly to deliver each result.
    void begin(const QString &, Callback cb) override { callback = std::move(cb); }
    void end() override { }
    Callback callback;
};

struct Controller : VelAudioMonitorService {
    // Stays at 1000 for the controller's clock, so the controller sees no time pass between
    // results.
    double clock = 1000;
    // Set by the factory when the controller makes its recognizer; null until then.
    SilentRecognizer *recognizer = nullptr;
    Controller()
    {
        setClock([this] { return clock; });
        // Saving a record does nothing here, so only the caption path is measured.
        setRecordSaver([](const QVariantMap &, const QString &, const QString &) {});
        setRecognizerFactory([this] {
            auto made = std::make_unique<SilentRecognizer>();
            recognizer = made.get();
            return made;
        });
    }
};

// Notes when the recognized-text label draws a given text (the paint event
// that draws it; the drawing itself takes microseconds).
class PaintWatch : public QObject
{
public:
    QString expected;
    qint64 drawnNs = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the first paint that shows the expected text sets the stamp; returning false lets
        // the label still paint.
        if (event->type() == QEvent::Paint && !drawnNs && static_cast<QLabel *>(watched)->text() == expected)
            drawnNs = nowNs();
        return false;
    }
};

void BM_CaptionResultToTextDrawn(benchmark::State &state)
{
    VelCaptionViewShow &captions = VelCaptionViewShow::sharedVelCaptionViewShow();
    // The show and update callbacks go to the shared caption view, so a recognizer result reaches
    // the caption window; the first two slots are left null.
    VelRecordingOverlayHook::install({nullptr, nullptr,
        [&captions](const QString &text, const QString &translation) { captions.showSpeechView(text, translation); },
        [&captions](const QString &text, const QString &translation) {
            captions.updateVisibleSpeechView(text, translation);
        },
        [&captions] { captions.dismiss(); }});
    VelUserInfoItem user;
    user.userid = QStringLiteral("1");
    VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(user);
    VelUserInfoData::sharedVelUserInfoData().setZhimuWindowShow(1);
    VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(2);
    Controller controller;
    controller.entryGate(1, 0x7A);
    // The caption window must be on screen before timing starts; the label is looked up in it
    // next.
    if (!QTest::qWaitForWindowExposed(captions.window())) {
        state.SkipWithError("the caption window did not come up");
        return;
    }
    auto *label = captions.window()->findChild<QLabel *>(QStringLiteral("tipTextView"));
    PaintWatch watch;
    label->installEventFilter(&watch);
    QList<double> us;
    int i = 0;
    // Runs beside the whole loop; its oversleep samples are read when it stops, after the loop.
    StallProbe probe;
    for (auto _ : state) {
        // A new text each round, so the label's text changes every time and the paint that is
        // timed is a fresh one.
        watch.expected = QStringLiteral("第%1句字幕，正在识别").arg(i++);
        watch.drawnNs = 0;
        const qint64 start = nowNs();
        // The recognizer was made by the controller's factory; its callback is called directly, so
        // the measured time runs from handing in the result to the matching paint.
        controller.recognizer->callback(true, watch.expected, true, 1);
        if (!QTest::qWaitFor([&watch] { return watch.drawnNs != 0; }, 1000)) {
            state.SkipWithError("a caption was not drawn");
            break;
        }
        us << (watch.drawnNs - start) / 1e3;
        // Leaves a 5 ms pause between one result and the next.
        QTest::qWait(5);
    }
    label->removeEventFilter(&watch);
    controller.entryGate(1, 0x7B);
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
    QList<double> oversleep = probe.stop();
    std::printf("caption result -> text drawn: p50 %.0f us, p99 %.0f us (one frame at 60 Hz: 16667 us)\n",
        percentile(us, 0.5), percentile(us, 0.99));
    std::printf("beside it, a bare 8 ms sleep loop overslept: p50 %.0f us, p99 %.0f us, max %.0f us (%lld sleeps)\n",
        percentile(oversleep, 0.5), percentile(oversleep, 0.99), percentile(oversleep, 1.0),
        static_cast<long long>(oversleep.size()));
    state.counters["stall_p99_us"] = percentile(oversleep, 0.99);
    std::fflush(stdout);
}
BENCHMARK(BM_CaptionResultToTextDrawn)->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    VelLog::setUseStandardError(true);
    // The upload's progress lines would dominate; keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only when a benchmark created the service; this stops its child process before the program
    // exits.
    if (g_service)
        g_service->process.stop();
    return 0;
}
