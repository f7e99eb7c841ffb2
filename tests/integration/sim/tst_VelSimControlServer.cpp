// The simulated receiver's control socket under clumsy or hostile clients:
// what it is asked to read cannot stall or exhaust the app, and a line too
// long to be a command is refused whole instead of running its tail.

#include "sim/VelSimControlServer.h"
#include "sim/VelSimulatedReceiver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestVelSimControlServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void audioRefusesWhatIsNotAFile_data();
    void audioRefusesWhatIsNotAFile();
    void overlongLineIsRefusedWhole();
    void clientThatDoesNotReadIsNotAnsweredWithoutBound();

private:
    // Sends bytes and returns the next `lines` answer lines.
    QStringList exchange(const QByteArray &bytes, int lines);

    QTemporaryDir m_dir;
    VelSimulatedReceiver m_receiver{2};
    VelSimControlServer m_server{m_receiver};
};

void TestVelSimControlServer::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.listen(m_dir.filePath(QStringLiteral("control"))));
    m_receiver.plug();
}

QStringList TestVelSimControlServer::exchange(const QByteArray &bytes, int lines)
{
    QLocalSocket socket;
    socket.connectToServer(m_server.serverName());
    if (!socket.waitForConnected(2000))
        return {QStringLiteral("not connected")};
    socket.write(bytes);
    QStringList answers;
    QElapsedTimer timer;
    timer.start();
    while (answers.size() < lines && timer.elapsed() < 10000) {
        if (socket.canReadLine())
            answers.append(QString::fromUtf8(socket.readLine()).trimmed());
        else
            QTest::qWait(10);  // the server runs in this thread's event loop
    }
    return answers;
}

void TestVelSimControlServer::audioRefusesWhatIsNotAFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");

    // /dev/zero made the app read until it ran out of memory; a FIFO with no
    // writer blocked its main thread.
    QTest::newRow("endless device") << "/dev/zero" << "is not a regular file";
    QTest::newRow("FIFO without a writer") << "{fifo}" << "is not a regular file";
    QTest::newRow("folder") << "/tmp" << "is not a regular file";
    QTest::newRow("missing") << "/nonexistent/x.wav" << "does not exist";
    QTest::newRow("not a WAV") << "{text}" << "not a PCM WAV file";
}

void TestVelSimControlServer::audioRefusesWhatIsNotAFile()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    if (path == QLatin1String("{fifo}")) {
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 || QFile::exists(fifo));
        path = fifo;
    } else if (path == QLatin1String("{text}")) {
        path = m_dir.filePath(QStringLiteral("text.wav"));
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("just some words\n");
    }
    QElapsedTimer timer;
    timer.start();
    const QStringList answers = exchange("audio " + path.toUtf8() + "\nplug\n", 2);
    QCOMPARE(answers.size(), 2);
    QVERIFY2(answers.at(0).startsWith(QLatin1String("error: ")) && answers.at(0).contains(error), qPrintable(answers.at(0)));
    QCOMPARE(answers.at(1), QStringLiteral("ok"));  // in order, after the audio answer
    QVERIFY(timer.elapsed() < 2000);
}

void TestVelSimControlServer::overlongLineIsRefusedWhole()
{
    // 10 MB of blanks ending in a command: it used to be refused in 4 KiB
    // pieces, and the last piece then ran as "unplug".
    QVERIFY(m_receiver.isPlugged());
    const QByteArray line = QByteArray(10 * 1000 * 1000, ' ') + "unplug\n";
    const QStringList answers = exchange(line + "key 0x85\n", 2);
    QCOMPARE(answers, (QStringList{"error: line too long", "ok"}));
    QVERIFY(m_receiver.isPlugged());
}

namespace {
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}
} // namespace

void TestVelSimControlServer::clientThatDoesNotReadIsNotAnsweredWithoutBound()
{
    // Unknown commands, each answered with the list of commands: the answers
    // add up to some 80 MB; the client reads nothing for a while.
    const int count = 500000;
    QLocalSocket socket;
    // This side takes no more than it reads (by default Qt would buffer it all).
    socket.setReadBufferSize(4096);
    socket.connectToServer(m_server.serverName());
    QVERIFY(socket.waitForConnected(2000));
    const qint64 before = residentBytes();
    socket.write(QByteArray("?\n").repeated(count));
    QTest::qWait(3000);
    const qint64 grown = residentBytes() - before;
    qInfo("memory grown by %lld KiB while the answers were not read", grown / 1024);
    QVERIFY2(grown < 30 * 1024 * 1024, qPrintable(QString::number(grown)));
    // Once the client reads, every command is answered.
    socket.setReadBufferSize(0);
    int answers = 0;
    QElapsedTimer timer;
    timer.start();
    while (answers < count && timer.elapsed() < 60000) {
        const QByteArray all = socket.readAll();
        answers += int(all.count('\n'));
        QTest::qWait(1);
    }
    QCOMPARE(answers, count);
}

QTEST_GUILESS_MAIN(TestVelSimControlServer)
#include "tst_VelSimControlServer.moc"
