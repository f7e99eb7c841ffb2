#include "VelLocalRequestLog.h"

#include "VelMultipartParser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <cstdio>

void VelLocalRequestLog::line(const QString &text)
{
    const QString prefix = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const QString out = QStringLiteral("%1 %2[%3] %4\n")
                            .arg(prefix, QCoreApplication::applicationName())
                            .arg(QCoreApplication::applicationPid())
                            .arg(text);
    std::fputs(out.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

namespace {

QJsonArray pairs(const QList<QPair<QByteArray, QByteArray>> &list)
{
    QJsonArray array;
    for (const auto &item : list)
        array.append(QJsonArray{QString::fromUtf8(item.first), QString::fromUtf8(item.second)});
    return array;
}

// The body as text when it is valid UTF-8, so tests can compare it directly.
// A body cut in the middle of a character is still text up to the cut.
QJsonValue bodyText(QByteArray body)
{
    if (body.size() > VelLocalRequestLog::kMaxKeptBodyBytes) {
        body.truncate(VelLocalRequestLog::kMaxKeptBodyBytes);
        // Drop a character whose bytes the cut split (at most three lead bytes).
        qsizetype end = body.size();
        for (int back = 1; back <= 3 && end - back >= 0; ++back) {
            const auto byte = static_cast<unsigned char>(body.at(end - back));
            if ((byte & 0xC0) == 0x80)
                continue;  // continuation byte: keep looking for the lead byte
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back)
                body.truncate(end - back);
            break;
        }
    }
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError())
        return QJsonValue();
    return text;
}

}  // namespace

QJsonObject VelLocalRequestLog::describe(const VelLocalRequest &request, int status)
{
    QJsonArray queryItems;
    for (const auto &item : request.query.queryItems(QUrl::FullyDecoded))
        queryItems.append(QJsonArray{item.first, item.second});

    QJsonObject object{
        {QStringLiteral("service"), request.service},
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("path"), request.path},
        {QStringLiteral("rawPath"), QString::fromLatin1(request.rawPath)},
        {QStringLiteral("query"), QString::fromLatin1(request.rawQuery)},
        {QStringLiteral("queryItems"), queryItems},
        {QStringLiteral("headers"), pairs(request.headers)},
        {QStringLiteral("bodySize"), request.body.size()},
        {QStringLiteral("bodyCut"), request.body.size() > kMaxKeptBodyBytes},
        {QStringLiteral("status"), status},
    };

    const QByteArray boundary = VelMultipartParser::boundaryFromContentType(request.header("content-type"));
    if (!boundary.isEmpty()) {
        VelMultipartParser parser;
        QJsonArray parts;
        if (parser.parse(request.body, boundary)) {
            // All parts' data together is kept up to the body's cap.
            qsizetype room = kMaxKeptBodyBytes;
            for (const VelMultipartPart &part : parser.parts()) {
                const QByteArray kept = part.data.left(room);
                room -= kept.size();
                QJsonObject described{{QStringLiteral("name"), part.name},
                                      {QStringLiteral("contentType"), QString::fromLatin1(part.contentType)},
                                      {QStringLiteral("size"), part.data.size()},
                                      {QStringLiteral("dataCut"), kept.size() < part.data.size()},
                                      {QStringLiteral("data"), bodyText(kept)}};
                if (part.hasFileName)
                    described.insert(QStringLiteral("fileName"), part.fileName);
                parts.append(described);
            }
        }
        object.insert(QStringLiteral("parts"), parts);
    }
    return object;
}

void VelLocalRequestLog::record(const VelLocalRequest &request, int status)
{
    line(QStringLiteral("%1 %2 %3 %4")
             .arg(request.service, QString::fromLatin1(request.method), QString::fromLatin1(request.rawPath))
             .arg(status));
    Entry entry;
    entry.described = describe(request, status);
    entry.body = request.body.left(kMaxKeptBodyBytes);
    keep(request.service, request.path, std::move(entry));
}

qsizetype VelLocalRequestLog::Entry::weight() const
{
    // The description's text costs about twice its UTF-8 size in memory; the
    // body is held once and expanded only when asked for.
    if (m_weight < 0)
        m_weight = body.size() + 2 * QJsonDocument(described).toJson(QJsonDocument::Compact).size();
    return m_weight;
}

QJsonObject VelLocalRequestLog::Entry::full() const
{
    if (!described.contains(QStringLiteral("bodySize")))
        return described;
    QJsonObject object = described;
    object.insert(QStringLiteral("body"), bodyText(body));
    object.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(body.toBase64()));
    object.insert(QStringLiteral("bodyCut"), body.size() < described.value(QStringLiteral("bodySize")).toInteger());
    return object;
}

void VelLocalRequestLog::keep(const QString &service, const QString &path, Entry entry)
{
    const qsizetype weight = entry.weight();
    QMutexLocker locker(&m_mutex);
    if (const auto old = m_byPath.constFind(path); old != m_byPath.cend()) {
        m_keptBytes -= old->weight();
        m_pathOrder.removeOne(path);
    }
    if (const auto old = m_byService.constFind(service); old != m_byService.cend())
        m_keptBytes -= old->weight();
    m_byService.insert(service, entry);
    m_byPath.insert(path, entry);
    m_keptBytes += 2 * weight;
    m_pathOrder.append(path);
    while (m_pathOrder.size() > 1 && (m_pathOrder.size() > kMaxKeptPaths || m_keptBytes > kMaxKeptBytes))
        m_keptBytes -= m_byPath.take(m_pathOrder.takeFirst()).weight();
}

void VelLocalRequestLog::recordSpeech(const QString &path, const QByteArray &rawQuery,
                                      const QList<QPair<QByteArray, QByteArray>> &headers, const QString &outcome)
{
    line(QStringLiteral("speech GET %1 %2").arg(path, outcome));
    Entry entry;
    entry.described = QJsonObject{
        {QStringLiteral("service"), QStringLiteral("speech")},
        {QStringLiteral("method"), QStringLiteral("GET")},
        {QStringLiteral("path"), path},
        {QStringLiteral("query"), QString::fromLatin1(rawQuery)},
        {QStringLiteral("headers"), pairs(headers)},
        {QStringLiteral("outcome"), outcome},
    };
    keep(QStringLiteral("speech"), path, std::move(entry));
}

QJsonObject VelLocalRequestLog::lastForPath(const QString &path) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_byPath.constFind(path);
    return found == m_byPath.cend() ? QJsonObject() : found->full();
}

QJsonObject VelLocalRequestLog::lastForService(const QString &service) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_byService.constFind(service);
    return found == m_byService.cend() ? QJsonObject() : found->full();
}

QJsonObject VelLocalRequestLog::summary() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject object;
    for (auto it = m_byPath.cbegin(); it != m_byPath.cend(); ++it) {
        object.insert(it.key(), QStringLiteral("%1 %2")
                                    .arg(it->described.value(QStringLiteral("method")).toString())
                                    .arg(it->described.value(QStringLiteral("status")).toInt()));
    }
    return object;
}
