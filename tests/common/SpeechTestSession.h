// A client of the speech WebSocket in tests: the messages it received, and
// what they say.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QWebSocket>

struct SpeechTestSession {
    QList<QJsonObject> messages;
    bool disconnected = false;
    QWebSocket socket;

    // Joined words of every result message, as "pgs:text" entries.
    QStringList results() const
    {
        QStringList list;
        for (const QJsonObject &message : messages) {
            if (message.value(QStringLiteral("action")).toString() != QLatin1String("result"))
                continue;
            const QJsonObject text = message.value(QStringLiteral("data")).toObject().value(QStringLiteral("text")).toObject();
            QString words;
            for (const QJsonValue &group : text.value(QStringLiteral("ws")).toArray())
                words += group.toObject().value(QStringLiteral("cw")).toArray().at(0).toObject().value(QStringLiteral("w")).toString();
            list.append(text.value(QStringLiteral("pgs")).toString() + QLatin1Char(':') + words);
        }
        return list;
    }
    bool finished() const
    {
        return !messages.isEmpty()
               && messages.last().value(QStringLiteral("data")).toObject().value(QStringLiteral("is_finish")).toBool();
    }
    // The code of the first error message, or empty.
    QString errorCode() const
    {
        for (const QJsonObject &message : messages)
            if (message.value(QStringLiteral("action")).toString() == QLatin1String("error"))
                return message.value(QStringLiteral("code")).toString();
        return {};
    }
};
