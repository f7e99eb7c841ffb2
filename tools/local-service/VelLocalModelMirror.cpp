#include "VelLocalModelMirror.h"

#include "VelLocalFailureSwitches.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

VelLocalReply plain(int status, const QByteArray &text)
{
    return VelLocalReply::text(text + '\n', "text/plain;charset=utf-8", status);
}

QByteArray httpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

} // namespace

VelLocalModelMirror::VelLocalModelMirror(const QString &folder)
    : m_folder(folder)
{
}

bool VelLocalModelMirror::acceptableName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool fine = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '.' || u == '_' || u == '-';
        if (!fine)
            return false;
    }
    return !name.contains(QLatin1String(".."));
}

VelLocalReply VelLocalModelMirror::handle(const VelLocalRequest &request)
{
    if (request.method != "GET" && request.method != "HEAD") {
        VelLocalReply reply = plain(405, "only GET and HEAD");
        reply.headers.append({QByteArray("Allow"), QByteArray("GET, HEAD")});
        return reply;
    }
    // The raw path is checked too: an encoded slash must not slip through decoding.
    const QString name = request.path.mid(int(qstrlen("/models/")));
    const QString rawName = QString::fromLatin1(request.rawPath.mid(int(qstrlen("/models/"))));
    if (!acceptableName(name) || rawName != name)
        return plain(400, "not a model file name");
    const QFileInfo info(QDir(m_folder).filePath(name));
    if (!info.isFile() || info.isSymLink())
        return plain(404, "no such model file");
    if (m_failures) {
        if (const int status = m_failures->takeModelRefusalStatus())
            return plain(status, "refused as asked");
    }

    VelLocalReply reply;
    reply.contentType = "application/octet-stream";
    reply.filePath = info.absoluteFilePath();
    reply.ranges = true;
    const QDateTime modified = info.lastModified().toUTC();
    const QByteArray etag = '"' + QByteArray::number(info.size(), 16) + '-'
        + QByteArray::number(modified.toMSecsSinceEpoch(), 16) + '"';
    const QByteArray lastModified = httpDate(modified);
    reply.headers.append({QByteArray("ETag"), etag});
    reply.headers.append({QByteArray("Last-Modified"), lastModified});
    // A range is only for the same file: when If-Range names another
    // version, the whole file comes again.
    const QByteArray ifRange = request.header("If-Range").trimmed();
    if (!ifRange.isEmpty() && ifRange != etag && ifRange != lastModified)
        reply.ranges = false;
    if (m_failures)
        reply.dropAfterBytes = m_failures->takeModelDropAfterBytes();
    return reply;
}
