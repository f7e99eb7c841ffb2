#pragma once

// A cloud of the test's own making for the real binary: one HTTP port that
// answers each path with the reply the test set for it, on a thread of its
// own, so it keeps answering while the test waits on a blocking call. A path
// can be held: its requests wait until the test lets them go.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

class FakeCloudServer
{
public:
    struct Reply {
        int status = 404;
        QByteArray contentType = "application/json";
        QByteArray body = R"({"rc":1,"msg":"no such path"})";
    };

    FakeCloudServer()
    {
        m_thread.start();
        m_server = new QTcpServer;
        m_server->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_server,
            [this] {
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
                QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { accept(); });
            },
            Qt::BlockingQueuedConnection);
    }

    ~FakeCloudServer()
    {
        QMetaObject::invokeMethod(
            m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }

    // A ports file that sends the app's service API, review feed and update
    // check here; the other services stay where `others` (a ports file, or
    // none) puts them.
    bool writePortsFile(const QString &path, const QString &others = QString()) const
    {
        QJsonObject ports;
        if (!others.isEmpty()) {
            QFile file(others);
            if (file.open(QIODevice::ReadOnly))
                ports = QJsonDocument::fromJson(file.readAll()).object();
        }
        ports.insert(QStringLiteral("api"), m_port);
        ports.insert(QStringLiteral("update"), m_port);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(ports).toJson()) > 0;
    }

    void setReply(const QByteArray &path, const Reply &reply)
    {
        QMutexLocker lock(&m_mutex);
        m_replies.insert(path, reply);
    }
    void setJson(const QByteArray &path, const QByteArray &json)
    {
        setReply(path, {200, "application/json", json});
    }

    // Requests for the path wait from now until release().
    void hold(const QByteArray &path)
    {
        QMutexLocker lock(&m_mutex);
        m_held.insert(path);
    }
    void release(const QByteArray &path)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_held.remove(path);
        }
        QMetaObject::invokeMethod(m_server, [this] { answerWaiting(); });
    }

    // How many requests for the path have come in (held ones included).
    int requests(const QByteArray &path) const
    {
        QMutexLocker lock(&m_mutex);
        return m_counts.value(path);
    }

private:
    struct Waiting {
        QPointer<QTcpSocket> socket;
        QByteArray path;
    };

    void accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
        }
    }

    void readFrom(QTcpSocket *socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headerEnd + 4 + length)
            return;
        socket->setProperty("buffer", QByteArray());
        const QByteArray target = lines.first().split(' ').value(1);
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        {
            QMutexLocker lock(&m_mutex);
            ++m_counts[path];
        }
        m_waiting.append({socket, path});
        answerWaiting();
    }

    void answerWaiting()
    {
        for (qsizetype i = 0; i < m_waiting.size();) {
            const Waiting waiting = m_waiting.at(i);
            Reply reply;
            {
                QMutexLocker lock(&m_mutex);
                if (waiting.socket && m_held.contains(waiting.path)) {
                    ++i;
                    continue;
                }
                reply = m_replies.value(waiting.path, Reply());
            }
            m_waiting.removeAt(i);
            if (!waiting.socket)
                continue;
            waiting.socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Fake\r\nContent-Type: "
                + reply.contentType + "\r\nContent-Length: " + QByteArray::number(reply.body.size())
                + "\r\nConnection: close\r\n\r\n");
            waiting.socket->write(reply.body);
            waiting.socket->disconnectFromHost();
        }
    }

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QByteArray, Reply> m_replies;
    QSet<QByteArray> m_held;
    QHash<QByteArray, int> m_counts;
    QList<Waiting> m_waiting; // the server thread's own
};
