/*
 * Cuts text to a length limit without splitting a surrogate pair, and builds log excerpts that
 * state the original length.
 */
#include "VelTextBounds.h"

bool VelTextBounds::cut(QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return false;
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    text.truncate(end);
    return true;
}

QString VelTextBounds::logExcerpt(const QString &text, qsizetype limit)
{
    QString excerpt = text;
    if (!cut(excerpt, limit))
        return text;
    return excerpt + QStringLiteral("…（共 %1 个字符，已截断）").arg(text.size());
}
