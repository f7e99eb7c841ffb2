#include "VelAccountTextChecks.h"

#include <QRegularExpression>

bool VelAccountTextChecks::isPhoneNumAdressWithPhoneNum(const QString &phone)
{
    // Anchored as a whole: "$" alone would also let a trailing line feed through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("1\\d{10}")));
    return pattern.match(phone).hasMatch();
}

bool VelAccountTextChecks::isAEmailAdressWithEmailAdress(const QString &email)
{
    if (email.isEmpty())
        return false;
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}")));
    return pattern.match(email).hasMatch();
}
