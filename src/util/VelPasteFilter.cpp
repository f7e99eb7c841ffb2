#include "VelPasteFilter.h"

#include <QStringList>

bool VelPasteFilter::isControl(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

VelPasteFilter::Result VelPasteFilter::clean(const QString &text)
{
    Result result;
    result.text.reserve(text.size());
    QStringList codes;
    // Controls are all in the Basic Multilingual Plane: a UTF-16 unit test is
    // enough, and surrogate pairs (emoji) pass through untouched.
    for (const QChar unit : text) {
        if (!isControl(unit.unicode())) {
            result.text.append(unit);
            continue;
        }
        ++result.removed;
        const QString code = QStringLiteral("U+%1").arg(uint(unit.unicode()), 4, 16, QLatin1Char('0')).toUpper();
        if (!codes.contains(code))
            codes << code;
    }
    result.removedCodes = codes.join(QLatin1Char(' '));
    return result;
}
