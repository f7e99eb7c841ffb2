#include "VelWavFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

void putLE32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putLE16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

quint32 le32(const QByteArray &data, qint64 at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

quint16 le16(const QByteArray &data, qint64 at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

} // namespace

QByteArray VelWavFile::header(quint32 dataSize)
{
    return header(dataSize, Format());
}

QByteArray VelWavFile::header(quint32 dataSize, const Format &format)
{
    QByteArray out;
    out.reserve(kHeaderSize);
    out.append("RIFF", 4);
    putLE32(out, 36 + dataSize);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    putLE32(out, 16);
    putLE16(out, 1); // PCM
    putLE16(out, format.channels);
    putLE32(out, format.sampleRate);
    putLE32(out, format.byteRate());
    putLE16(out, format.blockAlign());
    putLE16(out, format.bitsPerSample);
    out.append("data", 4);
    putLE32(out, dataSize);
    return out;
}

std::optional<VelWavFile::Info> VelWavFile::parse(const QByteArray &head)
{
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return std::nullopt;
    Info info;
    info.riffSize = le32(head, 4);
    bool haveFormat = false;
    qint64 at = 12;
    // Walk the chunks; sizes come from the file, so every step is bounded.
    while (at + 8 <= head.size()) {
        const QByteArray id = head.mid(at, 4);
        const quint32 size = le32(head, at + 4);
        const qint64 body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > head.size())
                return std::nullopt;
            if (le16(head, body) != 1) // PCM only
                return std::nullopt;
            info.format.channels = le16(head, body + 2);
            info.format.sampleRate = le32(head, body + 4);
            info.format.bitsPerSample = le16(head, body + 14);
            haveFormat
                = info.format.channels > 0 && info.format.sampleRate > 0 && info.format.bitsPerSample > 0;
        } else if (id == "data") {
            if (!haveFormat)
                return std::nullopt;
            info.dataOffset = body;
            info.dataSize = size;
            return info;
        }
        at = body + qint64(size) + (size & 1);
    }
    return std::nullopt;
}

std::optional<VelWavFile::Info> VelWavFile::parseFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Headers with extra chunks are longer than 44 bytes; 64 KiB is plenty.
    return parse(file.read(64 * 1024));
}

bool VelWavFile::patchSizes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray head = file.read(kHeaderSize);
    const auto info = parse(head);
    if (!info || info->dataOffset != kHeaderSize)
        return false;
    const qint64 onDisk = file.size() - kHeaderSize;
    if (onDisk < 0)
        return false;
    // Only whole sample frames: players read a half frame as noise or refuse
    // the file.
    const qint64 align = std::max<qint64>(info->format.blockAlign(), 1);
    const qint64 length = onDisk - onDisk % align;
    if (length > qint64(0xFFFFFFFFu - 36))
        return false;
    if (length != onDisk && !file.resize(kHeaderSize + length))
        return false;
    if (info->dataSize == quint32(length) && info->riffSize == quint32(36 + length))
        return true;
    QByteArray riff, data;
    putLE32(riff, quint32(36 + length));
    putLE32(data, quint32(length));
    return file.seek(4) && file.write(riff) == 4 && file.seek(40) && file.write(data) == 4 && file.flush();
}

bool VelWavFile::writeSizes(int fd, quint32 dataSize)
{
    if (fd < 0 || dataSize > 0xFFFFFFFFu - 36)
        return false;
    char riff[4], data[4];
    qToLittleEndian<quint32>(36 + dataSize, riff);
    qToLittleEndian<quint32>(dataSize, data);
    return ::pwrite(fd, riff, 4, 4) == 4 && ::pwrite(fd, data, 4, 40) == 4;
}

std::optional<QByteArray> VelWavFile::readPcm16kMono(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QString why;
    auto pcm = pcm16kMonoOf(file.readAll(), &why);
    if (!pcm && error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return pcm;
}

std::optional<QByteArray> VelWavFile::pcm16kMonoOf(const QByteArray &file, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const auto info = parse(file.left(64 * 1024));
    if (!info)
        return fail(QStringLiteral("not a PCM WAV file"));
    if (info->format.bitsPerSample != 16)
        return fail(
            QStringLiteral("%1-bit; only 16-bit PCM WAV files can be read").arg(info->format.bitsPerSample));
    if (info->format.sampleRate < kMinSampleRate || info->format.sampleRate > kMaxSampleRate)
        return fail(QStringLiteral("sample rate %1 Hz is out of range (%2-%3)")
                        .arg(info->format.sampleRate)
                        .arg(kMinSampleRate)
                        .arg(kMaxSampleRate));
    // A file cut short keeps what it has; a size never filled in (0) means
    // "to the end".
    const qint64 available = file.size() - info->dataOffset;
    const qint64 length = std::min<qint64>(available, info->dataSize ? info->dataSize : available);
    return to16kMono(QByteArrayView(file).sliced(info->dataOffset, length), info->format.channels,
        info->format.sampleRate);
}

QByteArray VelWavFile::to16kMono(QByteArrayView samples, int channels, quint32 sampleRate)
{
    constexpr quint32 kRate = 16000;
    if (channels < 1 || sampleRate == 0)
        return {};
    const qsizetype frames = samples.size() / (2 * channels);
    auto monoAt = [&](qsizetype frame) {
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += qFromLittleEndian<qint16>(samples.data() + 2 * (frame * channels + c));
        return sum / channels;
    };
    if (sampleRate == kRate && channels == 1)
        return samples.first(frames * 2).toByteArray();

    // Channels are mixed down; other rates are resampled linearly.
    const qsizetype outFrames = sampleRate == kRate ? frames : qsizetype(double(frames) * kRate / sampleRate);
    QByteArray out(outFrames * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < outFrames; ++i) {
        double value;
        if (sampleRate == kRate) {
            value = monoAt(i);
        } else {
            const double at = double(i) * sampleRate / kRate;
            const qsizetype left = qsizetype(at);
            const double frac = at - double(left);
            const double a = monoAt(std::min(left, frames - 1));
            const double b = monoAt(std::min(left + 1, frames - 1));
            value = a + (b - a) * frac;
        }
        const qint16 sample = qint16(std::clamp(std::lround(value), -32768L, 32767L));
        qToLittleEndian(sample, out.data() + 2 * i);
    }
    return out;
}
