// Splitting the pending-saves file into its entries: every complete entry of
// a cut-off or damaged list is found, and the split always ends.
#include "cloud/VelPendingSaveFile.h"

#include <QTest>

class tst_pending_saves_list : public QObject
{
    Q_OBJECT

private slots:
    void arrayElements_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("elements");
        QTest::addColumn<bool>("complete");
        using L = QList<QByteArray>;
        QTest::newRow("empty list") << QByteArray(" [ ] ") << L {} << true;
        QTest::newRow("not a list") << QByteArray("{\"key\":1}") << L {} << false;
        QTest::newRow("nested and spaced") << QByteArray("[ {\"a\":[1,{\"b\":2}]} ,\n{\"c\":3}]")
                                           << L {"{\"a\":[1,{\"b\":2}]}", "{\"c\":3}"} << true;
        // The text: [{"k":"}],\"{"},{"l":"\\"}]
        QTest::newRow("brackets and escapes in texts")
            << QByteArray("[{\"k\":\"}],\\\"{\"},{\"l\":\"\\\\\"}]")
            << L {"{\"k\":\"}],\\\"{\"}", "{\"l\":\"\\\\\"}"} << true;
        QTest::newRow("cut off inside an entry")
            << QByteArray("[{\"a\":1},{\"b\":") << L {"{\"a\":1}"} << false;
        QTest::newRow("cut off inside a text")
            << QByteArray("[{\"a\":1},{\"b\":\"x\\") << L {"{\"a\":1}"} << false;
        // A '}' too many used to stop the split from moving on: it ran until
        // memory was gone.
        QTest::newRow("stray brace after an entry")
            << QByteArray("[{\"a\":1}},{\"b\":2}]") << L {"{\"a\":1}}", "{\"b\":2}"} << true;
        QTest::newRow("stray brace alone") << QByteArray("[}]") << L {"}"} << true;
        QTest::newRow("stray brace at the end") << QByteArray("[1}") << L {} << false;
        QTest::newRow("empty entries") << QByteArray("[,{\"a\":1},]") << L {"", "{\"a\":1}"} << true;
    }
    void arrayElements()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, elements);
        QFETCH(bool, complete);
        bool closed = !complete;
        QCOMPARE(VelPendingSaveFile::arrayElements(text, &closed), elements);
        QCOMPARE(closed, complete);
    }
};

QTEST_GUILESS_MAIN(tst_pending_saves_list)
#include "tst_pending_saves_list.moc"
