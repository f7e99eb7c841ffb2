/*
 * Small stateless text utilities: hex digests of UTF-8 text, a seconds timestamp, a
 * hardware-address lookup over the network interfaces, a serial-number rewrite, a sentence-end
 * test and trimming of symbols at both ends of a text.
 */
#include "VelTextHelpers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkInterface>

QString VelTextHelpers::vel_md5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString VelTextHelpers::sha256Value(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString VelTextHelpers::vel_getCurrentTimeStamp()
{
    return QString::number(QDateTime::currentSecsSinceEpoch());
}

QString VelTextHelpers::vel_getMacAddress()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    // Prefer an interface literally named en0, then the first suitable one.
    for (const auto &iface : interfaces) {
        if (iface.name() == QLatin1String("en0") && !iface.hardwareAddress().isEmpty())
            return iface.hardwareAddress().toLower();
    }
    // Fallback pass: interfaces that are down or loopback are skipped, as are empty or all-zero
    // addresses; the first remaining one wins, and with none the result is an empty string.
    for (const auto &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString address = iface.hardwareAddress();
        if (address.isEmpty() || address == QLatin1String("00:00:00:00:00:00"))
            continue;
        return address.toLower();
    }
    return QString();
}

QString VelTextHelpers::changeMySN(const QString &hexDigits)
{
    QString text = hexDigits;
    // Texts shorter than four characters keep their digits and only get the prefix, e.g. "ab"
    // gives "veloab".
    if (text.size() >= 4)
        text.replace(2, 2, QStringLiteral("00"));
    return QStringLiteral("velo") + text;
}

bool VelTextHelpers::isThisStringEndsWithPunctuation(const QString &text)
{
    return text.endsWith(QStringLiteral("。")) || text.endsWith(QStringLiteral("？")) || text.endsWith(QLatin1Char('.'))
           || text.endsWith(QLatin1Char('?'));
}

QString VelTextHelpers::deleteCharacters(const QString &text)
{
    if (text.isEmpty())
        return QString();
    static const QString trimmed = QStringLiteral(" 。.@／：；（）¥「」＂、[]{}#%-*+=_\\|~＜＞$€^•'&()\"");
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Two scans narrow [begin, end) from each side; end never passes begin, so a text made only of
    // listed symbols yields an empty string.
    while (begin < end && trimmed.contains(text.at(begin)))
        ++begin;
    while (end > begin && trimmed.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}
