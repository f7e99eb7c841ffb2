// The paste in a GNOME Wayland session (a headless GNOME Shell started here):
// from the final text handed to the text output until the text field of
// another process, a Qt client on Wayland, holds the whole text; p50/p99 for
// 20 and 500 characters. The text output needs an X client of the shell's
// XWayland, so it runs in a child process of this benchmark (this binary
// again, with --paster) that pastes on each line it reads and prints the
// monotonic time it started at; the field's output is read here. The
// consent dialog of the first paste is answered before the measurement.
#include "../../common/HeadlessGnome.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/PortalTextOutput.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

double percentile(QList<double> values, double q)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qsizetype(q * (values.size() - 1)));
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString textOfLength(int length)
{
    const QString pattern = QStringLiteral("紫色的大象在月光下跳舞 Grüße ✓ ");
    QString text;
    while (text.size() < length)
        text += pattern;
    return text.left(length);
}

// The child: pastes the text of each length it reads ("20\n") and prints
// "start <ns> <result>" when the paste's answer is known.
int paster(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    PortalTextOutput output(std::make_unique<PortalRemoteDesktop>(QDBusConnection::sessionBus()));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        while (pending.contains('\n')) {
            const int length = pending.left(pending.indexOf('\n')).toInt();
            pending.remove(0, pending.indexOf('\n') + 1);
            const qint64 start = nowNs();
            output.pasteThen(textOfLength(length), [start](TextOutput::Result result) {
                std::printf("start %lld %d\n", static_cast<long long>(start), int(result));
                std::fflush(stdout);
            });
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

struct Session {
    HeadlessGnome gnome;
    QProcess field;
    QProcess paster;
    QByteArray fieldOutput;
    QByteArray pasterOutput;
    QString error;
    int notPasted = 0; // arrived, but not reported as pasted

    bool waitFor(QProcess &process, QByteArray &output, const QByteArray &line, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                output += process.readAllStandardOutput();
                return output.contains(line);
            },
            timeoutMs);
    }
    // Pastes a text of `length` characters; the time from the paste's start
    // to the field holding it, in ms, or -1.
    double paste(int length, bool consent = false)
    {
        if (fieldOutput.contains("text ") && !fieldOutput.endsWith("text \n")) {
            field.write("clear\n");
            waitFor(field, fieldOutput, "text \n", 5000);
        }
        fieldOutput.clear();
        pasterOutput.clear();
        paster.write(QByteArray::number(length) + '\n');
        // The consent dialog takes the focus from the field.
        if (consent
            && (!waitFor(field, fieldOutput, "focus-lost", 15000) || !gnome.answerRemoteDesktop(true)))
            return -1;
        const QByteArray expected = "text " + textOfLength(length).toUtf8() + '\n';
        if (!waitFor(field, fieldOutput, expected, 5000))
            return -1;
        const qint64 end = nowNs();
        // The paster's log lines share its output.
        if (!QTest::qWaitFor(
                [&] {
                    pasterOutput += paster.readAllStandardOutput();
                    const qsizetype at = pasterOutput.indexOf("start ");
                    return at >= 0 && pasterOutput.indexOf('\n', at) > at;
                },
                5000))
            return -1;
        const qsizetype at = pasterOutput.indexOf("start ");
        const QList<QByteArray> words = pasterOutput.mid(at, pasterOutput.indexOf('\n', at) - at).split(' ');
        if (words.size() < 3)
            return -1;
        if (words.at(2).toInt() != int(TextOutput::Result::Pasted))
            ++notPasted;
        return double(end - words.at(1).toLongLong()) / 1e6;
    }
};

Session *session()
{
    static Session *s = [] {
        auto *s = new Session;
        s->error = s->gnome.start();
        if (!s->error.isEmpty())
            return s;
        QProcessEnvironment env = s->gnome.clientEnvironment(false);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // as the app chooses on GNOME
        s->paster.setProcessEnvironment(env);
        s->paster.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        s->paster.start(
            QCoreApplication::applicationFilePath(), {QStringLiteral("--paster")}, QIODevice::ReadWrite);
        s->paster.closeReadChannel(QProcess::StandardError);
        if (!s->paster.waitForStarted() || !s->waitFor(s->paster, s->pasterOutput, "ready\n", 15000)) {
            s->error = QStringLiteral("the paster did not start");
            return s;
        }
        s->field.setProcessEnvironment(s->gnome.clientEnvironment(true));
        s->field.start(QStringLiteral(TARGET_PATH), QStringList {});
        if (!s->field.waitForStarted() || !s->waitFor(s->field, s->fieldOutput, "ready\n", 15000)) {
            s->error = QStringLiteral("the text field did not take the focus");
            return s;
        }
        if (s->paste(20, true) < 0)
            s->error = QStringLiteral(
                "the first paste (after consent) did not arrive; the field: %1; the paster: %2")
                           .arg(QString::fromUtf8(s->fieldOutput), QString::fromUtf8(s->pasterOutput));
        return s;
    }();
    return s;
}

void BM_FinalToTextInField(benchmark::State &state)
{
    Session *s = session();
    if (!s->error.isEmpty()) {
        state.SkipWithError(qPrintable(s->error));
        return;
    }
    QList<double> ms;
    s->notPasted = 0;
    for (auto _ : state) {
        const double took = s->paste(int(state.range(0)));
        if (took < 0) {
            const QString why
                = QStringLiteral("the text did not arrive after %1 pastes; the field: %2; the paster: %3")
                      .arg(ms.size())
                      .arg(QString::fromUtf8(s->fieldOutput), QString::fromUtf8(s->pasterOutput));
            state.SkipWithError(qPrintable(why));
            break;
        }
        ms << took;
    }
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    std::printf("%d characters: final -> text in the field on GNOME: %lld pastes, p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms (%d reported not pasted)\n",
        int(state.range(0)), qint64(ms.size()), percentile(ms, 0.5), percentile(ms, 0.99),
        percentile(ms, 1.0), s->notPasted);
}
BENCHMARK(BM_FinalToTextInField)->Arg(20)->Arg(500)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--paster") == 0)
        return paster(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (Session *s = session()) {
        s->paster.closeWriteChannel();
        for (QProcess *p : {&s->paster, &s->field}) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
        }
        s->gnome.stop();
    }
    return 0;
}
