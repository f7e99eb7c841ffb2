#pragma once

#include "VelLocalHttp.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>

// Prints the one console line each request gets (method, path, status: never the
// query, so no password reaches the console) and keeps the last request of each
// kind for the admin routes, where wire-form tests read them back. What it keeps
// is bounded: bodies (and multipart part data) are cut at kMaxKeptBodyBytes with
// "bodyCut" set, and the least recently seen paths are forgotten beyond
// kMaxKeptPaths paths or kMaxKeptBytes in all (every object upload has a path
// of its own). The last request of each service is always kept.
class VelLocalRequestLog
{
public:
    static constexpr qsizetype kMaxKeptBodyBytes = 64 * 1024;
    static constexpr qsizetype kMaxKeptPaths = 256;
    static constexpr qsizetype kMaxKeptBytes = 8 * 1024 * 1024;

    static void line(const QString &text);  // time stamp, process name and id, text

    void record(const VelLocalRequest &request, int status);
    // A speech connection has no HTTP reply; its handshake is kept the same way.
    void recordSpeech(const QString &path, const QByteArray &rawQuery,
                      const QList<QPair<QByteArray, QByteArray>> &headers, const QString &outcome);

    // Last request whose path is exactly `path` (any service), or empty.
    QJsonObject lastForPath(const QString &path) const;
    // Last request received by a service ("api", "semantic", "update", "translate", "oss", "speech").
    QJsonObject lastForService(const QString &service) const;
    QJsonObject summary() const;  // path → method and status of every path seen

private:
    struct Entry {
        QJsonObject described;  // everything but the body
        QByteArray body;        // cut at kMaxKeptBodyBytes
        qsizetype weight() const;
        QJsonObject full() const;

    private:
        mutable qsizetype m_weight = -1;
    };

    static QJsonObject describe(const VelLocalRequest &request, int status);
    void keep(const QString &service, const QString &path, Entry entry);

    mutable QMutex m_mutex;
    QHash<QString, Entry> m_byPath;
    QList<QString> m_pathOrder;  // least recently seen first
    QHash<QString, Entry> m_byService;
    qsizetype m_keptBytes = 0;
};
