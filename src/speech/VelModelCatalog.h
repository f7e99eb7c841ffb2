#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One speech model the app offers for download: the host's file name, its
// length and SHA-256 as pinned here, and what it costs on a two-core machine
// (one thread), measured with models of the real shape.
struct VelModelOffer {
    QString file; // "ggml-base.bin"
    QString size; // "tiny", "base", "small"
    bool multilingual = true;
    qint64 bytes = 0;
    QByteArray sha256; // lowercase hex
    double encodeSeconds = 0; // a full 30 s window
    double decodeSeconds = 0; // a 5 s utterance; 0 when not measured
    int memoryMinMb = 0;
    int memoryMaxMb = 0;
};

// The models on offer, where they come from and where they go. The models
// folder is shared with the local service, which reads `selected` (the
// absolute path of the chosen model, one line) at the start of every speech
// session: writing it is all a new choice takes.
class VelModelCatalog
{
public:
    static QList<VelModelOffer> offers();
    static std::optional<VelModelOffer> offer(const QString &file);
    // Tests download files that are not the real models: they replace the
    // list (an empty list restores the pinned one).
    static void setOffersForTesting(const QList<VelModelOffer> &offers);

    static QString modelsFolder();
    // The chosen model's absolute path, or empty when none is chosen.
    static QString selectedPath();
    // Writes `selected` atomically, mode 0600; false with a reason on failure.
    static bool setSelectedPath(const QString &path, QString *error = nullptr);

    // Where a file is downloaded from: the official host, or the mirror set
    // in the environment (TRAVIK_VAZADE_MODEL_MIRROR) or the settings
    // (kMirrorKey), which replaces everything before "/<file>".
    static QUrl downloadUrl(const QString &file);
    static QString mirror();

    static inline const char *kMirrorKey = "speechModelMirror";
    static inline const char *kMirrorEnvironment = "TRAVIK_VAZADE_MODEL_MIRROR";
    static inline const char *kOfficialHost = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
};
