#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>

// One HTTP request as the service's handlers see it, independent of the server
// class that received it.
struct VelLocalRequest {
    QString service; // "api", "semantic", "update", "translate", "oss"
    QByteArray method; // "GET", "POST", …
    QString path; // percent-decoded path
    QByteArray rawPath; // the path exactly as sent
    QByteArray rawQuery; // the query exactly as sent, without '?'
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const QByteArray &name) const; // case-insensitive, first match
    QString queryValue(const QString &key) const; // fully decoded; '+' stays '+'
    bool hasQueryKey(const QString &key) const { return query.hasQueryItem(key); }
};

struct VelLocalReply {
    int status = 200;
    QByteArray contentType = "application/json;charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // When set, the body is this file, sent in pieces as the client takes it.
    QString filePath;
    // Single byte ranges of the body may be asked for (206).
    bool ranges = false;
    // When set, the real reply is what this returns, made on the service's
    // worker thread so that long reads do not hold up other clients and speech.
    // It must not touch what the main thread owns.
    std::function<VelLocalReply()> later;
    // The connection is closed once this reply is out.
    bool close = false;
    // When not negative, the connection is cut after this many body bytes of
    // a file (a download dropped half-way, for tests).
    qint64 dropAfterBytes = -1;

    // The reply with `later` run here, for callers without a worker thread.
    VelLocalReply settled() const { return later ? later() : *this; }

    static VelLocalReply json(const QJsonObject &object, int status = 200);
    static VelLocalReply text(const QByteArray &body, const QByteArray &contentType, int status = 200);
    // The service API's envelope: {"rc": rc, "msg": msg, "data": data}.
    static VelLocalReply envelope(int rc, const QString &msg, const QJsonValue &data = QJsonValue());
};

// Helpers shared by the handlers.
namespace VelLocalHttp {
QString htmlEscaped(const QString &text);
// Decodes an application/x-www-form-urlencoded body ('+' is a space there).
QList<QPair<QString, QString>> formFields(const QByteArray &body);
QString formValue(const QList<QPair<QString, QString>> &fields, const QString &key, bool *found = nullptr);
} // namespace VelLocalHttp
