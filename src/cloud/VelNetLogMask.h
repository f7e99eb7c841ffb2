#pragma once

#include <QString>
#include <QVariant>

// Log lines and error texts never show a password, a verification code, a
// secret or access key, or an authorization: these helpers replace such
// values with "***" before a URL, a parameter set, a reply or an error is
// turned into text.
class VelNetLogMask
{
public:
    // True for keys that name a password, a verification code, a secret, an
    // access or API key, a token or an authorization.
    static bool isSecretKey(const QString &key);
    // The URL with the values of secret query keys replaced.
    static QString maskedURL(const QString &url);
    // Any text (an error message, a log line) with every "key=value" pair of
    // a secret key replaced, wherever a URL or query sits in it.
    static QString maskedText(const QString &text);
    // A printable form of a parameter set or a reply (JSON-like), with secret
    // values replaced at any depth.
    static QString describe(const QVariant &value);
    static QVariant masked(const QVariant &value);
    // The text of a failed transfer: the HTTP status and the server's reason
    // when there is a status (never the URL, which may carry a password),
    // else the client's own text with secrets masked.
    static QString transferErrorText(int httpStatus, const QString &reason, const QString &clientText);
};
