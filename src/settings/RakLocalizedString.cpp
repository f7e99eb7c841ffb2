/*
 * Translates a key by the interface language. The language index picks one of two tables of
 * compiled translators, and the key is looked up in each translator of that table in file-name
 * order. When none has it, the key itself is the text.
 */
#include "RakLocalizedString.h"

#include "settings/VelLanguageManager.h"

#include <QDir>
#include <QTranslator>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Table = std::vector<std::unique_ptr<QTranslator>>;

// Loaded once and kept for the whole run (freed at exit); QTranslator::translate
// is const and safe to call from any thread once loaded.
const std::map<QString, Table> &tables()
{
    static std::map<QString, Table> loaded;
    static std::once_flag once;
    // Every *_<language>.qm file under :/i18n is loaded once, in name order; a file that fails to
    // load is left out.
    std::call_once(once, [] {
        for (const QString &language : {QStringLiteral("zh_Hans"), QStringLiteral("en")}) {
            Table &table = loaded[language];
            const QDir dir(QStringLiteral(":/i18n"));
            const auto files
                = dir.entryList({QStringLiteral("*_%1.qm").arg(language)}, QDir::Files, QDir::Name);
            for (const QString &file : files) {
                auto translator = std::make_unique<QTranslator>();
                if (translator->load(dir.filePath(file)))
                    table.push_back(std::move(translator));
            }
        }
    });
    return loaded;
}

} // namespace

QString RakLocalizedString::lookup(const QString &table, const QString &key)
{
    const auto found = tables().find(table);
    if (found == tables().end())
        return QString();
    const QByteArray source = key.toUtf8();
    for (const auto &translator : found->second) {
        // The first non-empty translation wins, so an earlier file overrides a later one for the
        // same key.
        const QString text = translator->translate(kContext, source.constData());
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QString RakLocalizedString::rakAppLocalizedString(const QString &key)
{
    // The keys are the development language's texts: without a table entry
    // the key itself is the text.
    QString table;
    switch (VelLanguageManager::sharedVelLanguageManager().uiLanguageIndex()) {
    case 0:
        table = QStringLiteral("zh_Hans");
        break;
    case 1:
        table = QStringLiteral("en");
        break;
    // Any index above 1 uses the keys themselves as the text.
    default:
        return key;
    }
    const QString text = lookup(table, key);
    return text.isEmpty() ? key : text;
}

QString localized(const QString &key)
{
    return key.isEmpty() ? QString() : RakLocalizedString::rakAppLocalizedString(key);
}

QString localized(const char *key)
{
    // The C string is read as UTF-8, like the keys.
    return localized(QString::fromUtf8(key));
}
