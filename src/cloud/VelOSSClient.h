#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// A small client for the object store: put-object signed with the store's
// version-1 header scheme, and the public address of an object. The store is
// addressed virtual-host style (bucket name in front of the endpoint host).
class VelOSSClient
{
public:
    // bytes sent in this step, total sent, total expected
    using Progress = std::function<void(qint64, qint64, qint64)>;

    VelOSSClient(const QString &endpoint, const QString &accessKeyId, const QString &accessKeySecret,
                 const QString &securityToken = QString());

    // Uploads data under key and waits for the answer, running its own
    // network client on the calling thread. nullopt on success, else the
    // error text.
    std::optional<QString> putObject(const QString &bucket, const QString &key, const QByteArray &data,
                                     const Progress &progress, int timeoutSeconds = 120) const;

    // The same for the contents of a file, streamed from the disk: an hour of
    // audio is never held in memory.
    std::optional<QString> putObjectFromFile(const QString &bucket, const QString &key, const QString &filePath,
                                             const Progress &progress, int timeoutSeconds = 120) const;

    // What a file upload can run into, beyond the text.
    struct PutFailure {
        enum class File { Usable, Missing, NotRegular, Unreadable };
        QString text;
        int httpStatus = 0; // 0: no answer from the store
        File file = File::Usable;
    };
    // Uploads a regular file: a link is never followed, and a FIFO or a
    // device is never opened. contentMD5 is the base64 digest when it is
    // known already (not read again), else it is filled in from the file.
    std::optional<PutFailure> putRegularFile(const QString &bucket, const QString &key,
        const QString &filePath, QByteArray &contentMD5, const Progress &progress,
        int timeoutSeconds = 120) const;

    // scheme://bucket.host[:port]/<escaped key>
    QString presignPublicURLWithBucketName(const QString &bucket, const QString &key) const;

    // VERB\nContent-MD5\nContent-Type\nDate\n + canonical x-oss- headers + resource
    static QByteArray stringToSign(const QString &verb, const QString &contentMD5, const QString &contentType,
                                   const QString &date, const QMap<QString, QString> &ossHeaders,
                                   const QString &canonicalizedResource);
    // "OSS <AccessKeyId>:<base64 HMAC-SHA1 of the string to sign>"
    static QString authorization(const QString &accessKeyId, const QString &accessKeySecret,
                                 const QByteArray &stringToSign);
    // Names under "localhost" are the loopback host (RFC 6761): such a URL is
    // sent to 127.0.0.1 with its own name in the Host header. Other URLs are
    // returned unchanged and hostHeader is left empty.
    static QUrl connectableURL(const QUrl &url, QByteArray &hostHeader);
    // The text of a failed upload: the store's own Code and Message from an
    // XML refusal, else the HTTP status and reason (never the URL).
    static QString errorText(int status, const QString &reason, const QByteArray &body, const QString &clientText);

private:
    std::optional<PutFailure> put(const QString &bucket, const QString &key, const QByteArray &contentMD5,
        QIODevice *source, const QByteArray *data, const Progress &progress, int timeoutSeconds) const;

    QUrl m_endpoint;
    QString m_accessKeyId;
    QString m_accessKeySecret;
    QString m_securityToken;
};
