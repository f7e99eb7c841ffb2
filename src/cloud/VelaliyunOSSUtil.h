#pragma once

#include "cloud/VelOSSClient.h"

#include <QThreadPool>

#include <functional>
#include <memory>

// Stores recordings in the object store, bucket "travikoffice", under their
// file name.
class VelaliyunOSSUtil
{
public:
    static VelaliyunOSSUtil &sharedVelaliyunOSSUtil();

    void init_config();
    const VelOSSClient &client() const { return *m_client; }

    // Uploads the file on the "uploadvoice" pool; the block runs there with
    // (YES, public play URL) or (NO, error text).
    void uploadRecordWavFileWithFileName(const QString &fileName, const QString &filePath,
                                         std::function<void(bool success, const QString &result)> callback);

    // The same with what the queue needs to judge a failure: the store's
    // HTTP status, whether the file was usable, and the file's digest (given
    // when known, so a retry does not read the whole file again).
    struct Upload {
        bool success = false;
        QString result; // play URL or error text
        int httpStatus = 0;
        VelOSSClient::PutFailure::File file = VelOSSClient::PutFailure::File::Usable;
        QByteArray contentMD5;
    };
    void uploadRecordWavFile(const QString &fileName, const QString &filePath, const QByteArray &knownMD5,
        std::function<void(const Upload &upload)> callback);

    static inline const QString kBucketName = QStringLiteral("travikoffice");

private:
    VelaliyunOSSUtil();

    std::unique_ptr<VelOSSClient> m_client;
    QThreadPool m_uploadQueue;
};
