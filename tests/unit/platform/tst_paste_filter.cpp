// What reaches another application's input: control characters (a newline
// runs a shell command, an escape starts a terminal sequence) are taken out of
// every paste, whatever the way of pasting; readable text of any script stays.
#include "platform/TextOutput.h"
#include "util/VelPasteFilter.h"

#include <QTest>

namespace {
// A backend that records every text it receives and always reports Pasted. The tests can then see
// exactly what the factory-built output receives.
struct RecordingTextOutput : TextOutput {
    QStringList *pasted;
    explicit RecordingTextOutput(QStringList *into)
        : pasted(into)
    {
    }
    Result paste(const QString &text) override
    {
        *pasted << text;
        return Result::Pasted;
    }
};
} // namespace

class tst_paste_filter : public QObject
{
    Q_OBJECT
private slots:
    void controlsAreRemoved_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clean");
        QTest::addColumn<int>("removed");
        QTest::newRow("shell command after a newline")
            << QStringLiteral("hello\nid > FILE\n") << QStringLiteral("helloid > FILE") << 2;
        QTest::newRow("carriage return") << QStringLiteral("a\r\nb\r") << QStringLiteral("ab") << 3;
        // ESC and BEL are removed, while the printable parts of the sequences stay. Two ESC and
        // one BEL make 3.
        QTest::newRow("escape sequence")
            << QStringLiteral("x\x1b]0;t\x07\x1b[201~y") << QStringLiteral("x]0;t[201~y") << 3;
        QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("ab") << 1;
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                             << QStringLiteral("ab") << 1;
        // DEL (0x7F) and the C1 characters 0x85 and 0x9B are removed just like the C0 controls,
        // giving 3.
        QTest::newRow("DEL and C1 controls (NEL, CSI)")
            << QString(QStringLiteral("a") + QChar(0x7F) + QChar(0x85) + QChar(0x9B) + QStringLiteral("b"))
            << QStringLiteral("ab") << 3;
        QTest::newRow("CJK and punctuation kept")
            << QStringLiteral("你好，世界。") << QStringLiteral("你好，世界。") << 0;
        QTest::newRow("emoji kept") << QStringLiteral("ok 👍🏽") << QStringLiteral("ok 👍🏽") << 0;
        // Direction marks and embeddings are format characters, not controls, so they survive.
        QTest::newRow("right-to-left marks kept") << QStringLiteral("\u200Fשלום\u200E \u202Babc\u202C")
                                                  << QStringLiteral("\u200Fשלום\u200E \u202Babc\u202C") << 0;
        // U+00A0 is the first code point past the C1 range of 0x80 to 0x9F, so it and the Latin-1
        // letters are kept.
        QTest::newRow("Latin-1 letters right after the C1 range kept")
            << QStringLiteral("\u00A0é ß") << QStringLiteral("\u00A0é ß") << 0;
    }
    void controlsAreRemoved()
    {
        QFETCH(QString, text);
        QFETCH(QString, clean);
        QFETCH(int, removed);
        const VelPasteFilter::Result result = VelPasteFilter::clean(text);
        QCOMPARE(result.text, clean);
        QCOMPARE(result.removed, removed);

        // The same text through any way of pasting the platform creates.
        QStringList pasted;
        // The factory makes create() build the recorder. It is reset right after create(), so
        // later code gets the platform's own outputs again.
        TextOutput::setFactory(
            [&pasted](TextOutput::KeyPoster) { return std::make_unique<RecordingTextOutput>(&pasted); });
        const std::unique_ptr<TextOutput> output = TextOutput::create({});
        TextOutput::setFactory({});
        // The backend receives the cleaned text, not the raw text given to paste(), so filtering
        // sits between create()'s result and the backend the factory makes.
        QCOMPARE(output->paste(text), TextOutput::Result::Pasted);
        QCOMPARE(pasted, QStringList {clean});
    }

    void onlyControlsPasteNothing()
    {
        QStringList pasted;
        TextOutput::setFactory(
            [&pasted](TextOutput::KeyPoster) { return std::make_unique<RecordingTextOutput>(&pasted); });
        const std::unique_ptr<TextOutput> output = TextOutput::create({});
        TextOutput::setFactory({});
        // When cleaning leaves nothing, paste() reports Failed and the backend is never called.
        QCOMPARE(output->paste(QStringLiteral("\n\x1b\r")), TextOutput::Result::Failed);
        QVERIFY(pasted.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_paste_filter)
#include "tst_paste_filter.moc"
