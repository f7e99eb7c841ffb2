#pragma once

#include <QString>
#include <QStringList>

// Writes Whisper model files of the real ggml layout and architecture with
// random weights: they recognize nothing, but load, encode and decode like the
// released ones, so the engine runs in tests without model downloads.
//
//   tiny     the released tiny: 4 + 4 layers of width 384, multilingual vocabulary
//   tiny.en  the same with the English-only vocabulary
//   mini     2 + 2 layers of width 128, multilingual, for speed
//   base     the released base: 6 + 6 layers of width 512 (for benchmarks)
//
// Weights are f16 (ftype 1) like the released files, drawn uniformly from ±0.05
// (layer-norm gains around 1) by a generator seeded with `seed`: the same shape
// and seed always give the same bytes.
class VelTestWhisperModel
{
public:
    // Where the parts of a written file start, in the whole (untruncated) layout.
    struct Layout {
        qint64 melFilters = 0;
        qint64 vocabulary = 0;
        qint64 tensors = 0;
        qint64 lastTensorData = 0;
        qint64 bytes = 0; // of the whole file
    };

    static QStringList shapes();

    // Writes `shape` to `path`; with truncateAt >= 0 the file stops after that
    // many bytes (a download cut short). False with the reason in *error.
    static bool write(const QString &path, const QString &shape, QString *error = nullptr, quint64 seed = 1,
        qint64 truncateAt = -1, Layout *layout = nullptr);
};
