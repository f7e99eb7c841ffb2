#include "VelOSSClient.h"

#include "cloud/VelNetLogMask.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString httpDate()
{
    // The C locale keeps day and month names in English whatever the system locale is. The same
    // text goes into both the Date header and the signed string, so the two always match.
    return QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

QString contentTypeForKey(const QString &key)
{
    // Matched case-insensitively, so "a.WAV" is audio/wav, and every other key is
    // application/octet-stream. The type is also part of the signed string.
    if (key.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return QStringLiteral("audio/wav");
    return QStringLiteral("application/octet-stream");
}

} // namespace

QString VelOSSClient::errorText(int status, const QString &reason, const QByteArray &body, const QString &clientText)
{
    // The store answers a refusal with an XML document holding Code and Message.
    QString code;
    QString message;
    // A body that is empty or is not XML yields no StartElement, so code stays empty and the
    // generic transfer text is used.
    QXmlStreamReader xml(body);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Names are matched at any depth, and a later Code or Message overwrites an earlier one.
        if (xml.name() == QLatin1String("Code"))
            code = xml.readElementText();
        else if (xml.name() == QLatin1String("Message"))
            message = xml.readElementText();
    }
    // A status of 403 with Code X and Message Y gives "OSS error 403 X: Y". The request URL never
    // appears in it.
    if (!code.isEmpty())
        return QStringLiteral("OSS error %1 %2: %3").arg(status).arg(code, message);
    return VelNetLogMask::transferErrorText(status, reason, clientText);
}

VelOSSClient::VelOSSClient(const QString &endpoint, const QString &accessKeyId, const QString &accessKeySecret,
                           const QString &securityToken)
    : m_endpoint(endpoint), m_accessKeyId(accessKeyId), m_accessKeySecret(accessKeySecret),
      m_securityToken(securityToken)
{
}

QByteArray VelOSSClient::stringToSign(const QString &verb, const QString &contentMD5, const QString &contentType,
                                      const QString &date, const QMap<QString, QString> &ossHeaders,
                                      const QString &canonicalizedResource)
{
    // Each of the four fixed fields ends in a newline even when it is empty, so an empty
    // Content-MD5 leaves two newlines in a row.
    QByteArray text = verb.toUtf8() + '\n' + contentMD5.toUtf8() + '\n' + contentType.toUtf8() + '\n' +
                      date.toUtf8() + '\n';
    QMap<QString, QString> lowered;
    // Names are lower-cased and trimmed before they are sorted. QMap::insert replaces, so when two
    // names lower to the same one, the value of the one later in the original order is kept.
    for (auto it = ossHeaders.cbegin(); it != ossHeaders.cend(); ++it)
        lowered.insert(it.key().toLower().trimmed(), it.value().trimmed());
    for (auto it = lowered.cbegin(); it != lowered.cend(); ++it) { // sorted by name
        // Only x-oss- headers are signed. With verb PUT, MD5 M, type audio/wav, date D, token T
        // and resource /b/k, the result is PUT\nM\naudio/wav\nD\nx-oss-security-token:T\n/b/k.
        if (it.key().startsWith(QLatin1String("x-oss-")))
            text += it.key().toUtf8() + ':' + it.value().toUtf8() + '\n';
    }
    // The resource is appended last, with no trailing newline.
    return text + canonicalizedResource.toUtf8();
}

QString VelOSSClient::authorization(const QString &accessKeyId, const QString &accessKeySecret,
                                    const QByteArray &stringToSign)
{
    // HMAC-SHA1 is keyed with the UTF-8 bytes of the secret. Its 20-byte digest becomes 28 base64
    // characters.
    const QByteArray mac =
        QMessageAuthenticationCode::hash(stringToSign, accessKeySecret.toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("OSS %1:%2").arg(accessKeyId, QString::fromLatin1(mac.toBase64()));
}

QUrl VelOSSClient::connectableURL(const QUrl &url, QByteArray &hostHeader)
{
    hostHeader.clear();
    // The name is compared lower-cased, so "LocalHost" and "a.LOCALHOST" qualify, but
    // "localhost.x" does not.
    const QString host = url.host().toLower();
    if (host != QLatin1String("localhost") && !host.endsWith(QLatin1String(".localhost")))
        return url;
    hostHeader = url.host(QUrl::FullyEncoded).toUtf8();
    if (url.port() != -1)
        hostHeader += ':' + QByteArray::number(url.port());
    QUrl loopback = url;
    loopback.setHost(QStringLiteral("127.0.0.1"));
    return loopback;
}

QString VelOSSClient::presignPublicURLWithBucketName(const QString &bucket, const QString &key) const
{
    QString authority = bucket + QLatin1Char('.') + m_endpoint.host();
    if (m_endpoint.port() != -1)
        authority += QLatin1Char(':') + QString::number(m_endpoint.port());
    // Every byte but the unreserved ones is percent-encoded, so a '/' in the key becomes %2F. The
    // signed resource in put uses the key unencoded.
    return m_endpoint.scheme() + QStringLiteral("://") + authority + QLatin1Char('/') +
           QString::fromLatin1(QUrl::toPercentEncoding(key));
}

std::optional<QString> VelOSSClient::putObject(const QString &bucket, const QString &key, const QByteArray &data,
                                               const Progress &progress, int timeoutSeconds) const
{
    // The digest covers the whole body, and no source device is passed, so put sends data
    // directly.
    const auto failure = put(bucket, key, QCryptographicHash::hash(data, QCryptographicHash::Md5).toBase64(),
        nullptr, &data, progress, timeoutSeconds);
    return failure ? std::optional<QString>(failure->text) : std::nullopt;
}

std::optional<QString> VelOSSClient::putObjectFromFile(const QString &bucket, const QString &key,
                                                       const QString &filePath, const Progress &progress,
                                                       int timeoutSeconds) const
{
    QByteArray md5;
    // An empty md5 makes putRegularFile compute the digest, and the PutFailure is reduced to its
    // text.
    const auto failure = putRegularFile(bucket, key, filePath, md5, progress, timeoutSeconds);
    return failure ? std::optional<QString>(failure->text) : std::nullopt;
}

std::optional<VelOSSClient::PutFailure> VelOSSClient::putRegularFile(const QString &bucket,
    const QString &key, const QString &filePath, QByteArray &contentMD5, const Progress &progress,
    int timeoutSeconds) const
{
    // Every file failure has httpStatus 0 and puts the path in front of the reason.
    const auto fileFailure = [&filePath](PutFailure::File file, const QString &why) {
        return PutFailure {QStringLiteral("%1: %2").arg(filePath, why), 0, file};
    };
    const QByteArray native = QFile::encodeName(filePath);
    // Looked at before it is opened: opening a FIFO or a device can block
    // or act on the device.
    struct stat seen = {};
    // lstat looks at the name itself, so a symbolic link shows up as a link and is refused below
    // as not regular.
    if (::lstat(native.constData(), &seen) != 0) {
        const int error = errno;
        // ENOENT is reported as Missing, and any other error, such as EACCES, as Unreadable.
        return fileFailure(error == ENOENT ? PutFailure::File::Missing : PutFailure::File::Unreadable,
            QString::fromLocal8Bit(strerror(error)));
    }
    if (!S_ISREG(seen.st_mode))
        return fileFailure(PutFailure::File::NotRegular, QStringLiteral("not a regular file"));
    // O_NOFOLLOW refuses a link swapped in after the lstat, which reports ELOOP and becomes
    // NotRegular. O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return fileFailure(error == ENOENT ? PutFailure::File::Missing
                : error == ELOOP           ? PutFailure::File::NotRegular
                                           : PutFailure::File::Unreadable,
            QString::fromLocal8Bit(strerror(error)));
    }
    // The name may have been pointed elsewhere between the look and the open.
    struct stat opened = {};
    // The same inode and device as the lstat saw means the open reached the very file that was
    // checked.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != seen.st_ino
        || opened.st_dev != seen.st_dev) {
        ::close(fd);
        return fileFailure(PutFailure::File::NotRegular, QStringLiteral("changed while it was opened"));
    }
    QFile file;
    // With AutoCloseHandle the QFile closes fd when it is closed or destroyed. Only when taking fd
    // fails is fd closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fileFailure(PutFailure::File::Unreadable, file.errorString());
    }
    if (contentMD5.isEmpty()) {
        // One pass for the digest the store checks, then the body from the start.
        QCryptographicHash md5(QCryptographicHash::Md5);
        // addData reads to the end of the file, so seek(0) is needed, or the upload body would
        // start at the end.
        if (!md5.addData(&file) || !file.seek(0))
            return fileFailure(PutFailure::File::Unreadable, file.errorString());
        // The digest goes back to the caller through contentMD5, and a later call that passes it
        // in skips this pass.
        contentMD5 = md5.result().toBase64();
    }
    // file stays open until put returns, because it is the request body.
    return put(bucket, key, contentMD5, &file, nullptr, progress, timeoutSeconds);
}

std::optional<VelOSSClient::PutFailure> VelOSSClient::put(const QString &bucket, const QString &key,
    const QByteArray &md5Base64, QIODevice *source, const QByteArray *data, const Progress &progress,
    int timeoutSeconds) const
{
    const QString contentMD5 = QString::fromLatin1(md5Base64);
    const QString contentType = contentTypeForKey(key);
    const QString date = httpDate();
    QMap<QString, QString> ossHeaders;
    // The token header is added only when a security token was given, and it is then both signed
    // and sent.
    if (!m_securityToken.isEmpty())
        ossHeaders.insert(QStringLiteral("x-oss-security-token"), m_securityToken);
    const QByteArray toSign = stringToSign(QStringLiteral("PUT"), contentMD5, contentType, date, ossHeaders,
                                           QLatin1Char('/') + bucket + QLatin1Char('/') + key);

    QByteArray hostHeader;
    // The built address is parsed in StrictMode, and hostHeader is filled only for localhost
    // names.
    const QUrl url = connectableURL(QUrl(presignPublicURLWithBucketName(bucket, key), QUrl::StrictMode), hostHeader);
    QNetworkRequest request(url);
    if (!hostHeader.isEmpty())
        request.setRawHeader("Host", hostHeader);
    request.setRawHeader("Content-Type", contentType.toUtf8());
    request.setRawHeader("Content-MD5", contentMD5.toLatin1());
    request.setRawHeader("Date", date.toLatin1());
    for (auto it = ossHeaders.cbegin(); it != ossHeaders.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    request.setRawHeader("Authorization", authorization(m_accessKeyId, m_accessKeySecret, toSign).toUtf8());
    // Seconds are turned into milliseconds, so the default of 120 gives 120000.
    request.setTransferTimeout(timeoutSeconds * 1000);

    QNetworkAccessManager client;
    if (source)
        request.setHeader(QNetworkRequest::ContentLengthHeader, source->size());
    QNetworkReply *reply = source ? client.put(request, source) : client.put(request, *data);
    qint64 lastSent = 0;
    // Only growth in the sent count with a known total is reported, and the first argument is the
    // step: sent counts of 100 then 250 give steps of 100 and 150. lastSent and progress are
    // captured by reference, which holds because the loop below blocks until the reply is done.
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&](qint64 sent, qint64 total) {
        if (sent <= lastSent || total <= 0)
            return;
        if (progress)
            progress(sent - lastSent, sent, total);
        lastSent = sent;
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Waiting only when the reply is not finished avoids an exec that no finished signal would
    // end.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray body = reply->readAll();
    std::optional<PutFailure> error;
    if (reply->error() != QNetworkReply::NoError) {
        // With no HTTP answer the status attribute is empty and toInt gives 0, which is what
        // PutFailure uses for no answer.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        error = PutFailure {
            errorText(status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), body,
                reply->errorString()),
            status, PutFailure::File::Usable};
    }
    // The reply is deleted here, before the local QNetworkAccessManager is destroyed on return.
    delete reply;
    return error;
}
