#include "VelNetLogMask.h"

#include "util/VelTextBounds.h"

#include "cloud/VelNetError.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace {
const QString kMask = QStringLiteral("***");
// What a log line shows of one text in a reply.
constexpr qsizetype kTextExcerpt = VelTextBounds::kLogExcerpt / 4;

bool isLongText(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QString && value.toString().size() > kTextExcerpt;
}

// Whether a text in the value is longer than a log line shows of one text.
bool holdsLongText(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        return std::any_of(map.cbegin(), map.cend(), holdsLongText);
    }
    if (value.metaType().id() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        return std::any_of(list.cbegin(), list.cend(), holdsLongText);
    }
    return isLongText(value);
}

// Each long text cut to a part of a log line, with its length: a reply with
// 10 MB of notes is then never written out whole just to be cut, and the line
// still says how long each text was.
QVariant excerpted(const QVariant &value)
{
    if (!holdsLongText(value))
        return value;
    if (value.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = excerpted(it.value());
        return map;
    }
    if (value.metaType().id() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant &element : list)
            element = excerpted(element);
        return list;
    }
    return VelTextBounds::logExcerpt(value.toString(), kTextExcerpt);
}
} // namespace

bool VelNetLogMask::isSecretKey(const QString &key)
{
    const QString lower = key.toLower();
    // A bare "code" is the SMS or e-mail verification code of the account requests.
    if (lower == QLatin1String("code"))
        return true;
    static const char *const kWords[] = {"password", "passwd", "pwd",          "secret",       "accesskey",
                                         "apikey",   "token",  "tonken",       "authorization", "verifycode",
                                         "verificationcode",   "yanzhengma",   "smscode"};
    for (const char *word : kWords) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

QString VelNetLogMask::maskedURL(const QString &url)
{
    return maskedText(url);
}

QString VelNetLogMask::maskedText(const QString &text)
{
    // A query pair starts the text or follows "?", "&" or ";"; its value runs
    // to the next separator or white space.
    static const QRegularExpression pair(QStringLiteral("(^|[?&;\\s])([^=&?;#\\s]+)=([^&;#\\s]+)"));
    QString out;
    qsizetype copied = 0;
    auto matches = pair.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (!isSecretKey(match.captured(2)))
            continue;
        out += QStringView(text).mid(copied, match.capturedStart(3) - copied);
        out += kMask;
        copied = match.capturedEnd(3);
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString VelNetLogMask::transferErrorText(int httpStatus, const QString &reason, const QString &clientText)
{
    if (httpStatus > 0) {
        const QString trimmed = reason.trimmed();
        return trimmed.isEmpty() ? QStringLiteral("HTTP %1").arg(httpStatus)
                                 : QStringLiteral("HTTP %1 %2").arg(httpStatus).arg(maskedText(trimmed));
    }
    return maskedText(clientText);
}

QVariant VelNetLogMask::masked(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = isSecretKey(it.key()) ? QVariant(kMask) : masked(it.value());
        return map;
    }
    if (value.metaType().id() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant &element : list)
            element = masked(element);
        return list;
    }
    return value;
}

QString VelNetLogMask::describe(const QVariant &value)
{
    if (velIsNetError(value)) {
        const auto error = value.value<VelNetError>();
        return QStringLiteral("Error Domain=%1 Code=%2").arg(maskedText(error.domain)).arg(error.code);
    }
    // A log line shows the start of a long value and how long it was.
    const QVariant clean = excerpted(masked(value));
    if (clean.metaType().id() == QMetaType::QVariantMap || clean.metaType().id() == QMetaType::QVariantList)
        return VelTextBounds::logExcerpt(
            QString::fromUtf8(QJsonDocument::fromVariant(clean).toJson(QJsonDocument::Indented)).trimmed());
    return VelTextBounds::logExcerpt(clean.toString());
}
