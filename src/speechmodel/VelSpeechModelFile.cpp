#include "VelSpeechModelFile.h"

#include <QFile>
#include <QLocale>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kGgmlMagic = 0x67676d6c; // "lmgg" on disk
constexpr int kQuantVersionFactor = 1000; // ftype = version * 1000 + type
constexpr int kFirstMultilingualVocab = 51865;
constexpr int kFftBins = 201; // 1 + 400 / 2: the FFT the mel filters apply to
constexpr int kMaxNameLength = 256;
constexpr int kMaxTokenLength = 64 * 1024;
// Far above any released model and low enough that no size computed from
// them overflows 64 bits.
constexpr qint64 kMaxElements = qint64(1) << 40;

enum GgmlType : int {
    F32 = 0,
    F16 = 1,
    Q4_0 = 2,
    Q4_1 = 3,
    Q5_0 = 6,
    Q5_1 = 7,
    Q8_0 = 8,
    Q2_K = 10,
    Q3_K = 11,
    Q4_K = 12,
    Q5_K = 13,
    Q6_K = 14,
    BF16 = 30,
};

struct TypeInfo {
    int type;
    int blockElements;
    int blockBytes;
    const char *name;
};

// The weight types a Whisper file is stored in, with their block sizes.
constexpr TypeInfo kTypes[] = {
    {F32, 1, 4, "f32"},
    {F16, 1, 2, "f16"},
    {BF16, 1, 2, "bf16"},
    {Q4_0, 32, 18, "q4_0"},
    {Q4_1, 32, 20, "q4_1"},
    {Q5_0, 32, 22, "q5_0"},
    {Q5_1, 32, 24, "q5_1"},
    {Q8_0, 32, 34, "q8_0"},
    {Q2_K, 256, 84, "q2_K"},
    {Q3_K, 256, 110, "q3_K"},
    {Q4_K, 256, 144, "q4_K"},
    {Q5_K, 256, 176, "q5_K"},
    {Q6_K, 256, 210, "q6_K"},
};

const TypeInfo *typeInfo(int type)
{
    for (const TypeInfo &info : kTypes) {
        if (info.type == type)
            return &info;
    }
    return nullptr;
}

// The type of the weight matrices each file type (ftype) stands for.
constexpr std::pair<int, int> kWeightTypes[] = {
    {0, F32},
    {1, F16},
    {2, Q4_0},
    {3, Q4_1},
    {7, Q8_0},
    {8, Q5_0},
    {9, Q5_1},
    {10, Q2_K},
    {11, Q3_K},
    {12, Q4_K},
    {13, Q5_K},
    {14, Q6_K},
    {24, BF16},
};

std::optional<int> weightTypeOf(int ftype)
{
    for (const auto &[file, weights] : kWeightTypes) {
        if (file == ftype)
            return weights;
    }
    return std::nullopt;
}

using Dims = std::array<qint64, 4>;

// Bytes of a tensor's data; nullopt when its rows do not fill whole blocks.
std::optional<qint64> dataBytes(const TypeInfo &type, const Dims &ne)
{
    if (ne[0] % type.blockElements != 0)
        return std::nullopt;
    return ne[0] / type.blockElements * type.blockBytes * ne[1] * ne[2] * ne[3];
}

struct Hparams {
    qint32 vocab, audioCtx, audioState, audioHead, audioLayer, textCtx, textState, textHead, textLayer, mels,
        ftype;
};

struct ExpectedTensor {
    std::string name;
    int type = -1; // -1: any (the file's weight type is unknown)
    int nDims = 1;
    Dims ne {1, 1, 1, 1};
    bool seen = false;
};

// Every tensor the Whisper loader creates, in its order, with the shape and
// type it checks the file's tensor against.
std::vector<ExpectedTensor> whisperTensors(const Hparams &h, std::optional<int> weightType)
{
    const int w = weightType.value_or(-1);
    const int conv = !weightType ? -1 : (*weightType == F32 ? F32 : F16);
    std::vector<ExpectedTensor> expected;
    auto add = [&](std::string name, int type, std::initializer_list<qint64> dims) {
        ExpectedTensor want;
        want.name = std::move(name);
        want.type = type;
        want.nDims = int(dims.size());
        std::copy(dims.begin(), dims.end(), want.ne.begin());
        expected.push_back(std::move(want));
    };
    auto addBlock = [&](const std::string &prefix, qint64 s) {
        add(prefix + "mlp_ln.weight", F32, {s});
        add(prefix + "mlp_ln.bias", F32, {s});
        add(prefix + "mlp.0.weight", w, {s, 4 * s});
        add(prefix + "mlp.0.bias", F32, {4 * s});
        add(prefix + "mlp.2.weight", w, {4 * s, s});
        add(prefix + "mlp.2.bias", F32, {s});
        add(prefix + "attn_ln.weight", F32, {s});
        add(prefix + "attn_ln.bias", F32, {s});
        add(prefix + "attn.query.weight", w, {s, s});
        add(prefix + "attn.query.bias", F32, {s});
        add(prefix + "attn.key.weight", w, {s, s});
        add(prefix + "attn.value.weight", w, {s, s});
        add(prefix + "attn.value.bias", F32, {s});
        add(prefix + "attn.out.weight", w, {s, s});
        add(prefix + "attn.out.bias", F32, {s});
    };

    const qint64 a = h.audioState;
    add("encoder.positional_embedding", F32, {a, h.audioCtx});
    add("encoder.conv1.weight", conv, {3, h.mels, a});
    add("encoder.conv1.bias", F32, {1, a});
    add("encoder.conv2.weight", conv, {3, a, a});
    add("encoder.conv2.bias", F32, {1, a});
    add("encoder.ln_post.weight", F32, {a});
    add("encoder.ln_post.bias", F32, {a});
    for (int i = 0; i < h.audioLayer; ++i)
        addBlock("encoder.blocks." + std::to_string(i) + '.', a);

    const qint64 t = h.textState;
    add("decoder.positional_embedding", F32, {t, h.textCtx});
    add("decoder.token_embedding.weight", w, {t, h.vocab});
    add("decoder.ln.weight", F32, {t});
    add("decoder.ln.bias", F32, {t});
    for (int i = 0; i < h.textLayer; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i) + '.';
        addBlock(prefix, t);
        add(prefix + "cross_attn_ln.weight", F32, {t});
        add(prefix + "cross_attn_ln.bias", F32, {t});
        add(prefix + "cross_attn.query.weight", w, {t, t});
        add(prefix + "cross_attn.query.bias", F32, {t});
        add(prefix + "cross_attn.key.weight", w, {t, t});
        add(prefix + "cross_attn.value.weight", w, {t, t});
        add(prefix + "cross_attn.value.bias", F32, {t});
        add(prefix + "cross_attn.out.weight", w, {t, t});
        add(prefix + "cross_attn.out.bias", F32, {t});
    }
    return expected;
}

QString modelSize(int audioLayers, int width)
{
    struct Known {
        int layers, width;
        const char *name;
    };
    static constexpr Known known[] = {
        {4, 384, "tiny"},
        {6, 512, "base"},
        {12, 768, "small"},
        {24, 1024, "medium"},
        {32, 1280, "large"},
    };
    for (const Known &k : known) {
        if (k.layers == audioLayers && k.width == width)
            return QString::fromLatin1(k.name);
    }
    return QStringLiteral("custom");
}

QString number(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

// A name from the file, fit for a log line whatever its bytes.
QString printable(const std::string &name)
{
    QString out;
    for (const char c : name)
        out += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    return out;
}

QString shapeText(const Dims &ne, int nDims)
{
    QStringList parts;
    for (int i = 0; i < nDims; ++i)
        parts << number(ne[i]);
    return parts.join(QStringLiteral(" × "));
}

// Reads the small records between the weights through a little window, so
// walking a file costs one short read per record (or per run of small
// records) and never touches the weights themselves.
class HeaderReader
{
public:
    HeaderReader(QFile &file, qint64 size)
        : m_file(file)
        , m_size(size)
    {
    }

    qint64 position() const { return m_position; }
    qint64 remaining() const { return m_size - m_position; }

    // False, consuming nothing, when the file ends first (or a read fails).
    bool read(void *out, qint64 n)
    {
        if (n > remaining())
            return false;
        if (m_position < m_windowStart || m_position + n > m_windowStart + qint64(m_window.size())) {
            if (!fill(n))
                return false;
        }
        std::memcpy(out, m_window.data() + (m_position - m_windowStart), size_t(n));
        m_position += n;
        return true;
    }

    bool readInt32(qint32 &out)
    {
        char bytes[4];
        if (!read(bytes, 4))
            return false;
        out = qFromLittleEndian<qint32>(bytes);
        return true;
    }

    bool skip(qint64 n)
    {
        if (n < 0 || n > remaining())
            return false;
        m_position += n;
        return true;
    }

private:
    bool fill(qint64 atLeast)
    {
        const qint64 want = std::min(std::max<qint64>(atLeast, kWindow), remaining());
        m_window.resize(size_t(want));
        if (!m_file.seek(m_position) || m_file.read(m_window.data(), want) != want) {
            m_window.clear();
            return false;
        }
        m_windowStart = m_position;
        return true;
    }

    static constexpr qint64 kWindow = 4096;
    QFile &m_file;
    qint64 m_size;
    qint64 m_position = 0;
    qint64 m_windowStart = 0;
    std::vector<char> m_window;
};

class Inspection
{
public:
    Inspection(VelSpeechModelFile &model, QFile &file)
        : m_model(model)
        , m_reader(file, model.bytes)
    {
    }

    void run()
    {
        if (!readMagic() || !readHparams() || !skipMelFilters() || !skipVocabulary() || !walkTensors())
            return;
        if (!m_shapeIssue.isEmpty()) {
            set(Problem::UnknownShape, m_shapeIssue);
            return;
        }
        m_model.problem = VelSpeechModelFile::Problem::None;
        m_model.problemText.clear();
    }

private:
    using Problem = VelSpeechModelFile::Problem;

    bool set(Problem problem, const QString &text)
    {
        m_model.problem = problem;
        m_model.problemText = text;
        return false;
    }
    bool notAModel(const QString &why)
    {
        return set(Problem::NotAModel, QStringLiteral("is not a Whisper model (%1)").arg(why));
    }
    bool truncatedIn(const char *part)
    {
        return set(Problem::Truncated,
            QStringLiteral("is truncated: it ends in the %1 after %2 bytes")
                .arg(QLatin1String(part), number(m_model.bytes)));
    }
    // The first reason the tensors do not fit; the walk goes on, since a file
    // cut short or broken further on says more about what to do with it.
    void shapeIssue(const QString &why)
    {
        if (m_shapeIssue.isEmpty())
            m_shapeIssue = QStringLiteral("does not fit the Whisper architecture (%1)").arg(why);
    }

    bool readMagic()
    {
        if (m_model.bytes == 0)
            return set(Problem::Truncated, QStringLiteral("is empty"));
        const char magic[4] = {0x6c, 0x6d, 0x67, 0x67};
        char head[4] = {};
        const qint64 n = std::min<qint64>(4, m_model.bytes);
        if (!m_reader.read(head, n))
            return set(Problem::Unreadable, QStringLiteral("cannot be read: a read failed"));
        if (std::memcmp(head, magic, size_t(n)) != 0)
            return notAModel(QStringLiteral("it does not start with the ggml magic"));
        static_assert(kGgmlMagic == 0x67676d6c);
        if (n < 4)
            return truncatedIn("header");
        return true;
    }

    bool readHparams()
    {
        qint32 *fields[] = {&m_h.vocab, &m_h.audioCtx, &m_h.audioState, &m_h.audioHead, &m_h.audioLayer,
            &m_h.textCtx, &m_h.textState, &m_h.textHead, &m_h.textLayer, &m_h.mels, &m_h.ftype};
        for (qint32 *field : fields) {
            if (!m_reader.readInt32(*field))
                return truncatedIn("header");
        }
        m_model.vocab = m_h.vocab;
        m_model.width = m_h.audioState;
        m_model.audioLayers = m_h.audioLayer;
        m_model.textLayers = m_h.textLayer;
        m_model.mels = m_h.mels;
        m_model.ftype = m_h.ftype >= 0 ? m_h.ftype % kQuantVersionFactor : m_h.ftype;
        m_model.multilingual = m_h.vocab >= kFirstMultilingualVocab;
        m_model.size = modelSize(m_h.audioLayer, m_h.audioState);

        const struct {
            const char *name;
            qint32 value, max;
        } limits[] = {
            {"n_vocab", m_h.vocab, 1 << 20},
            {"n_audio_ctx", m_h.audioCtx, 1 << 16},
            {"n_audio_state", m_h.audioState, 1 << 16},
            {"n_audio_head", m_h.audioHead, 1024},
            {"n_audio_layer", m_h.audioLayer, 1024},
            {"n_text_ctx", m_h.textCtx, 1 << 16},
            {"n_text_state", m_h.textState, 1 << 16},
            {"n_text_head", m_h.textHead, 1024},
            {"n_text_layer", m_h.textLayer, 1024},
            {"n_mels", m_h.mels, 1024},
        };
        for (const auto &limit : limits) {
            if (limit.value < 1 || limit.value > limit.max)
                return notAModel(QStringLiteral("its header gives %1 as %2")
                                     .arg(QLatin1String(limit.name))
                                     .arg(limit.value));
        }
        if (m_h.ftype < 0)
            return notAModel(QStringLiteral("its header gives ftype as %1").arg(m_h.ftype));

        m_weightType = weightTypeOf(m_model.ftype);
        if (!m_weightType)
            shapeIssue(QStringLiteral("its weights are of type %1, which this version does not know")
                           .arg(m_model.ftype));
        if (m_h.textState != m_h.audioState)
            shapeIssue(QStringLiteral("its text width %1 differs from its audio width %2")
                           .arg(m_h.textState)
                           .arg(m_h.audioState));
        if (m_h.audioState % m_h.audioHead != 0 || m_h.textState % m_h.textHead != 0)
            shapeIssue(QStringLiteral("its width does not split evenly into its attention heads"));
        return true;
    }

    bool skipMelFilters()
    {
        qint32 nMel = 0, nFft = 0;
        if (!m_reader.readInt32(nMel) || !m_reader.readInt32(nFft))
            return truncatedIn("mel filters");
        if (nMel < 1 || nMel > 1024 || nFft < 1 || nFft > 1 << 16)
            return notAModel(QStringLiteral("its mel filter bank is %1 × %2").arg(nMel).arg(nFft));
        if (nMel != m_h.mels || nFft != kFftBins)
            shapeIssue(QStringLiteral("its mel filter bank is %1 × %2, expected %3 × %4")
                           .arg(nMel)
                           .arg(nFft)
                           .arg(m_h.mels)
                           .arg(kFftBins));
        if (!m_reader.skip(qint64(nMel) * nFft * 4))
            return truncatedIn("mel filters");
        return true;
    }

    bool skipVocabulary()
    {
        qint32 count = 0;
        if (!m_reader.readInt32(count))
            return truncatedIn("vocabulary");
        if (count < 0 || count > 1 << 20)
            return notAModel(QStringLiteral("its vocabulary claims %1 tokens").arg(count));
        bool hasSpace = false;
        for (qint32 i = 0; i < count; ++i) {
            qint32 length = 0;
            if (!m_reader.readInt32(length))
                return truncatedIn("vocabulary");
            // An unsigned length on disk: anything past the limit, "negative" ones included, is absurd.
            if (length < 0 || length > kMaxTokenLength)
                return notAModel(QStringLiteral("token %1 of its vocabulary is %2 bytes long")
                                     .arg(i)
                                     .arg(number(quint32(length))));
            // The decoder looks the lone space up by its text and throws when it is not there.
            if (length == 1) {
                char c = 0;
                if (!m_reader.read(&c, 1))
                    return truncatedIn("vocabulary");
                hasSpace = hasSpace || c == ' ';
            } else if (!m_reader.skip(length)) {
                return truncatedIn("vocabulary");
            }
        }
        if (!hasSpace)
            shapeIssue(QStringLiteral("its vocabulary has no ' ' token"));
        return true;
    }

    bool walkTensors()
    {
        std::vector<ExpectedTensor> expected = whisperTensors(m_h, m_weightType);
        std::unordered_map<std::string, size_t> byName;
        qint64 expectedBytes = m_weightType ? m_reader.position() : -1;
        for (size_t i = 0; i < expected.size(); ++i) {
            byName.emplace(expected[i].name, i);
            if (expectedBytes >= 0)
                expectedBytes += 12 + 4 * expected[i].nDims + qint64(expected[i].name.size())
                    + dataBytes(*typeInfo(expected[i].type), expected[i].ne).value_or(0);
        }
        auto truncated = [&](const std::string &inTensor) {
            if (m_shapeIssue.isEmpty() && expectedBytes > m_model.bytes)
                return set(Problem::Truncated,
                    QStringLiteral("is truncated: %1 of %2 bytes")
                        .arg(number(m_model.bytes), number(expectedBytes)));
            if (inTensor.empty())
                return truncatedIn("tensors");
            return set(Problem::Truncated,
                QStringLiteral("is truncated: it ends in tensor '%1' after %2 bytes")
                    .arg(printable(inTensor), number(m_model.bytes)));
        };

        // As the Whisper loader does, a tail too short for a record header ends the walk.
        for (int index = 0; m_reader.remaining() >= 12; ++index) {
            qint32 nDims = 0, nameLength = 0, type = 0;
            m_reader.readInt32(nDims);
            m_reader.readInt32(nameLength);
            m_reader.readInt32(type);
            if (nDims < 1 || nDims > 4)
                return notAModel(QStringLiteral("tensor %1 has %2 dimensions").arg(index).arg(nDims));
            if (nameLength < 1 || nameLength > kMaxNameLength)
                return notAModel(
                    QStringLiteral("tensor %1 has a name of %2 bytes").arg(index).arg(nameLength));
            Dims ne {1, 1, 1, 1};
            qint64 elements = 1;
            for (int d = 0; d < nDims; ++d) {
                qint32 n = 0;
                if (!m_reader.readInt32(n))
                    return truncated(std::string());
                if (n < 1)
                    return notAModel(QStringLiteral("tensor %1 has a dimension of %2").arg(index).arg(n));
                ne[d] = n;
                elements *= n;
                if (elements > kMaxElements)
                    return notAModel(QStringLiteral("tensor %1 is impossibly large").arg(index));
            }
            std::string name(size_t(nameLength), '\0');
            if (!m_reader.read(name.data(), nameLength))
                return truncated(std::string());
            const TypeInfo *info = typeInfo(type);
            if (!info)
                return notAModel(
                    QStringLiteral("tensor '%1' has the unknown type %2").arg(printable(name)).arg(type));
            const std::optional<qint64> bytes = dataBytes(*info, ne);
            if (!bytes)
                return notAModel(QStringLiteral("the rows of tensor '%1' do not fill whole %2 blocks")
                                     .arg(printable(name), QLatin1String(info->name)));
            checkAgainstExpected(expected, byName, name, type, nDims, ne);
            if (!m_reader.skip(*bytes))
                return truncated(name);
        }

        for (const ExpectedTensor &want : expected) {
            if (want.seen)
                continue;
            // Every tensor so far was the one expected: the rest of the file is missing.
            if (m_shapeIssue.isEmpty())
                return truncated(want.name);
            shapeIssue(QStringLiteral("it has no tensor '%1'").arg(QString::fromStdString(want.name)));
            break;
        }
        return true;
    }

    void checkAgainstExpected(std::vector<ExpectedTensor> &expected,
        const std::unordered_map<std::string, size_t> &byName, const std::string &name, int type, int nDims,
        const Dims &ne)
    {
        const auto found = byName.find(name);
        if (found == byName.end())
            return shapeIssue(QStringLiteral("it has the unknown tensor '%1'").arg(printable(name)));
        ExpectedTensor &want = expected[found->second];
        if (want.seen)
            return shapeIssue(QStringLiteral("it has tensor '%1' twice").arg(printable(name)));
        want.seen = true;
        if (ne != want.ne)
            return shapeIssue(
                QStringLiteral("tensor '%1' is %2, expected %3")
                    .arg(printable(name), shapeText(ne, nDims), shapeText(want.ne, want.nDims)));
        if (want.type >= 0 && type != want.type)
            return shapeIssue(QStringLiteral("tensor '%1' is %2, expected %3")
                                  .arg(printable(name), QLatin1String(typeInfo(type)->name),
                                      QLatin1String(typeInfo(want.type)->name)));
    }

    VelSpeechModelFile &m_model;
    HeaderReader m_reader;
    Hparams m_h {};
    std::optional<int> m_weightType;
    QString m_shapeIssue;
};

} // namespace

QStringList VelSpeechModelFile::languages() const
{
    if (multilingual)
        return {QStringLiteral("zh"), QStringLiteral("en")};
    return {QStringLiteral("en")};
}

VelSpeechModelFile VelSpeechModelFile::inspect(const QString &path)
{
    VelSpeechModelFile model;
    model.path = path;
    model.problemText = QStringLiteral("does not exist");
    if (path.isEmpty())
        return model;

    // Non-blocking, so a FIFO at the path opens at once instead of waiting for
    // a writer; then only a regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR) {
            model.problem = Problem::Unreadable;
            model.problemText
                = QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
        }
        return model;
    }
    struct stat status {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        model.problem = Problem::Unreadable;
        model.problemText = S_ISDIR(status.st_mode)
            ? QStringLiteral("cannot be read: it is a folder")
            : QStringLiteral("cannot be read: it is not a regular file");
        return model;
    }
    model.bytes = status.st_size;

    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        model.problem = Problem::Unreadable;
        model.problemText = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return model;
    }
    Inspection(model, file).run();
    return model;
}
