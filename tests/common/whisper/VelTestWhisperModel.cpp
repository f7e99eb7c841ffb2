#include "VelTestWhisperModel.h"

#include <QFile>
#include <QFloat16>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Shape {
    const char *name;
    int vocab, audioCtx, width, heads, layers, textCtx, mels;
};

constexpr Shape kShapes[] = {
    {"tiny", 51865, 1500, 384, 6, 4, 448, 80},
    {"tiny.en", 51864, 1500, 384, 6, 4, 448, 80},
    {"mini", 51865, 1500, 128, 2, 2, 448, 80},
    {"base", 51865, 1500, 512, 8, 6, 448, 80},
};

constexpr int kFirstMultilingualVocab = 51865;
constexpr int kFftBins = 201; // 1 + 400 / 2
constexpr int kSampleRate = 16000;
constexpr qint32 kFtypeF16 = 1;
constexpr qint32 kTypeF32 = 0;
constexpr qint32 kTypeF16 = 1;
constexpr float kWeightRange = 0.05f;

// splitmix64: small, fast, and the same everywhere.
class Random
{
public:
    explicit Random(quint64 seed)
        : m_state(seed)
    {
    }
    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [-range, range).
    float uniform(float range) { return (float(next() >> 40) / float(1 << 24) * 2.0f - 1.0f) * range; }

private:
    quint64 m_state;
};

// Buffers the file in large writes and stops quietly at the truncation point.
class Sink
{
public:
    Sink(const QString &path, qint64 limit)
        : m_file(path)
        , m_limit(limit)
    {
    }

    bool open(QString *error)
    {
        if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return true;
        *error = QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }

    qint64 position() const { return m_position; }

    void append(const void *data, qint64 n)
    {
        const qint64 kept = m_limit < 0 ? n : std::clamp<qint64>(m_limit - m_position, 0, n);
        m_buffer.append(static_cast<const char *>(data), kept);
        m_position += n;
        if (m_buffer.size() >= kFlushAt)
            flush();
    }
    void int32(qint32 value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        append(bytes, 4);
    }
    void float32(float value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        append(bytes, 4);
    }

    bool finish(QString *error)
    {
        flush();
        m_file.close();
        if (m_failed)
            *error = QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        return !m_failed;
    }

private:
    void flush()
    {
        if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size())
            m_failed = true;
        m_buffer.clear();
    }

    static constexpr qsizetype kFlushAt = 4 << 20;
    QFile m_file;
    qint64 m_limit;
    qint64 m_position = 0;
    QByteArray m_buffer;
    bool m_failed = false;
};

// A triangular filter bank on the Slaney mel scale over the 201 FFT bins of
// a 400-sample window at 16 kHz, each triangle normalized to unit area.
std::vector<float> melFilters(int mels)
{
    auto toMel = [](double hz) {
        return hz < 1000 ? hz / (200.0 / 3) : 15 + std::log(hz / 1000) / (std::log(6.4) / 27);
    };
    auto toHz = [](double mel) {
        return mel < 15 ? mel * (200.0 / 3) : 1000 * std::exp((mel - 15) * (std::log(6.4) / 27));
    };
    std::vector<double> edges(size_t(mels) + 2);
    const double top = toMel(kSampleRate / 2.0);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = toHz(top * double(i) / double(mels + 1));
    std::vector<float> bank(size_t(mels) * kFftBins, 0.0f);
    for (int m = 0; m < mels; ++m) {
        const double low = edges[size_t(m)], centre = edges[size_t(m) + 1], high = edges[size_t(m) + 2];
        for (int k = 0; k < kFftBins; ++k) {
            const double hz = double(k) * kSampleRate / (2.0 * (kFftBins - 1));
            const double rise = (hz - low) / (centre - low), fall = (high - hz) / (high - centre);
            const double weight = std::max(0.0, std::min(rise, fall));
            bank[size_t(m) * kFftBins + size_t(k)] = float(weight * 2.0 / (high - low));
        }
    }
    return bank;
}

// The byte-level BPE vocabulary's text tokens, stood in for by printable
// ASCII: the 94 visible characters first and the lone space at 220, where the
// real vocabulary has them (the decoder looks the space up by its text and
// stops with an exception when it is missing), then " a", " b", … " aa", …,
// all distinct, so whatever a random model decodes is valid UTF-8. The loader
// adds the special tokens (end of text, languages, timestamps) itself.
std::string token(int id)
{
    if (id < 94)
        return std::string(1, char('!' + id));
    if (id == 220)
        return " ";
    std::string word;
    for (int n = id - 94;; n = n / 26 - 1) {
        word.insert(word.begin(), char('a' + n % 26));
        if (n < 26)
            break;
    }
    return ' ' + word;
}

struct Tensor {
    std::string name;
    std::vector<qint32> ne; // ggml order: the fastest-varying dimension first
    bool half = false;
    bool gain = false; // a layer norm's weight: around 1, not 0
};

// The tensors in the order the PyTorch checkpoint lists them.
std::vector<Tensor> tensorsOf(const Shape &shape)
{
    const qint32 w = shape.width;
    std::vector<Tensor> tensors;
    auto vector = [&](std::string name, qint32 n) {
        const bool gain = name.ends_with("ln.weight") || name.ends_with("ln_post.weight");
        tensors.push_back({std::move(name), {n}, false, gain});
    };
    auto matrix = [&](std::string name, qint32 columns, qint32 rows) {
        tensors.push_back({std::move(name), {columns, rows}, true, false});
    };
    auto attention = [&](const std::string &prefix) {
        matrix(prefix + ".query.weight", w, w);
        vector(prefix + ".query.bias", w);
        matrix(prefix + ".key.weight", w, w);
        matrix(prefix + ".value.weight", w, w);
        vector(prefix + ".value.bias", w);
        matrix(prefix + ".out.weight", w, w);
        vector(prefix + ".out.bias", w);
    };
    auto mlp = [&](const std::string &prefix) {
        matrix(prefix + "mlp.0.weight", w, 4 * w);
        vector(prefix + "mlp.0.bias", 4 * w);
        matrix(prefix + "mlp.2.weight", 4 * w, w);
        vector(prefix + "mlp.2.bias", w);
        vector(prefix + "mlp_ln.weight", w);
        vector(prefix + "mlp_ln.bias", w);
    };

    tensors.push_back({"encoder.positional_embedding", {w, shape.audioCtx}, false, false});
    tensors.push_back({"encoder.conv1.weight", {3, shape.mels, w}, true, false});
    tensors.push_back({"encoder.conv1.bias", {1, w}, false, false});
    tensors.push_back({"encoder.conv2.weight", {3, w, w}, true, false});
    tensors.push_back({"encoder.conv2.bias", {1, w}, false, false});
    for (int i = 0; i < shape.layers; ++i) {
        const std::string block = "encoder.blocks." + std::to_string(i) + '.';
        attention(block + "attn");
        vector(block + "attn_ln.weight", w);
        vector(block + "attn_ln.bias", w);
        mlp(block);
    }
    vector("encoder.ln_post.weight", w);
    vector("encoder.ln_post.bias", w);

    tensors.push_back({"decoder.positional_embedding", {w, shape.textCtx}, false, false});
    matrix("decoder.token_embedding.weight", w, shape.vocab);
    for (int i = 0; i < shape.layers; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i) + '.';
        attention(block + "attn");
        vector(block + "attn_ln.weight", w);
        vector(block + "attn_ln.bias", w);
        attention(block + "cross_attn");
        vector(block + "cross_attn_ln.weight", w);
        vector(block + "cross_attn_ln.bias", w);
        mlp(block);
    }
    vector("decoder.ln.weight", w);
    vector("decoder.ln.bias", w);
    return tensors;
}

// Random f16 weights come from one pool, read from a random place for each
// tensor: drawing tens of millions of values one by one would make writing the
// tiny shape slow, and nothing here needs them independent.
class HalfPool
{
public:
    explicit HalfPool(Random &random)
        : m_bytes(kValues * 2, Qt::Uninitialized)
    {
        for (qsizetype i = 0; i < kValues; ++i) {
            const qfloat16 value(random.uniform(kWeightRange));
            quint16 bits;
            std::memcpy(&bits, &value, sizeof bits);
            qToLittleEndian(bits, m_bytes.data() + 2 * i);
        }
    }

    void write(Sink &sink, qint64 count, Random &random) const
    {
        qint64 at = qint64(random.next() % quint64(kValues));
        while (count > 0) {
            const qint64 n = std::min(count, kValues - at);
            sink.append(m_bytes.constData() + 2 * at, 2 * n);
            count -= n;
            at = 0;
        }
    }

private:
    static constexpr qint64 kValues = 1 << 20;
    QByteArray m_bytes;
};

} // namespace

QStringList VelTestWhisperModel::shapes()
{
    QStringList names;
    for (const Shape &shape : kShapes)
        names << QString::fromLatin1(shape.name);
    return names;
}

bool VelTestWhisperModel::write(const QString &path, const QString &shapeName, QString *error, quint64 seed,
    qint64 truncateAt, Layout *layout)
{
    QString ignored;
    if (!error)
        error = &ignored;
    const Shape *shape = nullptr;
    for (const Shape &candidate : kShapes) {
        if (shapeName == QLatin1String(candidate.name))
            shape = &candidate;
    }
    if (!shape) {
        *error = QStringLiteral("unknown shape '%1' (known: %2)")
                     .arg(shapeName, shapes().join(QStringLiteral(", ")));
        return false;
    }

    Sink sink(path, truncateAt);
    if (!sink.open(error))
        return false;
    Layout where;
    Random random(seed);

    sink.append("lmgg", 4); // 0x67676d6c, little-endian
    for (const qint32 value : {shape->vocab, shape->audioCtx, shape->width, shape->heads, shape->layers,
             shape->textCtx, shape->width, shape->heads, shape->layers, shape->mels, kFtypeF16})
        sink.int32(value);

    where.melFilters = sink.position();
    sink.int32(shape->mels);
    sink.int32(kFftBins);
    for (const float value : melFilters(shape->mels))
        sink.float32(value);

    where.vocabulary = sink.position();
    const int textTokens = shape->vocab >= kFirstMultilingualVocab ? 50257 : 50256;
    sink.int32(textTokens);
    for (int id = 0; id < textTokens; ++id) {
        const std::string text = token(id);
        sink.int32(qint32(text.size()));
        sink.append(text.data(), qint64(text.size()));
    }

    where.tensors = sink.position();
    const HalfPool pool(random);
    for (const Tensor &tensor : tensorsOf(*shape)) {
        sink.int32(qint32(tensor.ne.size()));
        sink.int32(qint32(tensor.name.size()));
        sink.int32(tensor.half ? kTypeF16 : kTypeF32);
        qint64 elements = 1;
        for (const qint32 n : tensor.ne) {
            sink.int32(n);
            elements *= n;
        }
        sink.append(tensor.name.data(), qint64(tensor.name.size()));
        where.lastTensorData = sink.position();
        if (tensor.half) {
            pool.write(sink, elements, random);
        } else {
            for (qint64 i = 0; i < elements; ++i)
                sink.float32((tensor.gain ? 1.0f : 0.0f) + random.uniform(kWeightRange));
        }
    }
    where.bytes = sink.position();

    if (!sink.finish(error))
        return false;
    if (layout)
        *layout = where;
    return true;
}
