// travik-vazade-asr: streams a WAV file through the app's recognizer to the
// configured speech service and prints every result with its type.

#include "settings/VelUserInfoData.h"
#include "sim/WavFileAudioInput.h"
#include "speech/VelAIUIWebApiAsrService.h"
#include "speech/VelWavFile.h"
#include "util/VelLog.h"
#include "util/VelServiceConfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {
// Names the result type passed to the recognizer callback. 1, 2 and 3 have names of their own, and
// any other value, 4 included, prints as failure.
const char *typeName(qint64 type)
{
    switch (type) {
    case 1:
        return "partial";
    case 2:
        return "sentence";
    case 3:
        return "final";
    default:
        return "failure";
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("travik-vazade-asr"));
    VelLog::setUseStandardError(true); // standard output carries the results
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Streams a 16-bit PCM WAV file (any rate and channel count: it is resampled to 16 kHz mono) "
        "through the recognizer, in real time, and prints each result."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE.wav"), QStringLiteral("the speech to recognize"));
    parser.addOption({QStringLiteral("language"), QStringLiteral("main (Mandarin, the default) or english"),
                      QStringLiteral("language"), QStringLiteral("main")});
    parser.addOption({QStringLiteral("service-ports"),
        QStringLiteral("Reach the speech service on the ports of this file (a local service's ports.json; "
                       "TRAVIK_VAZADE_SERVICE_PORTS does the same)."),
        QStringLiteral("file")});
    // process prints the help or an option error and exits on its own, so the checks below only
    // see a parsed command line.
    parser.process(app);
    QString portsError;
    // The ports come from --service-ports when it is given and from the environment otherwise. If
    // either fails, that is a setup error with exit code 2, like the argument errors.
    if (!(parser.isSet(QStringLiteral("service-ports"))
                ? VelServiceConfig::usePortsFile(parser.value(QStringLiteral("service-ports")), &portsError)
                : VelServiceConfig::useEnvironment(&portsError))) {
        std::fprintf(stderr, "travik-vazade-asr: %s\n", qPrintable(portsError));
        return 2;
    }
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "travik-vazade-asr: name one WAV file (see --help)\n");
        return 2;
    }
    const QString path = parser.positionalArguments().first();
    const QString language = parser.value(QStringLiteral("language"));
    if (language != QLatin1String("main") && language != QLatin1String("english")) {
        std::fprintf(stderr, "travik-vazade-asr: --language is main or english, not %s\n", qPrintable(language));
        return 2;
    }
    QString error;
    // The WAV file is read and converted up front, so a bad file fails with code 2 before any
    // connection is made.
    const auto pcm = VelWavFile::readPcm16kMono(path, &error);
    if (!pcm) {
        std::fprintf(stderr, "travik-vazade-asr: %s (convert it with: sox IN.wav -b 16 OUT.wav)\n",
                     qPrintable(error));
        return 2;
    }

    VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setDevieType(1); // audio from the "microphone"
    auto &asr = VelAIUIWebApiAsrService::sharedVelAIUIWebApiAsrService();
    // The recognizer takes its audio from a WavFileAudioInput on the same file instead of from a
    // device.
    asr.setAudioInputFactory([path] { return std::make_unique<WavFileAudioInput>(path); });

    // Stays 1 unless a final result arrives, so a failure or a timeout ends the run with 1.
    int exitCode = 1;
    bool ended = false;
    asr.beginAsrWithRecognitionLanguage(language, QString(), [&](bool ok, const QString &text, bool, qint64 type) {
        if (!ok && text.isEmpty() && ended)
            return; // the connection closing after the final
        std::printf("%-8s %s\n", typeName(type), qPrintable(text));
        std::fflush(stdout);
        if (type == 3)
            exitCode = 0;
        // A final result ends the run with 0. Type 4 ends it with 1 unless a final result came
        // earlier.
        if (type == 3 || type == 4)
            QCoreApplication::exit(exitCode);
    });
    // The file plays in real time from the moment the connection opens;
    // a little silence after it lets the service close the last sentence.
    const int playMs = int(pcm->size() * 1000 / (16000 * 2)) + 600;
    // playMs is the length of the audio at 16000 two-byte samples a second plus 600 ms: 320000
    // bytes give 10000 + 600 = 10600 ms. This timer polls every 20 ms until the connection is
    // open, so the wait starts when the audio does.
    QTimer started;
    QObject::connect(&started, &QTimer::timeout, &app, [&] {
        if (!asr.isConnectionOpen())
            return;
        started.stop();
        QTimer::singleShot(playMs, &app, [&] {
            // ended is set before endAsr so that the callback skips the empty failure that comes
            // when the connection closes.
            ended = true;
            asr.endAsr();
            // If no final result or failure ends the loop within 30 s of endAsr, the run ends with
            // 1.
            QTimer::singleShot(30000, &app, [] {
                std::fprintf(stderr, "travik-vazade-asr: no final result within 30 s\n");
                QCoreApplication::exit(1);
            });
        });
    });
    started.start(20);
    // Checked once, 15 s after start: if the connection is not open and endAsr has not yet been
    // called, the run fails with 1.
    QTimer::singleShot(15000, &app, [&] {
        if (!asr.isConnectionOpen() && !ended) {
            std::fprintf(stderr, "travik-vazade-asr: could not connect to the speech service\n");
            QCoreApplication::exit(1);
        }
    });
    // Runs until one of the exit calls above, whose value becomes the process exit code.
    return app.exec();
}
