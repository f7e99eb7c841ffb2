#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QFile;

// Receives audio levels for the visible voice HUD. Both calls are optional
// (the defaults do nothing) and arrive on the thread that measured the level.
class VelAudioObjectManagerDelegate
{
public:
    virtual ~VelAudioObjectManagerDelegate() = default;
    virtual void getAudioDecibelValue(int32_t level) { Q_UNUSED(level); }
    virtual void hideMicrophoneLevel() { }
};

// The recording writer (a WAV file in the Documents folder per smart
// recording or caption session) and the audio level meter.
class VelAudioObjectManager
{
public:
    struct RecorderSettings {
        double sampleRate = 16000.0;
        QString formatId = QStringLiteral("lpcm");
        int linearPcmBitDepth = 16;
        int numberOfChannels = 1;
    };

    static VelAudioObjectManager &sharedManager();

    // Opens "<MAC> <yyyyMMddHHmmss> <kind>.wav" in the recordings folder.
    // A file of that name already there (a recording begun in the same
    // second) is kept: the new one is "<MAC> <stamp> <kind> (2).wav", and so on.
    void beginRecordWithRecordorZhiMu(const QString &kind);
    // Appends a chunk while a recording is open; nothing otherwise. At least
    // once a second the samples are flushed to the disk and the header's
    // sizes brought up to date, so a crash or a power cut leaves a file that
    // plays and says what it holds (to within a second).
    void writePcmData(const QByteArray &pcm);
    // Closes the recording and fills in the WAV header's sizes. False (and
    // logged) when there is no file or its sizes could not be written.
    bool endRecord();

    // Seconds of audio, rounded ("%.f"), from the WAV header.
    QString getAudioDurationWithFilePath(const QString &path) const;
    static RecorderSettings GetAudioRecorderSettingDictWithChannelNum(int channels);

    // Decibel level of a chunk of 16-bit samples: 0 for a missing chunk (and
    // no delegate call); the lowest level (INT32_MIN) for silence or a chunk
    // too short to hold a sample.
    int32_t isQuite(const std::optional<QByteArray> &pcm);
    static int32_t levelOf(const QByteArray &pcm);
    void endAudioLevelCheck();

    void setDelegate(std::weak_ptr<VelAudioObjectManagerDelegate> delegate);

    QString createTime() const;
    QString fileName() const;
    QString recordTitle() const;
    QString audioFilePath() const;
    QString filePath() const;
    bool isRecordingOpen() const;

    // Repairs recordings that a crash left with an unfinished header.
    static int repairUnfinishedRecordings(const QString &folder);

    // Told (on the thread that began it) of every recording file opened:
    // its name, title and path. The start-up wiring keeps a note of it, so a
    // recording the app does not live to end is saved at the next start.
    using RecordingOpened
        = std::function<void(const QString &fileName, const QString &recordTitle, const QString &filePath)>;
    void setRecordingOpened(RecordingOpened opened);

    static constexpr int kSizesEveryMs = 1000;

protected:
    VelAudioObjectManager();

private:
    std::shared_ptr<VelAudioObjectManagerDelegate> delegate() const;
    void closeSizesFd();
    void updateSizes();

    mutable QMutex m_mutex; // the file handle and the names: shared with the audio thread
    std::unique_ptr<QFile> m_fileHandler;
    QString m_createTime;
    QString m_fileName;
    QString m_recordTitle;
    QString m_filePath;
    bool m_writeFailed = false;
    int m_sizesFd = -1; // the same file without O_APPEND, for the header's sizes
    qint64 m_written = 0; // bytes of samples in the file
    QElapsedTimer m_sinceSizes;
    RecordingOpened m_opened;

    mutable QMutex m_delegateMutex;
    std::weak_ptr<VelAudioObjectManagerDelegate> m_delegate;
};
