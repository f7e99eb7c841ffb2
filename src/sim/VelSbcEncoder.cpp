/*
 * Wraps an SBC encoder set up for 16 kHz mono, 16 blocks by 8 subbands, loudness allocation,
 * bitpool 12 and little-endian samples. It cuts 16-bit PCM into fixed-size encoded frames.
 */
#include "VelSbcEncoder.h"

#include "speech/VelWavFile.h"


#include <sbc/sbc.h>

#include <cstring>

struct VelSbcEncoder::Encoder {
    sbc_t sbc;
};

VelSbcEncoder::VelSbcEncoder()
    : m_encoder(std::make_unique<Encoder>())
{
    sbc_t &sbc = m_encoder->sbc;
    sbc_init(&sbc, 0);
    sbc.frequency = SBC_FREQ_16000;
    sbc.blocks = SBC_BLK_16;
    sbc.subbands = SBC_SB_8;
    sbc.mode = SBC_MODE_MONO;
    sbc.allocation = SBC_AM_LOUDNESS;
    sbc.bitpool = 12;
    sbc.endian = SBC_LE;
}

VelSbcEncoder::~VelSbcEncoder()
{
    sbc_finish(&m_encoder->sbc);
}

QList<QByteArray> VelSbcEncoder::encode(const QByteArray &pcm)
{
    QList<QByteArray> frames;
    constexpr int chunkBytes = kSamplesPerFrame * 2;
    for (qsizetype offset = 0; offset < pcm.size(); offset += chunkBytes) {
        // Zero-filled, so a short final chunk is padded with silence rather than dropped.
        unsigned char in[chunkBytes] = {};
        std::memcpy(in, pcm.constData() + offset, size_t(std::min<qsizetype>(chunkBytes, pcm.size() - offset)));
        unsigned char out[64];
        ssize_t written = 0;
        const ssize_t used = sbc_encode(&m_encoder->sbc, in, sizeof in, out, sizeof out, &written);
        // Stops at the first chunk that does not yield exactly one full frame, and returns the
        // frames made so far.
        if (used <= 0 || written != kFrameSize)
            break;
        frames.append(QByteArray(reinterpret_cast<const char *>(out), kFrameSize));
    }
    return frames;
}

QByteArray VelSbcEncoder::readWavAs16kMono(const QString &path, QString *error)
{
    return VelWavFile::readPcm16kMono(path, error).value_or(QByteArray());
}
