// The voice session's own costs, on an X display (xvfb-run):
// - final result received -> paste keystroke posted (clipboard, focused
//   window's class, XTest), p50/p99;
// - key code delivered -> speech HUD mapped, p50/p99;
// - key press -> first audio byte written to the speech socket, for the
//   mouse's audio (kind 2) and the computer's microphone (kind 1), with the
//   audio captured before the socket opened, and the audio of the session
//   that never reached the socket; also behind a connection that takes
//   150 ms to open, as a distant service does;
// - the largest main-thread stall while a session streams 125 frames and
//   level updates a second, beside the same 10 ms loop with nothing running.
#include "../../common/LocalServiceProcess.h"

#include "device/VelHidapiManager.h"
#include "overlays/VelSpeechViewShow.h"
#include "overlays/VelVoiceHudHook.h"
#include "platform/AudioInput.h"
#include "platform/KeyEventPoster.h"
#include "platform/MicrophoneAccess.h"
#include "platform/TextOutput.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/ClipboardTextOutput.h"
#include "settings/VelUserInfoData.h"
#include "sim/VelSbcEncoder.h"
#include "speech/VelAIUIWebApiAsrService.h"
#include "speech/VelAudioObjectManager.h"
#include "util/VelLog.h"
#include "util/VelServiceConfig.h"
#include "voice/VelAudioMonitorService.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(QList<double> values, double q)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qsizetype(q * (values.size() - 1)));
}

// A recognizer whose socket writes the benchmark can watch.
struct Asr : VelAIUIWebApiAsrService {
};

// One session's audio: handed to its recognizer, and written to the socket.
struct AudioWatch {
    qint64 firstByteNs = 0;
    qint64 handedBytes = 0;
    qint64 sentBytes = 0;
};

class WatchedRecognizer : public VelVoiceRecognizer
{
public:
    explicit WatchedRecognizer(std::function<void(Asr *)> made, std::shared_ptr<AudioWatch> watch = nullptr)
        : m_asr(new Asr)
        , m_watch(std::move(watch))
    {
        made(m_asr);
    }
    ~WatchedRecognizer() override { m_asr->deleteLater(); }
    void begin(const QString &language, Callback callback) override
    {
        // Fed by the session's audio path, as in the app.
        m_asr->setAudioFedBySession(true);
        m_asr->beginAsrWithRecognitionLanguage(language, QString(), std::move(callback));
    }
    void end() override { m_asr->endAsr(); }
    void sendAudio(const QByteArray &pcm) override
    {
        if (m_watch)
            m_watch->handedBytes += pcm.size();
        m_asr->pcmDataWorkWithPcm(pcm);
    }

private:
    Asr *m_asr;
    std::shared_ptr<AudioWatch> m_watch;
};

// Hands the recognizer nothing; the benchmark delivers the results itself.
struct SilentRecognizer : VelVoiceRecognizer {
    void begin(const QString &, Callback cb) override { callback = std::move(cb); }
    void end() override { }
    Callback callback;
};

struct Controller : VelAudioMonitorService {
    double clock = 1000;
    Controller()
    {
        setClock([this] { return clock; });
    }
};

QByteArray tone(int samples)
{
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        reinterpret_cast<qint16 *>(pcm.data())[i] = qint16(9000 * std::sin(2 * M_PI * 220 * i / 16000.0));
    return pcm;
}

class PacedMicrophone : public AudioInput
{
public:
    static inline std::atomic<qint64> lastStartNs {0};
    bool start(BufferHandler h) override
    {
        startedNs = nowNs();
        lastStartNs = startedNs;
        thread = std::thread([this, h] {
            const QByteArray chunk = tone(640);
            auto next = std::chrono::steady_clock::now();
            while (!stopped) {
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
                h(chunk);
            }
        });
        return true;
    }
    void stop() override
    {
        stopped = true;
        if (thread.joinable())
            thread.join();
    }
    ~PacedMicrophone() override { stop(); }
    std::atomic<bool> stopped {false};
    std::thread thread;
    qint64 startedNs = 0;
};

void BM_FinalToPasteKeystroke(benchmark::State &state)
{
    VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(2);
    std::shared_ptr<KeyEventPoster> poster = KeyEventPoster::create();
    // The controller makes its text output once and keeps it for the rest of
    // the process: what the poster writes must outlive this benchmark.
    auto posted = std::make_shared<qint64>(0);
    qint64 &postedNs = *posted;
    TextOutput::setFactory([posted, poster](TextOutput::KeyPoster) {
        return std::make_unique<ClipboardTextOutput>([posted, poster](uint16_t key, uint64_t flags, bool down) {
            const bool ok = poster->post(key, flags, down);
            if (down)
                *posted = nowNs();
            return ok;
        });
    });
    Controller controller;
    SilentRecognizer *recognizer = nullptr;
    controller.setRecognizerFactory([&] {
        auto r = std::make_unique<SilentRecognizer>();
        recognizer = r.get();
        return r;
    });
    QList<double> us;
    for (auto _ : state) {
        controller.clock += 3;
        controller.entryGate(1, 0x85);
        controller.entryGate(1, 0x86);
        const qint64 t0 = nowNs();
        recognizer->callback(true, QStringLiteral("今天天气怎么样 what is the weather today"), true, 3);
        us << (postedNs - t0) / 1000.0;
    }
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
    std::printf("final -> paste keystroke posted: %lld finals, p50 %.1f us, p99 %.1f us\n", qint64(us.size()),
        percentile(us, 0.5), percentile(us, 0.99));
}
BENCHMARK(BM_FinalToPasteKeystroke)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The HUD's window reports its first exposure after a key code reached the
// controller.
class ExposeWatch : public QObject
{
public:
    qint64 exposedNs = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && exposedNs == 0)
            exposedNs = nowNs();
        return false;
    }
};

void BM_KeyToHudMapped(benchmark::State &state)
{
    VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(2);
    VelSpeechViewShow &hud = VelSpeechViewShow::sharedVelSpeechViewShow();
    VelVoiceHudHook::install(
        [&hud](const QString &t, qint64 type, qint64 e) { hud.showSpeechView(t, type, e); },
        [&hud](double after) { hud.dismissSpeechView(after); },
        [&hud](const QString &t, double after) { hud.dismissWithFinishString(t, after); });
    Controller controller;
    controller.setRecognizerFactory([] { return std::make_unique<SilentRecognizer>(); });
    ExposeWatch watch;
    QList<double> us;
    for (auto _ : state) {
        hud.dismiss();
        QCoreApplication::processEvents();
        controller.clock += 3;
        watch.exposedNs = 0;
        const qint64 t0 = nowNs();
        controller.entryGate(1, 0x85);
        if (QWindow *window = hud.window()->windowHandle();
            window && window->property("benchWatched").isNull()) {
            window->installEventFilter(&watch);
            window->setProperty("benchWatched", true);
        }
        QElapsedTimer guard;
        guard.start();
        while (watch.exposedNs == 0 && guard.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (watch.exposedNs)
            us << (watch.exposedNs - t0) / 1000.0;
        controller.entryGate(1, 0x86);
    }
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
    std::printf("key code -> HUD mapped: %lld shows, p50 %.2f ms, p99 %.2f ms\n", qint64(us.size()),
        percentile(us, 0.5) / 1000, percentile(us, 0.99) / 1000);
}
BENCHMARK(BM_KeyToHudMapped)->Iterations(50)->Unit(benchmark::kMillisecond);

struct Service {
    QTemporaryDir dir;
    LocalServiceProcess process;
    bool start()
    {
        VelUserDefaults::standardUserDefaults().reloadForTesting(dir.filePath("defaults.ini"));
        if (!process.start(dir.filePath("service")))
            return false;
        speechAt(quint16(process.port("speech")));
        process.send("POST", QUrl(process.base("api") + "/admin/speech-script?default=1"), "end rpl done\n");
        return true;
    }
    static void speechAt(quint16 port)
    {
        auto config = VelServiceConfig::buildDefaults();
        config.speechWebSocketUrl = QStringLiteral("ws://127.0.0.1:%1/v1/aiui").arg(port);
        VelServiceConfig::setOverridesForTesting(config);
    }
};

// Lets each connection through to the local service only after a delay: the
// time a distant service takes to answer the web-socket handshake.
class SlowLink : public QObject
{
public:
    SlowLink(quint16 target, int delayMs)
        : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this, delayMs] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                QTimer::singleShot(delayMs, client, [this, client] { link(client); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void link(QTcpSocket *client)
    {
        auto *up = new QTcpSocket(client);
        auto forward = [client, up] {
            if (up->state() == QAbstractSocket::ConnectedState)
                up->write(client->readAll());
        };
        connect(up, &QTcpSocket::connected, client, forward);
        connect(client, &QTcpSocket::readyRead, up, forward);
        connect(up, &QTcpSocket::readyRead, client, [client, up] { client->write(up->readAll()); });
        connect(up, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, up, [up] { up->disconnectFromHost(); });
        up->connectToHost(QHostAddress::LocalHost, m_target);
    }

    QTcpServer m_server;
    quint16 m_target;
};

Service *g_service = nullptr;

Service &service()
{
    static Service s;
    static const bool started = s.start();
    Q_UNUSED(started);
    g_service = &s;
    return s;
}

// Press -> first binary message on the socket. Both kinds capture from the
// press on (kind 2: the mouse's frames every 8 ms; kind 1: the microphone's
// 40 ms buffers). What came before the socket opened waits for it; lost is
// what the session's path handed to the recognizer and the socket never got,
// counted once the session has finished.
void BM_KeyToFirstAudioByte(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const int connectionMs = int(state.range(1));
    Service &local = service();
    std::unique_ptr<SlowLink> slowLink;
    if (connectionMs > 0) {
        slowLink = std::make_unique<SlowLink>(quint16(local.process.port("speech")), connectionMs);
        Service::speechAt(slowLink->port());
    }
    VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(kind);
    VelVoiceHudHook::install(nullptr, nullptr, nullptr);
    AudioInput::setFactory([] { return std::make_unique<PacedMicrophone>(); });
    // The paced input stands in for the default microphone.
    struct PacedAccess : MicrophoneAccess {
        Authorization authorizationStatus() override { return Authorization::Authorized; }
        void requestAccess(std::function<void(bool)> answer) override { answer(true); }
        QString defaultInputName() override { return QStringLiteral("paced"); }
    };
    MicrophoneAccess::setFactory([] { return std::make_unique<PacedAccess>(); });
    VelSbcEncoder encoder;
    const QList<QByteArray> frames = encoder.encode(tone(128 * 400));
    Controller controller;
    // A connection of an earlier run may still be finishing when this one
    // starts, or after it returned: each session has a watch of its own.
    auto latest = std::make_shared<std::shared_ptr<AudioWatch>>();
    controller.setRecognizerFactory([latest] {
        auto watch = std::make_shared<AudioWatch>();
        *latest = watch;
        return std::make_unique<WatchedRecognizer>(
            [watch](Asr *asr) {
                QObject::connect(
                    asr, &VelAIUIWebApiAsrService::binaryMessageSent, asr, [watch](qint64 bytes, bool end) {
                        if (end)
                            return;
                        if (watch->firstByteNs == 0)
                            watch->firstByteNs = nowNs();
                        watch->sentBytes += bytes;
                    });
            },
            watch);
    });
    QList<double> ms;
    QList<double> beforeMs;
    QList<double> lostMs;
    for (auto _ : state) {
        controller.clock += 3;
        latest->reset();
        const qint64 t0 = nowNs();
        controller.entryGate(1, 0x85);
        const std::shared_ptr<AudioWatch> watch = *latest;
        if (!watch)
            continue;
        const qint64 &firstByteNs = watch->firstByteNs;
        int sent = 0;
        QTimer mouse;
        QObject::connect(&mouse, &QTimer::timeout, [&] {
            // Frames leave on the mouse's clock.
            const int due = int((nowNs() - t0) / 8'000'000) + 1;
            while (sent < due && sent < frames.size()) {
                const QByteArray &f = frames.at(sent++);
                VelHidapiManager::sharedVelHidapiManager().handlePollReport(
                    reinterpret_cast<const uint8_t *>(f.constData()), int(f.size()));
            }
        });
        if (kind == 2)
            mouse.start(4);
        QElapsedTimer guard;
        guard.start();
        while (firstByteNs == 0 && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        mouse.stop();
        const qint64 firstNs = firstByteNs;
        if (firstNs) {
            ms << (firstNs - t0) / 1e6;
            // Frames or buffers captured before the socket opened.
            beforeMs << (kind == 2 ? std::max(0, sent - 1) * 8.0
                                   : std::floor((firstNs - PacedMicrophone::lastStartNs) / 40e6) * 40.0);
        }
        controller.entryGate(1, 0x86);
        guard.restart();
        while (controller.finishingSessionCount() > 0 && guard.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (firstNs) // 16 kHz mono 16-bit: 32 bytes a millisecond
            lostMs << double(watch->handedBytes - watch->sentBytes) / 32.0;
    }
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["lost_audio_ms_p50"] = percentile(lostMs, 0.5);
    if (slowLink)
        Service::speechAt(quint16(local.process.port("speech")));
    std::printf(
        "kind %d, connection delayed %d ms: key press -> first audio byte on the socket: %lld presses, "
        "p50 %.2f ms, p99 %.2f ms; audio captured by then: p50 %.1f ms; "
        "audio of the session lost: p50 %.1f ms, max %.1f ms\n",
        kind, connectionMs, qint64(ms.size()), percentile(ms, 0.5), percentile(ms, 0.99),
        percentile(beforeMs, 0.5), percentile(lostMs, 0.5), percentile(lostMs, 1.0));
}
BENCHMARK(BM_KeyToFirstAudioByte)
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({2, 150})
    ->Args({1, 150})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// A 10 ms timer on the main thread, as the report poll runs; its worst
// lateness alone, then during a session fed 125 frames (with their level
// updates on the HUD) a second.
struct Lateness {
    double worst = 0;
    double p99 = 0;
};

Lateness latenessMs(int seconds)
{
    QList<double> late;
    qint64 last = nowNs();
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const qint64 t = nowNs();
        late << (t - last) / 1e6 - 10.0;
        last = t;
    });
    poll.start(10);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return {percentile(late, 1.0), percentile(late, 0.99)};
}

void BM_MainThreadStallDuringSession(benchmark::State &state)
{
    service();
    VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(2);
    VelSpeechViewShow &hud = VelSpeechViewShow::sharedVelSpeechViewShow();
    VelVoiceHudHook::install(
        [&hud](const QString &t, qint64 type, qint64 e) { hud.showSpeechView(t, type, e); },
        [&hud](double after) { hud.dismissSpeechView(after); },
        [&hud](const QString &t, double after) { hud.dismissWithFinishString(t, after); });
    VelHidapiManager::sharedVelHidapiManager().setLevelMeter([](const std::optional<QByteArray> &pcm) {
        return VelAudioObjectManager::sharedManager().isQuite(pcm);
    });
    VelSbcEncoder encoder;
    const QList<QByteArray> frames = encoder.encode(tone(128 * 125 * 12));
    for (auto _ : state) {
        const Lateness bare = latenessMs(10);

        Controller controller;
        controller.setRecognizerFactory([] { return std::make_unique<WatchedRecognizer>([](Asr *) {}); });
        controller.clock += 3;
        controller.entryGate(1, 0x85);
        const qint64 t0 = nowNs();
        int sent = 0;
        QTimer mouse;
        mouse.setTimerType(Qt::PreciseTimer);
        QObject::connect(&mouse, &QTimer::timeout, [&] {
            const int due = int((nowNs() - t0) / 8'000'000) + 1;
            while (sent < due && sent < frames.size()) {
                const QByteArray &f = frames.at(sent++);
                VelHidapiManager::sharedVelHidapiManager().handlePollReport(
                    reinterpret_cast<const uint8_t *>(f.constData()), int(f.size()));
            }
        });
        mouse.start(8);
        const Lateness session = latenessMs(10);
        mouse.stop();
        controller.entryGate(1, 0x86);
        state.counters["bare_worst_ms"] = bare.worst;
        state.counters["session_worst_ms"] = session.worst;
        std::printf(
            "10 ms loop lateness, alone: worst %.2f ms, p99 %.2f ms; during a session (%d frames with "
            "level updates): worst %.2f ms, p99 %.2f ms\n",
            bare.worst, bare.p99, sent, session.worst, session.p99);
    }
}
BENCHMARK(BM_MainThreadStallDuringSession)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    VelLog::setUseStandardError(true);
    // The per-chunk log lines would dominate; keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stopped while the application still exists: left to the static's
    // destructor, the service outlived the benchmark.
    if (g_service)
        g_service->process.stop();
    return 0;
}
