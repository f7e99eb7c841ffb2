// Arbitrary speech-service messages through the recognizer's reading and text
// assembly. Messages are separated by line feeds; an input starting with "E"
// is assembled the English way.
#include "speech/VelAIUIWebApiAsrService.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool english = input.startsWith('E');
    VelAsrTextAssembly text;
    for (const QByteArray &line : input.split('\n')) {
        const VelAsrMessage message = VelAsrMessage::parse(QString::fromUtf8(line));
        if (message.code != 0 || message.action != QLatin1String("result"))
            continue;
        const VelAsrTextAssembly::Step step = text.apply(english, message.pgs, message.words);
        if (step.type < 0 || step.type > 2)
            abort();
    }
    const QString final = text.finish();
    if (final.size() < text.complete().size())
        abort();
    return 0;
}
