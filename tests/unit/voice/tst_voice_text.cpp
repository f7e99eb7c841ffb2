// The text a voice search is sent and opened with.
#include "util/VelTextHelpers.h"
#include "voice/VelAudioMonitorService.h"
#include "voice/VelCmdService.h"

#include <QTest>

// Table-driven tests: each _data function adds rows, and its test reads them with QFETCH and
// compares the result with QTEST against the named column.
class tst_voice_text : public QObject
{
    Q_OBJECT
private slots:
    void searchTextIsTrimmedAtBothEnds_data()
    {
        // The rows pin the exact output of deleteCharacters. Marks are cut at the ends as shown,
        // while marks inside the text stay, such as the full stop in 打开。地图. A text of marks only
        // and an empty text both give an empty result.
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("sent");
        QTest::newRow("leading spaces, trailing full stop")
            << QStringLiteral("  打开。地图。") << QStringLiteral("打开。地图");
        QTest::newRow("symbols at both ends")
            << QStringLiteral("「#rock & roll!」") << QStringLiteral("rock & roll!");
        QTest::newRow("quote and backslash") << QStringLiteral("\"\\a b\\\"") << QStringLiteral("a b");
        QTest::newRow("only symbols") << QStringLiteral(" 。.") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void searchTextIsTrimmedAtBothEnds()
    {
        QFETCH(QString, spoken);
        QTEST(VelTextHelpers::deleteCharacters(spoken), "sent");
    }

    void openedAddresses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("host and path without a scheme")
            << QStringLiteral("example.com/a b") << QStringLiteral("http://example.com/a%20b");
        QTest::newRow("https kept") << QStringLiteral("https://www.openstreetmap.org")
                                    << QStringLiteral("https://www.openstreetmap.org");
        // The already-encoded search must pass through urlForCmdPath unchanged: %20, %26 and %23
        // are not encoded a second time, so & and # stay inside the query value.
        QTest::newRow("an encoded search stays encoded")
            << VelAudioMonitorService::searchUrlForText(1, QStringLiteral("rock & roll #1"))
            << QStringLiteral(
                   "https://www.google.com/search?ei=Qm3TnRk7VhPz2LdYe9Sa&q=rock%20%26%20roll%20%231");
        // 東京 is sent as its six UTF-8 bytes, percent-encoded.
        QTest::newRow("third engine")
            << VelAudioMonitorService::searchUrlForText(2, QStringLiteral("東京"))
            << QStringLiteral("https://search.yahoo.co.jp/search;_ylt=Kc4mWqT9eRbN2xHs5GvYu8Lj"
                              "?ei=UTF-8&p=%E6%9D%B1%E4%BA%AC");
    }
    void openedAddresses()
    {
        QFETCH(QString, path);
        // toEncoded gives the percent-encoded form, so the comparison sees exactly the bytes that
        // would be opened.
        QTEST(QString::fromLatin1(VelCmdService::urlForCmdPath(path).toEncoded()), "url");
    }
};

QTEST_GUILESS_MAIN(tst_voice_text)
#include "tst_voice_text.moc"
