// Localized text follows the interface-language setting, not the system
// locale, and every key the code uses has an English text.

#include "settings/RakLocalizedString.h"
#include "settings/VelLanguageManager.h"
#include "settings/VelLangugeMKey.h"
#include "platform/VelUserDefaults.h"
#include "speech/VelLanguageRecord.h"

#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The language manager and the user defaults are process-wide singletons, so a language index set
// in one test stays for the next until it is set again.
class TestLocalization : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    VelLanguageManager &language() { return VelLanguageManager::sharedVelLanguageManager(); }

    // Every literal key handed to rakAppLocalizedString in the sources.
    static QSet<QString> keysUsedInCode()
    {
        // Captures the text of the first string literal passed to rakAppLocalizedString, whether
        // bare, u-prefixed, or wrapped in QStringLiteral( or QString::fromUtf8(; escapes stay as
        // written, so rakAppLocalizedString(QStringLiteral("FS聚光灯")) yields FS聚光灯.
        static const QRegularExpression call(QStringLiteral(
            "rakAppLocalizedString\\(\\s*(?:QStringLiteral\\(|QString::fromUtf8\\(|u)?\\s*\"((?:[^\"\\\\]|\\\\.)*)\""));
        QSet<QString> keys;
        // Walks every .cpp and .h under the source tree's src folder, subfolders included, from
        // the path built into the test at compile time.
        QDirIterator it(QStringLiteral(VEL_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // A file that cannot be opened is skipped and adds no keys.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            auto matches = call.globalMatch(text);
            while (matches.hasNext())
                keys.insert(matches.next().captured(1));
        }
        return keys;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Defaults are loaded from an ini file inside m_dir, so settings written while the tests
        // run stay in the temporary folder.
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
        // The test runs with a Chinese system locale (see CMakeLists.txt).
        QVERIFY2(QLocale::system().uiLanguages().first().startsWith(QLatin1String("zh")),
                 qPrintable(QLocale::system().uiLanguages().join(',')));
    }

    void followsTheInterfaceLanguageSetting_data()
    {
        QTest::addColumn<quint64>("index");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("mkeyTitle");
        QTest::newRow("0 Chinese") << quint64(0) << "打开 Travik Vazade" << "聚光灯";
        QTest::newRow("1 English") << quint64(1) << "Open Travik Vazade" << "Spotlight";
        // An index that is neither 0 nor 1 gives the same results as a missing entry: each key
        // comes back unchanged, so "FS聚光灯" stays "FS聚光灯" where 0 gives "聚光灯".
        QTest::newRow("other: the key") << quint64(7) << "打开 Travik Vazade" << "FS聚光灯";
    }

    void followsTheInterfaceLanguageSetting()
    {
        QFETCH(quint64, index);
        QFETCH(QString, open);
        QFETCH(QString, mkeyTitle);
        // The language is set before the lookups, so each row reads the table of its own index.
        language().setUiLanguageIndex(index);
        QCOMPARE(RakLocalizedString::rakAppLocalizedString(QStringLiteral("打开 Travik Vazade")), open);
        QCOMPARE(RakLocalizedString::rakAppLocalizedString(QStringLiteral("FS聚光灯")), mkeyTitle);
        // A key without a table entry is its own text.
        QCOMPARE(RakLocalizedString::rakAppLocalizedString(QStringLiteral("没有这个键")), QStringLiteral("没有这个键"));
    }

    void nameListsFollowALanguageChangeOnRefresh()
    {
        auto &record = VelLanguageRecord::sharedVelLanguageRecord();
        language().setUiLanguageIndex(0);
        // The name lists are built only on refresh: the lists after setting index 1 stay Chinese
        // until shouldRefreshData runs again.
        record.shouldRefreshData();
        QCOMPARE(record.myRecognitionLanguageArrayName(), (QStringList{"普通话", "英语"}));
        language().setUiLanguageIndex(1);
        QCOMPARE(record.myRecognitionLanguageArrayName(), (QStringList{"普通话", "英语"})); // not yet rebuilt
        record.shouldRefreshData();
        QCOMPARE(record.myRecognitionLanguageArrayName(), (QStringList{"Mandarin", "English"}));
        QCOMPARE(record.myTransLanguageArrayName(), (QStringList{"No translation", "Simplified Chinese", "English"}));
        QCOMPARE(record.myTransLanguageArrayCode(), (QStringList{"no", "zh", "en"}));
        QCOMPARE(record.myRecognitionLanguageArrayCode(), (QStringList{"main", "english"}));
        // Index 0 is restored so the tests after this one start from Chinese.
        language().setUiLanguageIndex(0);
    }

    void everyKeyHasAnEnglishText()
    {
        QSet<QString> keys = keysUsedInCode();
        // Without this guard a pattern that matched nothing would let the English check below pass
        // with nothing tested.
        QVERIFY2(keys.size() > 5, "the source scan found no keys: is the pattern still right?");
        // Keys that reach the loader through a list rather than a literal call.
        for (const QString &title : VelLangugeMKey::sharedVelLangugeMKey().readMkeyAllList())
            if (title != QLatin1String("+"))
                keys.insert(title);
        QStringList missing;
        for (const QString &key : std::as_const(keys))
            if (RakLocalizedString::lookup(QStringLiteral("en"), key).isEmpty())
                missing << key;
        // Sorting keeps the failure message in the same order from run to run.
        missing.sort();
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no English text for: ") + missing.join(" | ")));
    }
};

QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
