// Microphone chunks, the recording writer's WAV files and the level meter.

#include "../../common/StdoutCapture.h"

#include "platform/AudioInput.h"
#include "settings/VelSanboxFileManager.h"
#include "speech/VelAudioObjectManager.h"
#include "speech/VelAudioQueueCapture.h"
#include "speech/VelSessionAudioPath.h"
#include "speech/VelWavFile.h"
#include "util/VelMainThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {

// Plays the audio input's part: the test hands over "filled buffers".
class FakeInput : public AudioInput
{
public:
    BufferHandler handler;
    QList<QByteArray> onStop; // what the input still holds when stopped, handed over in its stop
    bool start(BufferHandler h) override
    {
        handler = std::move(h);
        return true;
    }
    void stop() override
    {
        if (handler)
            for (const QByteArray &buffer : onStop)
                handler(buffer);
    }
};

// A microphone with a capture thread of its own, stopped the way the real
// one is: the stop waits for that thread, which hands over its partly filled
// buffer last.
class ThreadedInput : public AudioInput
{
public:
    ~ThreadedInput() override { stop(); }
    bool start(BufferHandler h) override
    {
        m_thread = std::thread([this, h = std::move(h)] {
            char value = 1;
            while (!m_stop.load()) {
                h(QByteArray(kBufferBytes, value++));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            h(QByteArray(320, 'z'));
        });
        return true;
    }
    void stop() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
};

struct LevelRecorder : VelAudioObjectManagerDelegate {
    QList<int32_t> levels;
    int hidden = 0;
    void getAudioDecibelValue(int32_t level) override { levels << level; }
    void hideMicrophoneLevel() override { ++hidden; }
};

QByteArray samples(int count, qint16 value)
{
    QByteArray out(count * 2, '\0');
    for (int i = 0; i < count; ++i)
        qToLittleEndian<qint16>(value, out.data() + 2 * i);
    return out;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCaptureRecording : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    VelAudioObjectManager &writer() { return VelAudioObjectManager::sharedManager(); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("HOME", m_home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        QDir().mkpath(VelSanboxFileManager::sharedManager().getDocumentPath());
    }

    void shortBuffersArePaddedAndOneBufferFollowsTheStop()
    {
        auto input = std::make_unique<FakeInput>();
        FakeInput *fake = input.get();
        // Two whole buffers were still waiting to be read when the key went
        // up, and a partly filled one.
        fake->onStop = {QByteArray(1280, '\x05'), QByteArray(1280, '\x06'), QByteArray(100, '\x07')};
        VelAudioQueueCapture capture(std::move(input));
        QList<QByteArray> chunks;
        capture.startRecordWithBlock([&](const QByteArray &pcm) { chunks << pcm; });
        QVERIFY(capture.isRecording());

        fake->handler(QByteArray(1000, '\x01'));
        fake->handler(QByteArray()); // a buffer without packets is skipped
        QCOMPARE(chunks.size(), 1);
        QCOMPARE(chunks[0], QByteArray(1000, '\x01') + QByteArray(280, '\0'));

        capture.stopRecord(); // the input hands over all it still holds, the partly filled buffer last
        QCOMPARE(chunks.size(), 4);
        QCOMPARE(chunks[1], QByteArray(1280, '\x05'));
        QCOMPARE(chunks[2], QByteArray(1280, '\x06'));
        QCOMPARE(chunks[3], QByteArray(100, '\x07') + QByteArray(1180, '\0'));
        fake->handler(QByteArray(1280, '\x02')); // a buffer after the input's stop returned goes nowhere
        QCOMPARE(chunks.size(), 4);
        QCOMPARE(VelAudioQueueCapture::afterStopCount(), 4);

        // Stopped for good: a capture object is not restarted.
        capture.startRecordWithBlock([&](const QByteArray &pcm) { chunks << pcm; });
        QVERIFY(!capture.isRecording());
    }

    // A session's path from the microphone's thread: the WAV and the
    // recognizer (on the main thread) get the same chunks, the last partly
    // filled buffer included; once the stop returns the capture has let go,
    // so the path and what it feeds may go at once.
    void aSessionPathStopsItsCaptureBeforeItGoes()
    {
        for (int round = 0; round < 5; ++round) {
            writer().beginRecordWithRecordorZhiMu(QStringLiteral("录音"));
            auto received = std::make_shared<QByteArray>();
            VelSessionAudioPath::Source source;
            source.microphone = [] { return std::make_unique<ThreadedInput>(); };
            auto path = VelSessionAudioPath::create(source, true, [received](const QByteArray &pcm) {
                QVERIFY(VelMainThread::isMainThread());
                *received += pcm;
            });
            path->start();
            QTRY_VERIFY(received->size() >= 10 * AudioInput::kBufferBytes);
            path->stop();
            const qint64 bytes = qint64(path->bytes());
            QCOMPARE(received->size(), bytes);
            QCOMPARE(received->right(AudioInput::kBufferBytes), QByteArray(320, 'z') + QByteArray(960, '\0'));
            path.reset();
            QTest::qWait(5);
            QCOMPARE(received->size(), bytes);
            QVERIFY(writer().endRecord());
            QCOMPARE(QFileInfo(writer().audioFilePath()).size(), VelWavFile::kHeaderSize + bytes);
        }
    }

    void stopTellsTheHudToHideTheLevel()
    {
        auto recorder = std::make_shared<LevelRecorder>();
        writer().setDelegate(recorder);
        auto input = std::make_unique<FakeInput>();
        FakeInput *fake = input.get();
        VelAudioQueueCapture capture(std::move(input));
        capture.startRecordWithBlock([](const QByteArray &) {});
        fake->handler(samples(640, 1000));
        QCOMPARE(recorder->levels, QList<int32_t> {56}); // microphone chunks are measured
        capture.stopRecord();
        QCOMPARE(recorder->hidden, 1);
        writer().setDelegate({});
    }

    void levelMeter_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<int>("level");
        QTest::newRow("silence") << QByteArray(1280, '\0') << INT32_MIN;
        QTest::newRow("all samples 1000") << samples(640, 1000) << 56; // 10·log10(1e6·640/1280)
        QTest::newRow("all samples -32768") << samples(640, -32768) << 87;
        QTest::newRow("one byte: no whole sample") << QByteArray(1, '\x7f') << INT32_MIN;
        QTest::newRow("empty") << QByteArray() << INT32_MIN;
        QTest::newRow("one quiet sample in 1280 bytes: below zero, toward zero")
            << samples(1, 1) + QByteArray(1278, '\0') << -31;
    }

    void levelMeter()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(int, level);
        auto recorder = std::make_shared<LevelRecorder>();
        writer().setDelegate(recorder);
        QCOMPARE(writer().isQuite(chunk), level);
        QCOMPARE(recorder->levels, QList<int32_t> {level});
        QCOMPARE(writer().isQuite(std::nullopt), 0); // no chunk: 0 and no call
        QCOMPARE(recorder->levels.size(), 1);
        writer().setDelegate({});
        QCOMPARE(writer().isQuite(chunk), level); // a delegate that went away is not called
    }

    void recordingIsAPlayableWav()
    {
        writer().writePcmData(QByteArray(64, '\x05')); // before any recording: stored nowhere
        writer().beginRecordWithRecordorZhiMu(QStringLiteral("录音"));
        const QString path = writer().filePath();
        QCOMPARE(writer().audioFilePath(), path);
        QVERIFY(QRegularExpression(QStringLiteral("^(\\(null\\)|[0-9A-F]{12}) \\d{14} 录音( \\(\\d+\\))?\\.wav$"))
                    .match(writer().fileName())
                    .hasMatch());
        QCOMPARE(writer().recordTitle(), writer().createTime() + " 录音");
        QCOMPARE(QFileInfo(path).absolutePath(), VelSanboxFileManager::sharedManager().getDocumentPath());

        // 2.5 s of a ramp, in 40 ms chunks.
        QByteArray pcm;
        for (int i = 0; i < 40000; ++i) {
            char s[2];
            qToLittleEndian<qint16>(qint16(i % 2000 - 1000), s);
            pcm.append(s, 2);
        }
        for (qsizetype at = 0; at < pcm.size(); at += 1280)
            writer().writePcmData(pcm.mid(at, 1280));
        writer().endRecord();
        writer().writePcmData(QByteArray(64, '\x05')); // after the end: stored nowhere

        const QByteArray file = contents(path);
        QCOMPARE(file.size(), 44 + pcm.size());
        QCOMPARE(file.left(44), VelWavFile::header(quint32(pcm.size())));
        QCOMPARE(qFromLittleEndian<quint32>(file.constData() + 4), quint32(36 + pcm.size()));
        QCOMPARE(qFromLittleEndian<quint32>(file.constData() + 40), quint32(pcm.size()));
        QCOMPARE(file.mid(44), pcm); // no audio overwritten
        QCOMPARE(writer().getAudioDurationWithFilePath(path), QStringLiteral("2")); // 2.5 s rounds to even

        // What another program makes of it.
        QProcess soxi;
        soxi.start("soxi", {"-D", path});
        QVERIFY(soxi.waitForFinished(10000));
        QCOMPARE(soxi.exitCode(), 0);
        QCOMPARE(soxi.readAllStandardOutput().trimmed().toDouble(), 2.5);
    }

    void durationRounds_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("duration");
        QTest::newRow("10.4 s") << 332800 << "10";
        QTest::newRow("0.6 s") << 19200 << "1";
        QTest::newRow("empty") << 0 << "0";
    }

    void durationRounds()
    {
        QFETCH(int, bytes);
        QFETCH(QString, duration);
        const QString path = m_home.filePath(QStringLiteral("d%1.wav").arg(bytes));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(VelWavFile::header(quint32(bytes)) + QByteArray(bytes, '\0'));
        file.close();
        QCOMPARE(writer().getAudioDurationWithFilePath(path), duration);
    }

    void wavFilesReadAs16kMono_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("pcm"); // empty: refused
        auto wav = [](quint32 rate, quint16 channels, quint16 bits, const QList<qint16> &samples) {
            QByteArray data;
            for (qint16 sample : samples)
                data += QByteArray(reinterpret_cast<const char *>(&sample), 2);
            return VelWavFile::header(quint32(data.size()), VelWavFile::Format {rate, channels, bits}) + data;
        };
        auto pcm = [](const QList<qint16> &samples) {
            QByteArray data;
            for (qint16 sample : samples)
                data += QByteArray(reinterpret_cast<const char *>(&sample), 2);
            return data;
        };
        QTest::newRow("16 kHz mono: as it is") << wav(16000, 1, 16, {1, -2, 300}) << pcm({1, -2, 300});
        QTest::newRow("8 kHz (what flite writes): twice the samples, in between interpolated")
            << wav(8000, 1, 16, {0, 100, -100}) << pcm({0, 50, 100, 0, -100, -100});
        QTest::newRow("16 kHz stereo: channels mixed down, a half frame dropped")
            << wav(16000, 2, 16, {1000, -1000, 300, 100, 7}) << pcm({0, 200});
        QTest::newRow("48 kHz: every third sample") << wav(48000, 1, 16, {9, 1, 2, 8, 1, 2}) << pcm({9, 8});
        QTest::newRow("8-bit: refused") << wav(16000, 1, 8, {1, 2}) << QByteArray();
        QTest::newRow("1 kHz: refused") << wav(1000, 1, 16, {1, 2}) << QByteArray();
        QTest::newRow("not a WAV file: refused") << QByteArray("RIFX....WAVEfmt ") << QByteArray();
    }

    void wavFilesReadAs16kMono()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, pcm);
        const QString path = m_home.filePath(QStringLiteral("in.wav"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file);
        out.close();
        QString error;
        const auto read = VelWavFile::readPcm16kMono(path, &error);
        if (pcm.isEmpty()) {
            QVERIFY(!read);
            QVERIFY(error.contains(path));
        } else {
            QVERIFY2(read, qPrintable(error));
            QCOMPARE(*read, pcm);
        }
    }

    void sameSecondSameKindKeepsBothFiles()
    {
        // Begin twice within one second: the first recording keeps its file.
        for (int attempt = 0; attempt < 5; ++attempt) {
            writer().beginRecordWithRecordorZhiMu(QStringLiteral("字幕"));
            writer().writePcmData(QByteArray(1280, '\x01'));
            const QString first = writer().filePath();
            const QString stamp = writer().createTime();
            writer().beginRecordWithRecordorZhiMu(QStringLiteral("字幕"));
            if (writer().createTime() != stamp)
                continue; // crossed a second boundary; try again
            const QString second = writer().filePath();
            QVERIFY(second != first);
            QVERIFY2(writer().fileName().endsWith(QStringLiteral(" 字幕 (2).wav")),
                qPrintable(writer().fileName()));
            QVERIFY(VelSanboxFileManager::isRecordingFileName(writer().fileName()));
            writer().writePcmData(QByteArray(640, '\x02'));
            writer().endRecord();
            QCOMPARE(contents(first).mid(44), QByteArray(1280, '\x01'));
            QCOMPARE(contents(second), VelWavFile::header(640) + QByteArray(640, '\x02'));
            return;
        }
        QFAIL("could not begin two recordings within one second");
    }

    // While the recording runs, the header declares what the file holds to
    // within a second: a crash leaves a file that plays.
    void theHeaderFollowsTheSamples()
    {
        writer().beginRecordWithRecordorZhiMu(QStringLiteral("录音"));
        const QString path = writer().filePath();
        QElapsedTimer held;
        held.start();
        qint64 written = 0;
        while (held.elapsed() < 2500) {
            writer().writePcmData(QByteArray(1280, '\x04'));
            written += 1280;
            QTest::qWait(40);
            const auto info = VelWavFile::parseFile(path);
            QVERIFY(info.has_value());
            const qint64 onDisk = QFileInfo(path).size() - 44;
            QCOMPARE(onDisk, written);
            // Never more than the file holds, never more than a second behind.
            QVERIFY(info->dataSize <= onDisk);
            QCOMPARE(info->riffSize, info->dataSize + 36);
            if (held.elapsed() > 1200)
                QVERIFY2(onDisk - info->dataSize <= 32000 + 2 * 1280,
                    qPrintable(QStringLiteral("%1 of %2 declared").arg(info->dataSize).arg(onDisk)));
        }
        writer().endRecord();
        QCOMPARE(contents(path).left(44), VelWavFile::header(quint32(written)));
    }

    void aRecordingCutShortIsRepairedAtTheNextStart()
    {
        const QString documents = VelSanboxFileManager::sharedManager().getDocumentPath();
        const QString crashed = documents + "/AABBCCDDEEFF 20240501093012 录音.wav";
        const QString foreign = documents + "/somebody else's.wav";
        // Sizes never filled in, and a power cut in the middle of a sample.
        for (const QString &path : {crashed, foreign}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(VelWavFile::header(0) + QByteArray(3201, '\x03'));
        }
        writer().beginRecordWithRecordorZhiMu(QStringLiteral("录音"));
        writer().endRecord();
        QCOMPARE(contents(crashed), VelWavFile::header(3200) + QByteArray(3200, '\x03')); // whole samples
        QCOMPARE(contents(foreign).left(44), VelWavFile::header(0)); // not ours: left alone
    }

    void aWriteFailureStopsWritingButNotTheSession()
    {
        // A file size limit makes writes fail the way a full disk does.
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        ::signal(SIGXFSZ, SIG_IGN);
        writer().beginRecordWithRecordorZhiMu(QStringLiteral("录音"));
        const QString path = writer().filePath();
        struct rlimit limit = saved;
        limit.rlim_cur = 44 + 3 * 1280;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        for (int i = 0; i < 10; ++i)
            writer().writePcmData(QByteArray(1280, '\x09'));
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        QVERIFY(!writer().isRecordingOpen()); // gave up writing…
        writer().writePcmData(QByteArray(1280, '\x09'));
        writer().endRecord(); // …and the session still ends with a readable file
        const QByteArray file = contents(path);
        QCOMPARE(file.size(), 44 + 3 * 1280);
        QCOMPARE(file.left(44), VelWavFile::header(3 * 1280));
    }

    void aHeaderThatCannotBeFilledInIsReported()
    {
        writer().beginRecordWithRecordorZhiMu(QStringLiteral("录音"));
        writer().writePcmData(QByteArray(1280, '\x07'));
        // Something else has taken the file's place: there is no header of ours to fill in.
        const QString path = writer().filePath();
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
        other.write("not a recording");
        other.close();
        StdoutCapture capture;
        QVERIFY(!writer().endRecord());
        const QString log = capture.text();
        QVERIFY2(!log.contains(QStringLiteral("为pcm文件写入wav头")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("wav头的长度写入失败")), qPrintable(log));
        QCOMPARE(contents(path), QByteArray("not a recording"));
    }
};

QTEST_GUILESS_MAIN(TestCaptureRecording)
#include "tst_capture_recording.moc"
