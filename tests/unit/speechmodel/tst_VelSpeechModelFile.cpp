// Inspecting a Whisper model file: the files the test writer makes (the real
// layout and architecture) are recognized for what they are, and every way a
// file can be wrong (absent, not a file, not a model, cut short, absurd
// counts, the wrong tensors) is named, without hanging or crashing on any
// bytes.

#include "VelSpeechModelFile.h"
#include "VelTestWhisperModel.h"

#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

using Problem = VelSpeechModelFile::Problem;
Q_DECLARE_METATYPE(VelSpeechModelFile::Problem)

namespace {

QByteArray int32Bytes(qint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QString number(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestVelSpeechModelFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writtenModelsAreRecognized_data();
    void writtenModelsAreRecognized();
    void problemsAreNamed_data();
    void problemsAreNamed();
    void everyCutShortFileIsTruncated();
    void hostileBytesAreReportedNotFollowed();

private:
    QString variant(const QString &name, const QList<QPair<qint64, QByteArray>> &patches, qint64 keep = -1);

    QTemporaryDir m_dir;
    QString m_mini;
    QByteArray m_miniBytes;
    VelTestWhisperModel::Layout m_layout;
};

void TestVelSpeechModelFile::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_mini = m_dir.filePath(QStringLiteral("mini.bin"));
    QString error;
    QVERIFY2(VelTestWhisperModel::write(m_mini, QStringLiteral("mini"), &error, 1, -1, &m_layout),
        qPrintable(error));
    QFile file(m_mini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_miniBytes = file.readAll();
    QCOMPARE(m_miniBytes.size(), m_layout.bytes);
}

// A copy of the mini model with bytes overwritten, cut after `keep` bytes when given.
QString TestVelSpeechModelFile::variant(
    const QString &name, const QList<QPair<qint64, QByteArray>> &patches, qint64 keep)
{
    QByteArray bytes = m_miniBytes;
    for (const auto &[at, with] : patches)
        bytes.replace(at, with.size(), with);
    if (keep >= 0)
        bytes.truncate(keep);
    const QString path = m_dir.filePath(name);
    if (!writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestVelSpeechModelFile::writtenModelsAreRecognized_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("multilingual");
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<int>("layers");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("vocab");

    const QStringList both {QStringLiteral("zh"), QStringLiteral("en")};
    QTest::newRow("mini") << "mini"
                          << "custom" << true << both << 2 << 128 << 51865;
    QTest::newRow("tiny") << "tiny"
                          << "tiny" << true << both << 4 << 384 << 51865;
    QTest::newRow("tiny.en") << "tiny.en"
                             << "tiny" << false << QStringList {QStringLiteral("en")} << 4 << 384 << 51864;
}

void TestVelSpeechModelFile::writtenModelsAreRecognized()
{
    QFETCH(QString, shape);
    const QString path = m_dir.filePath(shape + QStringLiteral(".bin"));
    QString error;
    QVERIFY2(VelTestWhisperModel::write(path, shape, &error), qPrintable(error));

    const VelSpeechModelFile model = VelSpeechModelFile::inspect(path);
    QVERIFY2(model.ok(), qPrintable(model.problemText));
    QVERIFY(model.problemText.isEmpty());
    QCOMPARE(model.path, path);
    QCOMPARE(model.bytes, QFileInfo(path).size());
    QTEST(model.size, "size");
    QTEST(model.multilingual, "multilingual");
    QTEST(model.languages(), "languages");
    QTEST(model.audioLayers, "layers");
    QTEST(model.textLayers, "layers");
    QTEST(model.width, "width");
    QTEST(model.vocab, "vocab");
    QCOMPARE(model.mels, 80);
    QCOMPARE(model.ftype, 1);
}

void TestVelSpeechModelFile::problemsAreNamed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Problem>("problem");
    QTest::addColumn<QString>("text");

    const qint64 hparams = 4; // after the magic, eleven int32s
    const qint64 tensors = m_layout.tensors;
    const qint64 bytes = m_layout.bytes;

    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("absent.bin")) << Problem::Missing
                             << "does not exist";
    QTest::newRow("empty path") << QString() << Problem::Missing << "does not exist";
    QTest::newRow("folder") << m_dir.path() << Problem::Unreadable << "cannot be read: it is a folder";
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QTest::newRow("fifo, no writer") << fifo << Problem::Unreadable
                                     << "cannot be read: it is not a regular file";
    const QString locked = variant(QStringLiteral("locked.bin"), {});
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    QTest::newRow("no read permission") << locked << Problem::Unreadable << "cannot be read: ";

    QTest::newRow("zero bytes") << variant(QStringLiteral("empty.bin"), {}, 0) << Problem::Truncated
                                << "is empty";
    QTest::newRow("wrong magic") << variant(QStringLiteral("gguf.bin"), {{0, "GGUF"}}) << Problem::NotAModel
                                 << "is not a Whisper model (it does not start with the ggml magic)";
    QTest::newRow("text file") << variant(QStringLiteral("notes.txt"), {{0, "hello"}}, 5)
                               << Problem::NotAModel << "ggml magic";
    QTest::newRow("cut in the magic") << variant(QStringLiteral("cut-magic.bin"), {}, 2) << Problem::Truncated
                                      << "in the header after 2 bytes";
    QTest::newRow("cut in the header") << variant(QStringLiteral("cut-header.bin"), {},
        20) << Problem::Truncated << "is truncated: it ends in the header after 20 bytes";
    QTest::newRow("cut in the mel filters")
        << variant(QStringLiteral("cut-mel.bin"), {}, m_layout.melFilters + 100) << Problem::Truncated
        << "in the mel filters";
    QTest::newRow("cut in the vocabulary")
        << variant(QStringLiteral("cut-vocab.bin"), {}, m_layout.vocabulary + 1000) << Problem::Truncated
        << QStringLiteral("is truncated: it ends in the vocabulary after %1 bytes")
               .arg(number(m_layout.vocabulary + 1000));
    QTest::newRow("cut in the last tensor's header")
        << variant(QStringLiteral("cut-record.bin"), {}, m_layout.lastTensorData - 5) << Problem::Truncated
        << QStringLiteral("is truncated: %1 of %2 bytes")
               .arg(number(m_layout.lastTensorData - 5), number(bytes));
    QTest::newRow("cut in the last tensor's data")
        << variant(QStringLiteral("cut-data.bin"), {}, bytes - 100) << Problem::Truncated
        << QStringLiteral("is truncated: %1 of %2 bytes").arg(number(bytes - 100), number(bytes));

    QTest::newRow("negative vocabulary size")
        << variant(QStringLiteral("vocab.bin"), {{hparams, int32Bytes(-1)}}) << Problem::NotAModel
        << "is not a Whisper model (its header gives n_vocab as -1)";
    QTest::newRow("a billion audio layers")
        << variant(QStringLiteral("layers.bin"), {{hparams + 16, int32Bytes(1 << 30)}}) << Problem::NotAModel
        << "n_audio_layer as 1073741824";
    QTest::newRow("no mel bands") << variant(QStringLiteral("mels.bin"), {{hparams + 36, int32Bytes(0)}})
                                  << Problem::NotAModel << "n_mels as 0";
    QTest::newRow("negative ftype") << variant(QStringLiteral("ftype.bin"), {{hparams + 40, int32Bytes(-3)}})
                                    << Problem::NotAModel << "ftype as -3";
    QTest::newRow("absurd mel filter bank")
        << variant(QStringLiteral("bank.bin"), {{m_layout.melFilters, int32Bytes(-80)}}) << Problem::NotAModel
        << "mel filter bank";
    QTest::newRow("negative token count")
        << variant(QStringLiteral("tokens.bin"), {{m_layout.vocabulary, int32Bytes(-5)}})
        << Problem::NotAModel << "its vocabulary claims -5 tokens";
    QTest::newRow("4 GB token") << variant(
        QStringLiteral("token.bin"), {{m_layout.vocabulary + 4, int32Bytes(-16)}})
                                << Problem::NotAModel
                                << "token 0 of its vocabulary is 4,294,967,280 bytes long";
    QTest::newRow("seven dimensions") << variant(QStringLiteral("dims.bin"), {{tensors, int32Bytes(7)}})
                                      << Problem::NotAModel << "tensor 0 has 7 dimensions";
    QTest::newRow("long tensor name")
        << variant(QStringLiteral("name.bin"), {{tensors + 4, int32Bytes(1000)}}) << Problem::NotAModel
        << "tensor 0 has a name of 1000 bytes";
    QTest::newRow("unknown tensor type")
        << variant(QStringLiteral("type.bin"), {{tensors + 8, int32Bytes(99)}}) << Problem::NotAModel
        << "has the unknown type 99";
    QTest::newRow("empty dimension") << variant(QStringLiteral("zero.bin"), {{tensors + 12, int32Bytes(0)}})
                                     << Problem::NotAModel << "tensor 0 has a dimension of 0";

    // The first tensor is encoder.positional_embedding, 128 × 1500 f32.
    const qint64 firstName = tensors + 12 + 2 * 4;
    QTest::newRow("unknown tensor")
        << variant(QStringLiteral("renamed.bin"), {{firstName, "ENCODER"}}) << Problem::UnknownShape
        << "does not fit the Whisper architecture (it has the unknown tensor 'ENCODER.positional_embedding')";
    QTest::newRow("transposed tensor")
        << variant(QStringLiteral("transposed.bin"), {{tensors + 12, int32Bytes(1500) + int32Bytes(128)}})
        << Problem::UnknownShape
        << "tensor 'encoder.positional_embedding' is 1,500 × 128, expected 128 × 1,500";
    QTest::newRow("text and audio widths differ")
        << variant(QStringLiteral("widths.bin"), {{hparams + 24, int32Bytes(256)}}) << Problem::UnknownShape
        << "its text width 256 differs from its audio width 128";
    const qint64 space = m_miniBytes.indexOf(int32Bytes(1) + ' ', m_layout.vocabulary) + 4;
    QVERIFY(space > m_layout.vocabulary && space < tensors);
    QTest::newRow("no space token") << variant(QStringLiteral("nospace.bin"), {{space, "_"}})
                                    << Problem::UnknownShape << "its vocabulary has no ' ' token";
    QTest::newRow("unknown weight type")
        << variant(QStringLiteral("ftype99.bin"), {{hparams + 40, int32Bytes(2099)}}) << Problem::UnknownShape
        << "its weights are of type 99";
}

void TestVelSpeechModelFile::problemsAreNamed()
{
    QFETCH(QString, path);
    QFETCH(Problem, problem);
    QFETCH(QString, text);
    if (QByteArray(QTest::currentDataTag()) == "no read permission" && ::geteuid() == 0)
        QSKIP("root reads any file");

    const VelSpeechModelFile model = VelSpeechModelFile::inspect(path);
    QCOMPARE(model.problem, problem);
    QVERIFY2(model.problemText.contains(text), qPrintable(model.problemText));
    QVERIFY(!model.ok());
}

// A download or copy stopped anywhere, in the header, the mel filters, the
// vocabulary, a tensor record or the weights, is never taken for a model.
void TestVelSpeechModelFile::everyCutShortFileIsTruncated()
{
    std::set<qint64, std::greater<>> cuts;
    auto around = [&](qint64 at, qint64 before, qint64 after) {
        for (qint64 cut = at - before; cut <= at + after; ++cut)
            cuts.insert(std::clamp<qint64>(cut, 0, m_layout.bytes - 1));
    };
    around(0, 0, 60);
    around(m_layout.melFilters, 2, 10);
    around(m_layout.vocabulary, 2, 40);
    around(m_layout.tensors, 2, 80);
    around(m_layout.lastTensorData, 40, 2);
    around(m_layout.bytes - 1, 2, 0);
    QRandomGenerator random(7);
    for (int i = 0; i < 200; ++i)
        cuts.insert(qint64(random.bounded(quint64(m_layout.bytes))));

    // One copy, shortened step by step.
    const QString path = variant(QStringLiteral("shrinking.bin"), {});
    for (const qint64 cut : cuts) {
        QVERIFY(QFile::resize(path, cut));
        const VelSpeechModelFile model = VelSpeechModelFile::inspect(path);
        QVERIFY2(model.problem == Problem::Truncated,
            qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(model.problemText)));
    }
}

// Overwritten counts, lengths, dimensions and types in every record before
// the weights: whatever they say, inspecting reads no further than the file,
// allocates nothing they ask for, and names a problem (or finds the file
// still sound).
void TestVelSpeechModelFile::hostileBytesAreReportedNotFollowed()
{
    QList<qint64> fields;
    for (qint64 at = 0; at < 48; at += 4)
        fields << at;
    fields << m_layout.melFilters << m_layout.melFilters + 4 << m_layout.vocabulary << m_layout.vocabulary + 4
           << m_layout.vocabulary + 12;
    for (qint64 at = m_layout.tensors; at < m_layout.tensors + 24; at += 4)
        fields << at;
    for (qint64 at = m_layout.lastTensorData - 33; at < m_layout.lastTensorData - 13; at += 4)
        fields << at;
    const qint32 values[] = {0, 1, -1, 2, 3, 4, 5, 31, 256, 257, 1 << 20, 0x7fffffff, qint32(0x80000000)};

    QFile file(variant(QStringLiteral("hostile.bin"), {}));
    QVERIFY(file.open(QIODevice::ReadWrite));
    int sound = 0;
    auto inspectWith = [&](qint64 at, const QByteArray &bytes) {
        QVERIFY(file.seek(at) && file.write(bytes) == bytes.size() && file.flush());
        const VelSpeechModelFile model = VelSpeechModelFile::inspect(file.fileName());
        QVERIFY2(model.ok() == model.problemText.isEmpty(), qPrintable(model.problemText));
        sound += model.ok() ? 1 : 0;
        const QByteArray original = m_miniBytes.mid(at, bytes.size());
        QVERIFY(file.seek(at) && file.write(original) == original.size() && file.flush());
    };
    for (const qint64 at : fields) {
        for (const qint32 value : values) {
            inspectWith(at, int32Bytes(value));
            if (QTest::currentTestFailed())
                return;
        }
    }
    QRandomGenerator random(11);
    for (int i = 0; i < 300; ++i) {
        const qint64 at = qint64(random.bounded(quint64(m_layout.tensors + 4096)));
        inspectWith(at, QByteArray(1 + int(random.bounded(8)), char(random.bounded(256))));
        if (QTest::currentTestFailed())
            return;
    }
    // A few rewrites leave it a model (a token's text, a weight); most do not.
    QVERIFY(sound > 0);
    QVERIFY(VelSpeechModelFile::inspect(file.fileName()).ok());
}

QTEST_GUILESS_MAIN(TestVelSpeechModelFile)
#include "tst_VelSpeechModelFile.moc"
