// The local service's HTTP request reader: a request is taken only when its
// framing is unambiguous; anything else is refused with the status a client
// can act on, before its body is read and without running its bytes as a
// second request.

#include "VelLocalHttpParser.h"

#include <QTest>

namespace {

using State = VelLocalHttpParser::State;

// Kept small so short inputs can exceed each limit: a 64-byte request line, 256 bytes and 8 lines
// of headers, and a 1000-byte body.
VelLocalHttpParser::Limits smallLimits()
{
    VelLocalHttpParser::Limits limits;
    limits.requestLine = 64;
    limits.headerBytes = 256;
    limits.headerCount = 8;
    limits.body = 1000;
    return limits;
}

// Feeds the bytes in pieces of `step` and collects the requests taken, as
// "METHOD target body"; ends with "!status" when the parser refused.
QStringList run(const QByteArray &bytes, qsizetype step)
{
    VelLocalHttpParser parser(smallLimits());
    QStringList taken;
    // mid clamps the last slice, so a size that does not divide evenly still feeds every byte
    // exactly once.
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        State state = parser.feed(bytes.mid(at, step));
        // After a head or a whole request, an empty feed lets the parser go on with bytes it has
        // already buffered. A second pipelined request in the same slice is found this way. The
        // loop ends on NeedMore or Failed.
        while (state == State::HeadComplete || state == State::Complete) {
            if (state == State::Complete) {
                const VelLocalHttpParser::Request request = parser.takeRequest();
                // A request with no body ends in a space, as in "GET /b ".
                taken.append(QString::fromLatin1(request.method + ' ' + request.target + ' ' + request.body));
            }
            state = parser.feed({});
        }
        // Bytes after the refusal are never fed, so they cannot surface as another request.
        if (state == State::Failed) {
            taken.append(QStringLiteral("!%1").arg(parser.errorStatus()));
            break;
        }
    }
    return taken;
}

}  // namespace

class TestVelLocalHttpParser : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void headKeepsTheConnectionFacts_data();
    void headKeepsTheConnectionFacts();
    void oversizeBodyIsRefusedBeforeItArrives();
};

void TestVelLocalHttpParser::framing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("taken");

    const QByteArray put = "PUT /k HTTP/1.1\r\nHost: h\r\n";
    QTest::newRow("plain body") << put + "Content-Length: 3\r\n\r\nabc" << QStringList{"PUT /k abc"};
    // Content-Length 1 takes only "x". The GET that follows is read as a second request.
    QTest::newRow("two requests in a row") << put + "Content-Length: 1\r\n\r\nxGET /b HTTP/1.1\r\nHost: h\r\n\r\n"
                                           << QStringList{"PUT /k x", "GET /b "};
    // The chunk extension is skipped and the sizes 3 and 2 give "abcde". The trailer "T: v" after
    // the zero chunk is accepted.
    QTest::newRow("chunked") << put + "Transfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nT: v\r\n\r\n"
                             << QStringList{"PUT /k abcde"};
    QTest::newRow("bare LF lines") << QByteArray("GET / HTTP/1.1\nHost: h\n\n") << QStringList{"GET / "};
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << QStringList{"GET / "};

    // Framing that would make the stored body differ from the one announced.
    QTest::newRow("negative length") << put + "Content-Length: -5\r\n\r\nabc" << QStringList{"!400"};
    QTest::newRow("length not a number") << put + "Content-Length: abc\r\n\r\nabc" << QStringList{"!400"};
    QTest::newRow("length list") << put + "Content-Length: 5, 50\r\n\r\nabc" << QStringList{"!400"};
    QTest::newRow("length beyond 64 bits") << put + "Content-Length: 99999999999999999999999\r\n\r\n" << QStringList{"!400"};
    QTest::newRow("length with a sign") << put + "Content-Length: +3\r\n\r\nabc" << QStringList{"!400"};
    // Duplicate lengths are refused even when they agree.
    QTest::newRow("duplicate equal lengths") << put + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc" << QStringList{"!400"};
    // Accepting the first length of 0 would run the DELETE as a request of its own. The row
    // expects one refusal and nothing taken.
    QTest::newRow("conflicting lengths, smuggled request")
        << put + "Content-Length: 0\r\nContent-Length: 30\r\n\r\nDELETE /k HTTP/1.1\r\nHost: h\r\n\r\n" << QStringList{"!400"};
    QTest::newRow("chunked and length") << put + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                                        << QStringList{"!400"};
    // "zz" is not hex. run stops at the refusal, so the bytes after that line are never fed.
    QTest::newRow("bad chunk size") << put + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n" + QByteArray(995, 'x')
                                    << QStringList{"!400"};
    // The size says 2 but three bytes come before the CRLF.
    QTest::newRow("chunk longer than its size") << put + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"
                                                << QStringList{"!400"};
    // Seventeen hex digits are more than 64 bits can hold.
    QTest::newRow("chunk size beyond 64 bits") << put + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n"
                                               << QStringList{"!400"};
    // A well-formed but unsupported coding gets 501, not the 400 used for malformed framing.
    QTest::newRow("unknown transfer coding") << put + "Transfer-Encoding: gzip\r\n\r\n" << QStringList{"!501"};
    QTest::newRow("folded header") << put + "X: a\r\n b\r\n\r\n" << QStringList{"!400"};
    QTest::newRow("space before colon") << put + "Content-Length : 3\r\n\r\nabc" << QStringList{"!400"};
    // HTTP/1.1 needs exactly one Host, while the HTTP/1.0 row above is taken without one.
    QTest::newRow("no Host in HTTP/1.1") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QStringList{"!400"};
    QTest::newRow("two Hosts") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") << QStringList{"!400"};

    // Versions, methods and sizes.
    QTest::newRow("HTTP/9.9") << QByteArray("GET / HTTP/9.9\r\nHost: h\r\n\r\n") << QStringList{"!505"};
    QTest::newRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\nHost: h\r\n\r\n") << QStringList{"!505"};
    QTest::newRow("not HTTP") << QByteArray("GET / FTP/1.1\r\n\r\n") << QStringList{"!400"};
    QTest::newRow("unknown method") << QByteArray("BREW / HTTP/1.1\r\nHost: h\r\n\r\n") << QStringList{"!501"};
    QTest::newRow("no target") << QByteArray("GET HTTP/1.1\r\n\r\n") << QStringList{"!400"};
    // The line is over 100 bytes against the 64-byte limit.
    QTest::newRow("request line too long") << "GET /" + QByteArray(100, 'a') + " HTTP/1.1\r\n\r\n" << QStringList{"!414"};
    // With no line end at all, the refusal comes once the limit is passed, instead of the parser
    // waiting for more.
    QTest::newRow("endless request line") << "GET /" + QByteArray(5000, 'a') << QStringList{"!414"};
    // The 300-byte value alone exceeds the 256-byte header budget.
    QTest::newRow("headers too large") << "GET / HTTP/1.1\r\nHost: h\r\nX: " + QByteArray(300, 'a') + "\r\n\r\n"
                                       << QStringList{"!431"};
    // Host plus nine X lines makes ten headers against a limit of eight.
    QTest::newRow("too many headers") << "GET / HTTP/1.1\r\nHost: h\r\n" + QByteArray("X: 1\r\n").repeated(9) + "\r\n"
                                      << QStringList{"!431"};
    // The literal is split after \x01 because "\x01b" would be read as a single hex escape.
    QTest::newRow("control byte in a value") << put + "X: a\x01" "b\r\n\r\n" << QStringList{"!400"};
}

void TestVelLocalHttpParser::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, taken);
    // Whole, and one byte at a time: the pieces a socket delivers change nothing.
    QCOMPARE(run(bytes, bytes.size()), taken);
    QCOMPARE(run(bytes, 1), taken);
}

void TestVelLocalHttpParser::headKeepsTheConnectionFacts_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<bool>("expectsContinue");

    // Keep-alive is expected by default in 1.1 and must be asked for in 1.0. "Close" in capitals
    // still turns it off. expectsContinue is set only by the Expect header.
    QTest::newRow("1.1") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\r\n") << true << false;
    QTest::newRow("1.1 close") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n") << false << false;
    QTest::newRow("1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << false << false;
    QTest::newRow("1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << true << false;
    QTest::newRow("100-continue") << QByteArray("PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n")
                                  << true << true;
}

void TestVelLocalHttpParser::headKeepsTheConnectionFacts()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, keepAlive);
    QFETCH(bool, expectsContinue);
    // Default limits, since these heads are small.
    VelLocalHttpParser parser;
    const State state = parser.feed(head);
    // A GET with no body may report Complete. The PUT announces one byte it never sends, so it can
    // only reach HeadComplete.
    QVERIFY(state == State::Complete || state == State::HeadComplete);
    QCOMPARE(parser.head().keepAlive, keepAlive);
    QCOMPARE(parser.head().expectsContinue, expectsContinue);
}

void TestVelLocalHttpParser::oversizeBodyIsRefusedBeforeItArrives()
{
    VelLocalHttpParser parser(smallLimits());
    // A length of 1001 is one over the body limit, so the head alone is refused with 413 before
    // any body byte.
    QCOMPARE(parser.feed("PUT /k HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n"), State::Failed);
    QCOMPARE(parser.errorStatus(), 413);

    VelLocalHttpParser chunked(smallLimits());
    State state = chunked.feed("PUT /k HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
    QCOMPARE(state, State::HeadComplete);
    // 0x3e8 is 1000, so this chunk exactly meets the limit and the parser still wants more. The
    // next chunk size of 1 would make 1001, and it is refused before its data arrives.
    QCOMPARE(chunked.feed("3e8\r\n" + QByteArray(1000, 'x') + "\r\n"), State::NeedMore);
    QCOMPARE(chunked.feed("1\r\n"), State::Failed);
    QCOMPARE(chunked.errorStatus(), 413);
}

QTEST_GUILESS_MAIN(TestVelLocalHttpParser)
#include "tst_VelLocalHttpParser.moc"
