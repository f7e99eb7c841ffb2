// The local service's recognizers on this machine, through the real speech
// WebSocket, beside a bare loop that sleeps 8 ms (how far it oversleeps is the
// machine's own stall, not ours). For the Whisper engine with models of the
// tiny and base shapes (random weights, written here: the speed is real, the
// text is not) on one and two threads, and for pocketsphinx in the same run:
//
//   final    end marker -> final message, with the key let go right after
//            the last word (0 ms: a decode of the whole utterance, so its
//            time over the audio's is the real-time factor) and 300 ms after
//            it, as people do
//   partial  time between partial results while the user speaks
//   start    connection -> "started", and the service's peak memory (VmHWM)
//
// Each configuration runs in a fresh service; every figure is the median of
// kRuns sessions.

#include "../../common/LocalServiceProcess.h"
#include "../../common/StallProbe.h"
#include "VelBuildConstants.h"
#include "VelTestWhisperModel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 3;

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size())));
}

qint64 peakBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

QByteArray spokenPcm(const QString &dir)
{
    // About five seconds of a real voice, 16 kHz mono 16-bit.
    const QString wav = dir + QStringLiteral("/spoken.wav");
    const QString raw = dir + QStringLiteral("/spoken.raw");
    QProcess::execute(QStringLiteral("flite"), {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("-t"),
                                                QStringLiteral("please open the calculator and then show me the weather "
                                                               "for tomorrow morning in the city"),
                                                QStringLiteral("-o"), wav});
    QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                              QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                                              QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                              QStringLiteral("signed-integer"), raw, QStringLiteral("pad"),
                                              QStringLiteral("0.2"), QStringLiteral("0")});
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Session {
    QWebSocket socket;
    QElapsedTimer clock;
    qint64 startedMs = -1;
    qint64 finalMs = -1;
    QList<qint64> partialsMs;
    bool failed = false;
};

QUrl signedUrl(quint16 port, const QString &scene)
{
    const QByteArray param = QJsonDocument(QJsonObject{{QStringLiteral("scene"), scene}}).toJson().toBase64();
    const QByteArray time = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray checksum =
        QCryptographicHash::hash(QByteArray(VelBuild::kSpeechApiKey) + time + param, QCryptographicHash::Sha256).toHex();
    return QUrl::fromEncoded(QStringLiteral("ws://127.0.0.1:%1/v1/aiui?appid=%2&checksum=%3&curtime=%4&param=%5&signtype=sha256")
                                 .arg(port)
                                 .arg(QLatin1String(VelBuild::kSpeechAppId), QLatin1String(checksum),
                                      QLatin1String(time), QLatin1String(param))
                                 .toLatin1());
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// One session in real time: the speech, `tailMs` of quiet, the end marker.
// Returns end marker -> final in ms, or -1.
qint64 dictate(quint16 port, const QString &scene, const QByteArray &pcm, int tailMs, Session &session)
{
    QObject::connect(&session.socket, &QWebSocket::textMessageReceived, [&session](const QString &text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString action = message.value(QStringLiteral("action")).toString();
        const QJsonObject data = message.value(QStringLiteral("data")).toObject();
        if (action == QLatin1String("started"))
            session.startedMs = session.clock.elapsed();
        else if (action == QLatin1String("error"))
            session.failed = true;
        else if (data.value(QStringLiteral("is_finish")).toBool())
            session.finalMs = session.clock.elapsed();
        else if (data.value(QStringLiteral("text")).toObject().value(QStringLiteral("pgs")).toString() == QLatin1String("rpl"))
            session.partialsMs.append(session.clock.elapsed());
    });
    session.clock.start();
    session.socket.open(signedUrl(port, scene));
    if (!waitFor([&] { return session.startedMs >= 0 || session.failed; }, 10000) || session.failed)
        return -1;
    const QByteArray audio = pcm + QByteArray(tailMs * 32, '\0');
    QElapsedTimer paced;
    paced.start();
    for (qsizetype offset = 0; offset < audio.size(); offset += 1280) {
        session.socket.sendBinaryMessage(audio.mid(offset, 1280));
        const qint64 due = (offset + 1280) / 32;
        waitFor([&] { return paced.elapsed() >= due; }, 1000);
    }
    const qint64 end = session.clock.elapsed();
    session.socket.sendBinaryMessage("--end--");
    if (!waitFor([&] { return session.finalMs >= 0 || session.failed; }, 60000) || session.failed)
        return -1;
    return session.finalMs - end;
}

struct Config {
    QString label;
    QString shape;  // empty: pocketsphinx
    int threads = 1;
};

void measure(const Config &config, const QString &dir, const QByteArray &pcm)
{
    QStringList extra{QStringLiteral("--speech-threads"), QString::number(config.threads)};
    QString scene = QStringLiteral("english");
    if (!config.shape.isEmpty()) {
        const QString model = dir + QStringLiteral("/ggml-%1.bin").arg(config.shape);
        QString error;
        if (!QFile::exists(model) && !VelTestWhisperModel::write(model, config.shape, &error)) {
            std::printf("%-22s cannot write the model: %s\n", qPrintable(config.label), qPrintable(error));
            return;
        }
        extra << QStringLiteral("--speech-model") << model;
        scene = QStringLiteral("main");
    }
    LocalServiceProcess service;
    if (!service.start(dir + QStringLiteral("/service-") + config.label.simplified().replace(u' ', u'-'), extra)) {
        std::printf("%-22s the service did not start: %s\n", qPrintable(config.label), qPrintable(service.failure()));
        return;
    }
    const quint16 port = quint16(service.port("speech"));
    QList<double> start, finalAtOnce, finalAfterPause, cadence;
    for (int run = 0; run < kRuns; ++run) {
        for (int tail : {0, 300}) {
            Session session;
            const qint64 ms = dictate(port, scene, pcm, tail, session);
            if (ms < 0) {
                std::printf("%-22s a session failed\n", qPrintable(config.label));
                return;
            }
            (tail == 0 ? finalAtOnce : finalAfterPause).append(double(ms));
            start.append(double(session.startedMs));
            for (qsizetype i = 1; i < session.partialsMs.size(); ++i)
                cadence.append(double(session.partialsMs.at(i) - session.partialsMs.at(i - 1)));
        }
    }
    const double audioSeconds = pcm.size() / 32000.0;
    std::printf("%-24s final %5.0f ms (let go at once, RTF %.2f) %5.0f ms (300 ms later)  partial every %5.0f ms "
                "(p90 %5.0f)  started %3.0f ms  peak %4.0f MB\n",
                qPrintable(config.label), median(finalAtOnce), median(finalAtOnce) / 1000.0 / audioSeconds,
                median(finalAfterPause), median(cadence), percentile(cadence, 0.9), median(start),
                peakBytes(service.pid()) / 1048576.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray pcm = spokenPcm(dir.path());
    if (pcm.isEmpty()) {
        std::printf("bench_whisper: flite and sox are needed for the speech\n");
        return 1;
    }
    const QList<Config> configs{
        {QStringLiteral("pocketsphinx"), QString(), 1},
        {QStringLiteral("whisper tiny, 1 thread"), QStringLiteral("tiny"), 1},
        {QStringLiteral("whisper tiny, 2 threads"), QStringLiteral("tiny"), 2},
        {QStringLiteral("whisper base, 1 thread"), QStringLiteral("base"), 1},
        {QStringLiteral("whisper base, 2 threads"), QStringLiteral("base"), 2},
    };
    std::printf("speech: %.1f s of flite's voice, sent in real time; medians of %d sessions each\n",
                pcm.size() / 32000.0, kRuns * 2);
    StallProbe probe;
    for (const Config &config : configs)
        measure(config, dir.path(), pcm);
    const QList<double> stalls = probe.stop();
    std::printf("bare 8 ms loop beside it: oversleep p50 %.1f ms, p99 %.1f ms, worst %.1f ms\n",
                percentile(stalls, 0.5) / 1000.0, percentile(stalls, 0.99) / 1000.0,
                percentile(stalls, 1.0) / 1000.0);
    return 0;
}
