// Arbitrary bytes as a WAV file: header parsing and the conversion to 16 kHz
// mono that the recognizer tool, the simulated microphone and the simulated
// receiver read their audio through.
#include "speech/VelWavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto pcm = VelWavFile::pcm16kMonoOf(file, &error);
    if (pcm ? pcm->size() % 2 != 0 : error.isEmpty())
        abort();
    return 0;
}
