/*
 * Uploads recording files to the object store and reports each result through a callback. The
 * singleton builds one VelOSSClient from the service configuration. Each upload copies that client
 * and runs a blocking, streamed put on a pool of up to four threads. It then fills an Upload with
 * either the presigned public URL or the failure's text, HTTP status and file state. The
 * two-argument form wraps the detailed one and passes on only success and result; callbacks run on
 * the pool thread, not on the caller's.
 */
#include "VelaliyunOSSUtil.h"

#include "util/VelLog.h"
#include "util/VelServiceConfig.h"

#include <QFile>
#include <QThread>

VelaliyunOSSUtil &VelaliyunOSSUtil::sharedVelaliyunOSSUtil()
{
    // Allocated once and never deleted, so the pool and the client live until the process ends.
    static VelaliyunOSSUtil *util = new VelaliyunOSSUtil;
    return *util;
}

VelaliyunOSSUtil::VelaliyunOSSUtil()
{
    m_uploadQueue.setObjectName(QStringLiteral("uploadvoice"));
    // Several uploads may run at once, each blocking one thread until done.
    m_uploadQueue.setMaxThreadCount(4);
    // The client must exist before any upload dereferences it; a later init_config replaces it for
    // new uploads only, since queued ones hold their own copy.
    init_config();
}

void VelaliyunOSSUtil::init_config()
{
    const auto &config = VelServiceConfig::current();
    // A fixed key pair with an empty security token.
    m_client = std::make_unique<VelOSSClient>(config.ossEndpoint, config.ossAccessKeyId, config.ossAccessKeySecret,
                                              QString());
}

void VelaliyunOSSUtil::uploadRecordWavFileWithFileName(const QString &fileName, const QString &filePath,
                                                       std::function<void(bool, const QString &)> callback)
{
    uploadRecordWavFile(fileName, filePath, QByteArray(), [callback](const Upload &upload) {
        if (callback)
            callback(upload.success, upload.result);
    });
}

void VelaliyunOSSUtil::uploadRecordWavFile(const QString &fileName, const QString &filePath,
    const QByteArray &knownMD5, std::function<void(const Upload &)> callback)
{
    // The client is read on the pool thread; keep the one current now.
    const VelOSSClient client = *m_client;
    m_uploadQueue.start([client, fileName, filePath, knownMD5, callback] {
        QThread::currentThread()->setObjectName(QStringLiteral("uploadvoice"));
        Upload upload;
        upload.contentMD5 = knownMD5;
        // Streamed from the file: an hour of audio is over 100 MB.
        const auto failure = client.putRegularFile(
            kBucketName, fileName, filePath, upload.contentMD5, [](qint64 step, qint64 sent, qint64 total) {
                velLog(QStringLiteral("当前上传长度：%1\n当前已经上传总长度：%2\n待上传的总长度：%3")
                           .arg(step)
                           .arg(sent)
                           .arg(total));
            });
        if (failure) {
            velLog(QStringLiteral("WAV文件上传失败 :%1").arg(failure->text));
            upload.result = failure->text;
            upload.httpStatus = failure->httpStatus;
            upload.file = failure->file;
        } else {
            upload.success = true;
            upload.result = client.presignPublicURLWithBucketName(kBucketName, fileName);
        }
        if (callback)
            callback(upload);
    });
}
