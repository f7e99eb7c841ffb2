#include "VelLocalRecordStore.h"

#include "VelLocalFailureSwitches.h"

#include "VelLocalDatabase.h"
#include "VelLocalMemoryBudget.h"
#include "VelMultipartParser.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

enum Rc { kOk = 0, kBadRequest = 1, kNoRecord = 2, kStorageError = 7 };

// The record fields the app sends and reads back, in table order.
const QStringList &recordFields()
{
    static const QStringList fields {QStringLiteral("userid"), QStringLiteral("filename"),
        QStringLiteral("recordTitle"), QStringLiteral("content"), QStringLiteral("translatedText"),
        QStringLiteral("attr1"), QStringLiteral("attr2"), QStringLiteral("duration"),
        QStringLiteral("channalname"), QStringLiteral("productname")};
    return fields;
}

// Accepts an id given as a number or as decimal text.
std::optional<qint64> idValue(const QJsonValue &value)
{
    if (value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger()))
        return value.toInteger();
    if (value.isString()) {
        bool ok = false;
        const qint64 id = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return id;
    }
    return std::nullopt;
}

// One record row (id, createTime, then recordFields()) as the app reads it.
QJsonObject recordObject(const QSqlQuery &query)
{
    QJsonObject object {{QStringLiteral("id"), query.value(0).toLongLong()},
        {QStringLiteral("createTime"), query.value(1).toDouble()}};
    for (int i = 0; i < recordFields().size(); ++i) {
        if (!query.isNull(i + 2))
            object.insert(recordFields().at(i), query.value(i + 2).toString());
    }
    return object;
}

constexpr int kRecordsPerPage = 100;

// Appends UTF-8 text as a JSON string.
void appendJsonString(QByteArray &out, const QByteArray &utf8)
{
    out += '"';
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    for (const char *at = run; at < end; ++at) {
        const uchar c = uchar(*at);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, at - run);
        run = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00" + QByteArray::number(c, 16).rightJustified(2, '0');
        }
    }
    out.append(run, end - run);
    out += '"';
}

// A listed row (id, createTime, then recordFields() as UTF-8 bytes) as the
// JSON text of recordObject(), keys in the same order, without a JSON tree in
// between: a long text is copied once.
void appendRecord(QByteArray &out, const QSqlQuery &row)
{
    // The keys in the order a JSON object sorts them, with their columns.
    static const QList<QPair<QString, int>> keys = [] {
        QList<QPair<QString, int>> sorted {{QStringLiteral("id"), 0}, {QStringLiteral("createTime"), 1}};
        for (int i = 0; i < recordFields().size(); ++i)
            sorted.append({recordFields().at(i), i + 2});
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    out += '{';
    bool first = true;
    for (const auto &[key, column] : keys) {
        if (row.isNull(column))
            continue;
        if (!first)
            out += ',';
        first = false;
        out += '"' + key.toUtf8() + "\":";
        if (column == 0) {
            out += QByteArray::number(row.value(0).toLongLong());
        } else if (column == 1) {
            const QByteArray number
                = QJsonDocument(QJsonArray {row.value(1).toDouble()}).toJson(QJsonDocument::Compact);
            out += number.mid(1, number.size() - 2);
        } else {
            appendJsonString(out, row.value(column).toByteArray());
        }
    }
    out += '}';
}

VelLocalReply overBudget()
{
    VelLocalReply refused = VelLocalReply::envelope(
        503, QStringLiteral("the service holds too much data for other clients; try again later"));
    refused.status = 503;
    refused.close = true;
    return refused;
}

// The user's records as the reply's "data", read a page at a time so that the
// database is free for writers between pages. A page's size is asked first,
// so what cannot fit in the memory budget is never read; the text made so far
// counts against the budget too. Past it the reply is 503 and the connection
// is closed.
VelLocalReply listPages(const QSqlDatabase &database, const QString &userId)
{
    QStringList lengths;
    for (const QString &field : recordFields())
        lengths.append(QStringLiteral("coalesce(length(CAST(%1 AS BLOB)), 0)").arg(field));
    QSqlQuery sizes(database);
    sizes.setForwardOnly(true);
    sizes.prepare(QStringLiteral("SELECT id, %1 FROM records WHERE userid = ? AND id > ? ORDER BY id LIMIT ?")
                      .arg(lengths.join(u'+')));
    QSqlQuery rows(database);
    rows.setForwardOnly(true);
    // The texts as their stored UTF-8 bytes: nothing is converted on the way.
    QStringList blobs;
    for (const QString &field : recordFields())
        blobs.append(QStringLiteral("CAST(%1 AS BLOB)").arg(field));
    rows.prepare(
        QStringLiteral("SELECT id, createTime, %1 FROM records WHERE userid = ? AND id > ? AND id <= ? "
                       "ORDER BY id")
            .arg(blobs.join(u',')));

    // The envelope's own text around the records, so they are not copied into a JSON tree.
    const QByteArray empty = VelLocalReply::envelope(kOk, QStringLiteral("成功"), QJsonArray()).body;
    const qsizetype slot = empty.indexOf("\"data\":[]") + 8;
    VelLocalReply reply = VelLocalReply::envelope(kOk, QStringLiteral("成功"));
    QByteArray &body = reply.body;
    body = empty.left(slot);
    const qsizetype firstRecord = body.size();
    qint64 counted = 0;
    const auto release = qScopeGuard([&counted] { VelLocalMemoryBudget::change(-counted); });
    qint64 lastId = std::numeric_limits<qint64>::min();
    for (;;) {
        sizes.bindValue(0, userId);
        sizes.bindValue(1, lastId);
        sizes.bindValue(2, kRecordsPerPage);
        if (!sizes.exec())
            return VelLocalReply::envelope(kStorageError, QStringLiteral("读取失败"));
        int count = 0;
        qint64 pageBytes = 0;
        qint64 pageEnd = lastId;
        while (sizes.next()) {
            ++count;
            pageEnd = sizes.value(0).toLongLong();
            pageBytes += sizes.value(1).toLongLong();
        }
        sizes.finish();
        if (count == 0)
            break;
        if (VelLocalMemoryBudget::heldBytes() + pageBytes > VelLocalMemoryBudget::limitBytes())
            return overBudget();
        rows.bindValue(0, userId);
        rows.bindValue(1, lastId);
        rows.bindValue(2, pageEnd);
        if (!rows.exec())
            return VelLocalReply::envelope(kStorageError, QStringLiteral("读取失败"));
        while (rows.next()) {
            if (body.size() > firstRecord)
                body += ',';
            appendRecord(body, rows);
        }
        rows.finish();
        VelLocalMemoryBudget::change(body.size() - counted);
        counted = body.size();
        if (VelLocalMemoryBudget::over())
            return overBudget();
        lastId = pageEnd;
        if (count < kRecordsPerPage)
            break;
    }
    body += empty.mid(slot);
    return reply;
}

// Lists on a connection of its own: this runs on the worker thread.
VelLocalReply listRecordsIn(const QString &file, const QString &userId)
{
    static std::atomic<int> readers {0};
    const QString name = QStringLiteral("travik-vazade-local-service-reader-%1").arg(++readers);
    VelLocalReply reply;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(file);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        reply = database.open() ? listPages(database, userId)
                                : VelLocalReply::envelope(kStorageError, QStringLiteral("读取失败"));
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return reply;
}

QString randomCode(int length)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    QString code;
    for (int i = 0; i < length; ++i)
        code.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]));
    return code;
}

} // namespace

VelLocalRecordStore::VelLocalRecordStore(VelLocalDatabase *database, const QString &dataDir)
    : m_database(database)
    , m_dataDir(dataDir)
{
}

std::optional<VelLocalReply> VelLocalRecordStore::handle(const VelLocalRequest &request)
{
    if (request.path == QLatin1String("/api/editiorSaveRecord"))
        return saveRecord(request);
    if (request.path == QLatin1String("/api/getRecords"))
        return listRecords(request);
    if (request.path == QLatin1String("/api/deleteRecord"))
        return deleteRecord(request);
    if (request.path == QLatin1String("/api/generateRecordShareKey"))
        return shareRecord(request);
    if (request.path == QLatin1String("/api/addUserFeedback"))
        return addFeedback(request);
    return std::nullopt;
}

VelLocalReply VelLocalRecordStore::saveRecord(const VelLocalRequest &request)
{
    if (request.method != "POST")
        return VelLocalReply::envelope(kBadRequest, QStringLiteral("请使用 POST 发送录音"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return VelLocalReply::envelope(kBadRequest, QStringLiteral("请求体不是 JSON 对象"));
    const QJsonObject body = document.object();

    // Every field is text; numbers are taken as their decimal text.
    QList<QPair<QString, QString>> values;
    for (const QString &field : recordFields()) {
        if (!body.contains(field))
            continue;
        const QJsonValue value = body.value(field);
        if (value.isString())
            values.append({field, value.toString()});
        else if (value.isDouble())
            values.append({field, QString::number(value.toDouble(), 'g', 17)});
        else
            return VelLocalReply::envelope(kBadRequest, QStringLiteral("字段 %1 的类型不正确").arg(field));
    }

    QSqlQuery query(m_database->db());
    if (body.contains(QStringLiteral("id"))) {
        const std::optional<qint64> id = idValue(body.value(QStringLiteral("id")));
        if (!id)
            return VelLocalReply::envelope(kBadRequest, QStringLiteral("id 不是整数"));
        if (!record(*id))
            return VelLocalReply::envelope(kNoRecord, QStringLiteral("录音不存在"));
        if (const int rc = m_failures ? m_failures->takeRecordUpdateRc() : 0)
            return VelLocalReply::envelope(rc, QStringLiteral("更新被拒绝（测试开关）"));
        for (const auto &value : values) {
            query.prepare(QStringLiteral("UPDATE records SET %1 = ? WHERE id = ?").arg(value.first));
            query.addBindValue(value.second);
            query.addBindValue(*id);
            if (!query.exec())
                return VelLocalReply::envelope(kStorageError, QStringLiteral("保存失败"));
        }
        return VelLocalReply::envelope(
            kOk, QStringLiteral("更新成功"), QJsonObject {{QStringLiteral("id"), *id}});
    }

    if (const int rc = m_failures ? m_failures->takeRecordCreateRc() : 0)
        return VelLocalReply::envelope(rc, QStringLiteral("保存被拒绝（测试开关）"));
    const bool withoutId = m_failures && m_failures->takeRecordCreateWithoutId();

    QStringList columns {QStringLiteral("createTime")};
    QStringList marks {QStringLiteral("?")};
    for (const auto &value : values) {
        columns.append(value.first);
        marks.append(QStringLiteral("?"));
    }
    query.prepare(
        QStringLiteral("INSERT INTO records (%1) VALUES (%2)").arg(columns.join(u','), marks.join(u',')));
    query.addBindValue(double(QDateTime::currentMSecsSinceEpoch()));
    for (const auto &value : values)
        query.addBindValue(value.second);
    if (!query.exec())
        return VelLocalReply::envelope(kStorageError, QStringLiteral("保存失败"));
    const qint64 id = query.lastInsertId().toLongLong();
    if (m_failures)
        m_failures->holdRecordCreateReply();
    if (withoutId)
        return VelLocalReply::envelope(kOk, QStringLiteral("保存成功"), QJsonObject {});
    return VelLocalReply::envelope(kOk, QStringLiteral("保存成功"), QJsonObject {{QStringLiteral("id"), id}});
}

std::optional<QJsonObject> VelLocalRecordStore::record(qint64 id) const
{
    QSqlQuery query(m_database->db());
    query.prepare(
        QStringLiteral("SELECT id, createTime, %1 FROM records WHERE id = ?").arg(recordFields().join(u',')));
    query.addBindValue(id);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return recordObject(query);
}

VelLocalReply VelLocalRecordStore::listRecords(const VelLocalRequest &request)
{
    const QString userId = request.queryValue(QStringLiteral("userid"));
    if (userId.isEmpty())
        return VelLocalReply::envelope(kBadRequest, QStringLiteral("缺少参数：userid"));
    VelLocalReply reply;
    reply.later = [file = m_database->db().databaseName(), userId] { return listRecordsIn(file, userId); };
    return reply;
}

VelLocalReply VelLocalRecordStore::deleteRecord(const VelLocalRequest &request)
{
    const std::optional<qint64> id = idValue(request.queryValue(QStringLiteral("id")));
    if (!id)
        return VelLocalReply::envelope(kBadRequest, QStringLiteral("缺少参数：id"));
    QSqlQuery query(m_database->db());
    query.prepare(QStringLiteral("DELETE FROM records WHERE id = ?"));
    query.addBindValue(*id);
    if (!query.exec())
        return VelLocalReply::envelope(kStorageError, QStringLiteral("删除失败"));
    if (query.numRowsAffected() == 0)
        return VelLocalReply::envelope(kNoRecord, QStringLiteral("录音不存在"));
    return VelLocalReply::envelope(kOk, QStringLiteral("删除成功"));
}

VelLocalReply VelLocalRecordStore::shareRecord(const VelLocalRequest &request)
{
    const QByteArray boundary = VelMultipartParser::boundaryFromContentType(request.header("content-type"));
    VelMultipartParser parser;
    if (!parser.parse(request.body, boundary))
        return VelLocalReply::envelope(
            kBadRequest, QStringLiteral("表单无法解析：%1").arg(parser.errorString()));
    const VelMultipartPart *idPart = parser.part(QStringLiteral("id"));
    std::optional<qint64> id = idPart ? idValue(QString::fromUtf8(idPart->data)) : std::nullopt;
    if (!id) {
        // The "items" part carries the same dictionary as JSON.
        if (const VelMultipartPart *items = parser.part(QStringLiteral("items")))
            id = idValue(QJsonDocument::fromJson(items->data).object().value(QStringLiteral("id")));
    }
    if (!id)
        return VelLocalReply::envelope(kBadRequest, QStringLiteral("缺少参数：id"));
    if (!record(*id))
        return VelLocalReply::envelope(kNoRecord, QStringLiteral("录音不存在"));

    QSqlQuery query(m_database->db());
    query.prepare(QStringLiteral("SELECT code FROM shares WHERE record_id = ?"));
    query.addBindValue(*id);
    if (query.exec() && query.next())
        return VelLocalReply::envelope(kOk, QStringLiteral("成功"), query.value(0).toString());
    const QString code = randomCode(10);
    query.prepare(QStringLiteral("INSERT INTO shares (code, record_id) VALUES (?, ?)"));
    query.addBindValue(code);
    query.addBindValue(*id);
    if (!query.exec())
        return VelLocalReply::envelope(kStorageError, QStringLiteral("生成分享码失败"));
    return VelLocalReply::envelope(kOk, QStringLiteral("成功"), code);
}

std::optional<QJsonObject> VelLocalRecordStore::recordForShareCode(const QString &code) const
{
    QSqlQuery query(m_database->db());
    query.prepare(QStringLiteral("SELECT record_id FROM shares WHERE code = ?"));
    query.addBindValue(code);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return record(query.value(0).toLongLong());
}

VelLocalReply VelLocalRecordStore::addFeedback(const VelLocalRequest &request)
{
    if (request.method != "POST")
        return VelLocalReply::envelope(kBadRequest, QStringLiteral("请使用 POST 提交反馈"));
    const QByteArray boundary = VelMultipartParser::boundaryFromContentType(request.header("content-type"));
    VelMultipartParser parser;
    if (!parser.parse(request.body, boundary))
        return VelLocalReply::envelope(
            kBadRequest, QStringLiteral("表单无法解析：%1").arg(parser.errorString()));

    QJsonObject fields;
    const VelMultipartPart *log = nullptr;
    for (const VelMultipartPart &part : parser.parts()) {
        if (part.hasFileName)
            log = log ? log : &part;
        else
            fields.insert(part.name, QString::fromUtf8(part.data));
    }
    if (fields.value(QStringLiteral("content")).toString().isEmpty())
        return VelLocalReply::envelope(kBadRequest, QStringLiteral("缺少参数：content"));

    QSqlQuery query(m_database->db());
    query.prepare(QStringLiteral("INSERT INTO feedback (fields, received_at) VALUES (?, ?)"));
    query.addBindValue(QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)));
    query.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!query.exec())
        return VelLocalReply::envelope(kStorageError, QStringLiteral("保存失败"));
    const qint64 id = query.lastInsertId().toLongLong();

    if (log) {
        // Stored under our own name: the sender's file name is not trusted as a path.
        QDir(m_dataDir).mkpath(QStringLiteral("feedback"));
        const QString relative = QStringLiteral("feedback/%1.log").arg(id);
        QSaveFile file(QDir(m_dataDir).filePath(relative));
        if (!file.open(QIODevice::WriteOnly) || file.write(log->data) != log->data.size() || !file.commit())
            return VelLocalReply::envelope(kStorageError, QStringLiteral("日志文件保存失败"));
        query.prepare(QStringLiteral("UPDATE feedback SET log_file = ? WHERE id = ?"));
        query.addBindValue(relative);
        query.addBindValue(id);
        query.exec();
    }
    return VelLocalReply::envelope(kOk, QStringLiteral("提交成功"),
        QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("log"), log != nullptr}});
}
