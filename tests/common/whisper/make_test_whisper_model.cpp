// Writes a random-weight Whisper model file for tests (see VelTestWhisperModel.h).
//   vel_make_test_whisper_model --shape tiny|tiny.en|mini --out FILE [--seed N] [--truncate-at BYTES]

#include "VelTestWhisperModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a Whisper model file with random weights."));
    parser.addHelpOption();
    const QCommandLineOption shape(QStringLiteral("shape"),
        VelTestWhisperModel::shapes().join(QLatin1Char('|')), QStringLiteral("shape"),
        QStringLiteral("mini"));
    const QCommandLineOption out(
        QStringLiteral("out"), QStringLiteral("The file to write."), QStringLiteral("file"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the weights (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption truncateAt(QStringLiteral("truncate-at"),
        QStringLiteral("Stop the file after this many bytes."), QStringLiteral("bytes"));
    parser.addOptions({shape, out, seed, truncateAt});
    parser.process(app);

    bool seedOk = false, truncateOk = true;
    const quint64 seedValue = parser.value(seed).toULongLong(&seedOk);
    const qint64 truncateValue
        = parser.isSet(truncateAt) ? parser.value(truncateAt).toLongLong(&truncateOk) : -1;
    if (!parser.isSet(out) || !seedOk || !truncateOk || truncateValue < -1) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }

    QString error;
    VelTestWhisperModel::Layout layout;
    if (!VelTestWhisperModel::write(
            parser.value(out), parser.value(shape), &error, seedValue, truncateValue, &layout)) {
        std::fprintf(stderr, "vel_make_test_whisper_model: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
