// Stand-in until the model reader lands with its full checks (tensor table,
// file length); same API. Reads the ggml header and the model's shape.
#include "VelSpeechModelFile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

QStringList VelSpeechModelFile::languages() const
{
    if (!ok())
        return {};
    return multilingual ? QStringList {QStringLiteral("zh"), QStringLiteral("en")}
                        : QStringList {QStringLiteral("en")};
}

VelSpeechModelFile VelSpeechModelFile::inspect(const QString &path)
{
    VelSpeechModelFile out;
    out.path = path;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        out.problem = Problem::Missing;
        out.problemText = QStringLiteral("The file does not exist.");
        return out;
    }
    out.bytes = info.size();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.problem = Problem::Unreadable;
        out.problemText = QStringLiteral("The file cannot be read.");
        return out;
    }
    // Magic, then eleven 32-bit fields: vocabulary, audio context, audio
    // state, audio heads, audio layers, text context, text state, text heads,
    // text layers, mel bands, weight type.
    const QByteArray head = file.read(4 * 12);
    if (head.size() >= 4 && qFromLittleEndian<quint32>(head.constData()) != 0x67676d6cu) {
        out.problem = Problem::NotAModel;
        out.problemText = QStringLiteral("The file is not a speech model.");
        return out;
    }
    if (head.size() < 4 * 12) {
        out.problem = head.size() < 4 ? Problem::NotAModel : Problem::Truncated;
        out.problemText = head.size() < 4 ? QStringLiteral("The file is not a speech model.")
                                          : QStringLiteral("The model file is cut short.");
        return out;
    }
    const auto field = [&head](int i) { return qFromLittleEndian<qint32>(head.constData() + 4 * (i + 1)); };
    const qint32 vocabulary = field(0);
    const qint32 audioState = field(2);
    const qint32 audioLayers = field(4);
    const qint32 mels = field(9);
    if (vocabulary <= 0 || audioState <= 0 || audioLayers <= 0 || (mels != 80 && mels != 128)) {
        out.problem = Problem::UnknownShape;
        out.problemText = QStringLiteral("The model's shape is not one this program can use.");
        return out;
    }
    struct Shape {
        qint32 state, layers;
        const char *name;
    };
    static const Shape shapes[]
        = {{384, 4, "tiny"}, {512, 6, "base"}, {768, 12, "small"}, {1024, 24, "medium"}, {1280, 32, "large"}};
    out.size = QStringLiteral("custom");
    for (const Shape &shape : shapes) {
        if (shape.state == audioState && shape.layers == audioLayers)
            out.size = QString::fromLatin1(shape.name);
    }
    out.multilingual = vocabulary >= 51865;
    out.problem = Problem::None;
    return out;
}
