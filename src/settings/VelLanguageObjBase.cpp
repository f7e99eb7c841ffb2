/*
 * Keeps parallel code and name lists for the recognition and translation languages. Each list is
 * swapped whole through an atomic shared pointer, so a reader on another thread sees one complete
 * list. The names are localized when the lists are built, which is why shouldRefreshData rebuilds
 * them after the interface language changes. The index getters log and return a fixed text when
 * out of range; readIndex and writeIndex keep the chosen indexes in the user defaults as decimal
 * text.
 */
#include "VelLanguageObjBase.h"

#include "settings/RakLocalizedString.h"
#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"

VelLanguageObjBase::VelLanguageObjBase()
{
    readRecognizationLanuages();
    readTranslationLanuages();
}

void VelLanguageObjBase::readRecognizationLanuages()
{
    // Codes and names share their indexes: entry 0 of one list belongs with entry 0 of the other.
    m_asrLanguagesOfaiuiCode.store(
        std::make_shared<const QStringList>(QStringList{QStringLiteral("main"), QStringLiteral("english")}),
        std::memory_order_release);
    m_asrLanguagesOfaiuiName.store(
        std::make_shared<const QStringList>(QStringList{
            RakLocalizedString::rakAppLocalizedString(QStringLiteral("普通话")),
            RakLocalizedString::rakAppLocalizedString(QStringLiteral("英语")),
        }),
        std::memory_order_release);
}

void VelLanguageObjBase::readTranslationLanuages()
{
    // Three translation entries against two recognition entries, so the valid index ranges differ.
    m_transLanguagesOfBaiduCode.store(
        std::make_shared<const QStringList>(
            QStringList{QStringLiteral("no"), QStringLiteral("zh"), QStringLiteral("en")}),
        std::memory_order_release);
    m_transLanguagesOfBaiduName.store(
        std::make_shared<const QStringList>(QStringList{
            RakLocalizedString::rakAppLocalizedString(QStringLiteral("不翻译")),
            RakLocalizedString::rakAppLocalizedString(QStringLiteral("简体中文")),
            RakLocalizedString::rakAppLocalizedString(QStringLiteral("英文")),
        }),
        std::memory_order_release);
}

void VelLanguageObjBase::shouldRefreshData()
{
    readRecognizationLanuages();
    readTranslationLanuages();
}

QString VelLanguageObjBase::lookup(const std::atomic<List> &list, quint64 index,
                                   const char *outOfRangeFormat, const QString &fallback)
{
    // One reference for both the bounds test and the read.
    const List current = load(list);
    const auto count = quint64(current->size());
    // Example: index 3 on the three-entry translation list logs the length 3 and the index 3 and
    // returns the fallback.
    if (index >= count) {
        velLog(QString::fromUtf8(outOfRangeFormat).arg(qint64(count)).arg(qint64(index)));
        return fallback;
    }
    return current->at(qsizetype(index));
}

QString VelLanguageObjBase::getRecLanguageCodeWithIndex(quint64 index) const
{
    return lookup(m_asrLanguagesOfaiuiCode, index, "识别语言代码下标越界：列表长度：%1，下标刻度：%2",
                  QStringLiteral("简体中文 code"));
}

QString VelLanguageObjBase::getRecLanguageNameWithIndex(quint64 index) const
{
    return lookup(m_asrLanguagesOfaiuiName, index, "识别语言名称下标越界：列表长度：%1，下标刻度：%2",
                  QStringLiteral("简体中文 name"));
}

QString VelLanguageObjBase::getTransLanguageCodeWithIndex(quint64 index) const
{
    return lookup(m_transLanguagesOfBaiduCode, index, "翻译语言代码下标越界：列表长度：%1，下标刻度：%2",
                  QStringLiteral("简体中文 code"));
}

QString VelLanguageObjBase::getTransLanguageNameWithIndex(quint64 index) const
{
    return lookup(m_transLanguagesOfBaiduName, index, "翻译语言名称下标越界：列表长度：%1，下标刻度：%2",
                  QStringLiteral("简体中文 name"));
}

quint64 VelLanguageObjBase::readIndex(const QString &key, quint64 fallback)
{
    auto &defaults = VelUserDefaults::standardUserDefaults();
    // A missing key gives the fallback; a stored "1" gives 1.
    if (!defaults.contains(key))
        return fallback;
    // Stored as "%ld" text; text without an integer value reads as 0.
    return quint64(VelUserDefaults::integerValueOfText(defaults.stringForKey(key)));
}

void VelLanguageObjBase::writeIndex(quint64 value, const QString &key)
{
    auto &defaults = VelUserDefaults::standardUserDefaults();
    // Written as decimal text, the form readIndex parses.
    defaults.setString(QString::number(qint64(value)), key);
    defaults.synchronize();
}
