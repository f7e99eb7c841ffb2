#pragma once

#include <QString>
#include <QStringList>

// What a ggml Whisper model file on disk is, read from its headers alone: the
// hyperparameters, then every tensor's name, shape and type, seeking over the
// weights. Cheap enough to call before every load and from the settings page
// (a 466 MB file takes milliseconds), and safe on any bytes: a file that is
// not a model, is cut short or does not fit the Whisper architecture is
// reported, never loaded.
struct VelSpeechModelFile {
    enum class Problem {
        None,
        Missing, // nothing at the path
        Unreadable, // cannot be opened, or not a regular file (a folder, a FIFO, a device)
        NotAModel, // wrong magic, absurd counts, a tensor record that makes no sense
        Truncated, // ends before the last tensor's data
        UnknownShape, // a well-formed ggml file whose tensors are not the ones Whisper loads
    };

    Problem problem = Problem::Missing;
    // One short English sentence that follows the file's name in logs and the
    // UI: "does not exist", "is truncated: 1,234,567 of 77,691,713 bytes".
    QString problemText;
    QString path;
    qint64 bytes = 0;
    // "tiny", "base", "small", "medium" or "large" from the encoder's layer
    // count and width; "custom" for anything else.
    QString size;
    bool multilingual = false; // n_vocab >= 51865
    int audioLayers = 0, textLayers = 0, width = 0 /* n_audio_state */, mels = 0, vocab = 0;
    int ftype = 0; // the weights' type (0 f32, 1 f16, 2 q4_0, 3 q4_1, 7 q8_0, 8 q5_0, 9 q5_1, …), without the
                   // quantization version

    bool ok() const { return problem == Problem::None; }
    // The recognition languages the app offers with this model.
    QStringList languages() const;

    static VelSpeechModelFile inspect(const QString &path);
};
