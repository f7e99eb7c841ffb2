// The mouse's own audio (device kind 2) from the simulated receiver, through
// the report manager's SBC decoding, to the speech service over a real
// WebSocket, with the session recorded to a WAV file: what the service
// received and what the recording holds must be the same bytes, all of them.

#include "../../common/LocalServiceProcess.h"

#include "device/VelDeviceIdentity.h"
#include "device/VelHidapiManager.h"
#include "platform/VelUserDefaults.h"
#include "settings/VelUserInfoData.h"
#include "sim/VelSimulatedReceiver.h"
#include "speech/VelAIUIWebApiAsrService.h"
#include "speech/VelAudioObjectManager.h"
#include "speech/VelSessionAudioPath.h"
#include "speech/VelWavFile.h"
#include "util/VelServiceConfig.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

namespace {

struct Recognizer : VelAIUIWebApiAsrService {};

// Two seconds of a voice-like tone, 16 kHz mono 16-bit.
QByteArray toneWav()
{
    const int samples = 32000;
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const double t = i / 16000.0;
        const qint16 s = qint16(6000 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 2 * t)));
        qToLittleEndian(s, pcm.data() + 2 * i);
    }
    return VelWavFile::header(quint32(pcm.size())) + pcm;
}

} // namespace

class TestDeviceAudioStream : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    LocalServiceProcess m_service;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A fresh home without a Documents folder: the recording makes its own.
        qputenv("HOME", m_dir.filePath("home").toUtf8());
        qunsetenv("XDG_DOCUMENTS_DIR");
        qunsetenv("XDG_CONFIG_HOME");
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
        QVERIFY2(m_service.start(m_dir.filePath("service")), m_service.output().constData());
        auto config = VelServiceConfig::buildDefaults();
        config.speechWebSocketUrl = QStringLiteral("ws://127.0.0.1:%1/v1/aiui").arg(m_service.port("speech"));
        VelServiceConfig::setOverridesForTesting(config);
    }

    void theServiceHearsExactlyWhatIsRecorded()
    {
        VelSimulatedReceiver receiver(2);
        receiver.installAsPlatform();
        receiver.plug();
        auto &hid = VelHidapiManager::sharedVelHidapiManager();
        hid.hidRequestReadMouseInfoVid(VelDeviceIdentity::kVendorId, VelDeviceIdentity::kProductIdKind2,
                                       [](qint64, qint64) {});
        auto &mouse = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
        QTRY_COMPARE(mouse.devieType(), 2); // the information report was read

        const auto script = m_service.send("POST", QUrl(m_service.base("api") + "/admin/speech-script"),
                                           "end apd 你好。\n");
        QVERIFY2(script.status == 200, script.body.constData());

        auto &recording = VelAudioObjectManager::sharedManager();
        recording.beginRecordWithRecordorZhiMu(QStringLiteral("录音"));
        const QString wavPath = recording.filePath();
        QVERIFY(!wavPath.isEmpty());

        // The session's audio path: the mouse's PCM into the WAV and the recognizer.
        Recognizer asr;
        asr.setAudioFedBySession(true);
        auto path = VelSessionAudioPath::create(VelSessionAudioPath::defaultSource(), true,
            [&asr](const QByteArray &pcm) { asr.pcmDataWorkWithPcm(pcm); });
        std::optional<QString> final;
        asr.beginAsrWithRecognitionLanguage(QStringLiteral("main"), QString(),
                                            [&final](bool ok, const QString &text, bool, qint64 type) {
                                                if (ok && type == 3)
                                                    final = text;
                                            });
        QTRY_VERIFY_WITH_TIMEOUT(asr.isConnectionOpen(), 5000);
        path->start();

        QFile source(m_dir.filePath("tone.wav"));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(toneWav());
        source.close();
        QString error;
        int frames = 0;
        QVERIFY2(receiver.streamAudioFile(source.fileName(), &error, &frames), qPrintable(error));
        QCOMPARE(frames, 250); // 2 s at 125 frames a second
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.isStreaming(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.queuedReports(), 0, 2000);

        path->stop();
        asr.endAsr();
        QTRY_VERIFY_WITH_TIMEOUT(final.has_value(), 10000);
        QCOMPARE(*final, QStringLiteral("你好。"));
        recording.endRecord();
        hid.hidRequestClose();

        const QJsonArray sessions =
            QJsonDocument::fromJson(m_service.get(m_service.base("api") + "/admin/speech-sessions").body).array();
        QVERIFY(!sessions.isEmpty());
        const QJsonObject heard = sessions.last().toObject();

        QFile wav(wavPath);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray file = wav.readAll();
        QVERIFY(file.size() > VelWavFile::kHeaderSize);
        const QByteArray recorded = file.mid(VelWavFile::kHeaderSize);
        // 250 frames of 128 samples each, none lost on the way.
        QCOMPARE(recorded.size(), 250 * 128 * 2);
        QCOMPARE(heard.value("bytes").toInteger(), recorded.size());
        QCOMPARE(heard.value("sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(recorded, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(qFromLittleEndian<quint32>(file.constData() + 40), quint32(recorded.size()));
    }
};

QTEST_GUILESS_MAIN(TestDeviceAudioStream)
#include "tst_device_audio_stream.moc"
