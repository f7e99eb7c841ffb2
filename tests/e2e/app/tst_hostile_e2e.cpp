// The real binary against a hostile cloud (the local service's admin routes)
// and hostile files: nothing it is given runs, freezes the app or is shown
// whole.
#include "../../common/E2eSupport.h"
#include "../../common/LocalServiceProcess.h"
#include "speech/VelWavFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

using E2e::kSimPath;
using E2e::stop;
using E2e::toneWav;

} // namespace

class tst_hostile_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    LocalServiceProcess m_service;
    QProcess m_app;
    QString m_socket;
    QString m_wav;

    QString sim(const QStringList &command) { return E2e::sim(m_socket, command); }

    QString infoField(const QString &name)
    {
        const QRegularExpression re(QStringLiteral("\\b%1=(\\S+)").arg(name));
        return re.match(sim({QStringLiteral("info")})).captured(1);
    }

    int adminPost(const QString &path, const QByteArray &json)
    {
        return m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/admin") + path), json).status;
    }

    QString appLog() const
    {
        const QDir dir(m_home.filePath(QStringLiteral("Documents/Log")));
        QString all;
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        const QString data = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY2(m_service.start(data), qPrintable(m_service.failure()));

        m_socket = QStringLiteral("tv-hostile-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        const QString config = m_home.filePath(QStringLiteral(".config/travik-vazade"));
        QVERIFY(QDir().mkpath(config));
        QFile defaults(config + QStringLiteral("/defaults.ini"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[General]\nrecordLanguageIndexKey=1\n");
        defaults.close();
        m_service.pointAt(&env);
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);

        m_wav = m_home.filePath(QStringLiteral("speech.wav"));
        QFile wav(m_wav);
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(toneWav(16000));
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VEL_E2E_KEEP_LOG")) {
            QFile keep(QDir::temp().filePath(QStringLiteral("tst_hostile_e2e-app.log")));
            if (keep.open(QIODevice::WriteOnly))
                keep.write(appLog().toUtf8());
        }
        stop(m_app);
        m_service.stop();
    }

    // A recognized text with a command line in it, pasted into a terminal
    // whose shell runs every line it is given: the shell runs nothing.
    void recognizedCommandLineRunsNothingInATerminal()
    {
        const QJsonObject step {{QStringLiteral("after"), QStringLiteral("end")},
            {QStringLiteral("pgs"), QStringLiteral("apd")},
            {QStringLiteral("text"), QStringLiteral("hello\nid > FILE\n")}};
        QCOMPARE(adminPost(QStringLiteral("/speech-script"),
                     QJsonDocument(QJsonObject {{QStringLiteral("steps"), QJsonArray {step}}}).toJson()),
            200);
        QTemporaryDir shellDir;
        QProcess terminal;
        terminal.start(QStringLiteral(TERMINAL_PATH), {shellDir.path()});
        QVERIFY(terminal.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += terminal.readAllStandardOutput()).contains("ready\n"), 10000);
        QVERIFY2(output.contains("shell dash-ready\n"), output.constData());

        const qulonglong sentBefore = infoField(QStringLiteral("audioSent")).toULongLong();
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x85")}), QStringLiteral("ok"));
        const QString streamed = sim({QStringLiteral("audio"), m_wav});
        QVERIFY2(streamed.startsWith(QLatin1String("ok frames=")), qPrintable(streamed));
        // The key is let go once the recognizer has had all the audio.
        QTRY_COMPARE_WITH_TIMEOUT(infoField(QStringLiteral("audioSent")).toULongLong(),
            sentBefore + streamed.section(QLatin1Char('='), 1).toULongLong(), 5000);
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x86")}), QStringLiteral("ok"));

        QTRY_VERIFY2_WITH_TIMEOUT(
            (output += terminal.readAllStandardOutput()).contains("pasted "), output.constData(), 15000);
        QVERIFY2(output.contains("pasted helloid%20%3E%20FILE\n"), output.constData());
        // Whatever the shell would print or write has had time to appear.
        QTest::qWait(500);
        output += terminal.readAllStandardOutput();
        terminal.closeWriteChannel();
        QVERIFY(terminal.waitForFinished(5000));
        QVERIFY2(!output.contains("uid="), output.constData());
        QVERIFY(!QFile::exists(shellDir.filePath(QStringLiteral("FILE"))));
        QVERIFY(appLog().contains(QStringLiteral("粘贴前去掉了 2 个控制字符：U+000A")));
    }

    // A settings file of 100 MB (two values of 50 MB): the app starts at
    // once, ignores both values, and a SIGTERM at any moment of start-up
    // ends it.
    void hugeSettingsFile_data()
    {
        QTest::addColumn<int>("termAfterMs"); // -1: let it start
        QTest::newRow("starts") << -1;
        QTest::newRow("SIGTERM at once") << 0;
        QTest::newRow("SIGTERM after 300 ms") << 300;
    }
    void hugeSettingsFile()
    {
        QFETCH(int, termAfterMs);
        QTemporaryDir home;
        const QString config = home.filePath(QStringLiteral(".config/travik-vazade"));
        QVERIFY(QDir().mkpath(config));
        QFile defaults(config + QStringLiteral("/defaults.ini"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[General]\nrecordLanguageIndexKey=1\nrecordingsDirectoryKey=");
        defaults.write(QByteArray(50 * 1024 * 1024, 'A'));
        defaults.write("\nterminalWindowClasses=");
        defaults.write(QByteArray(50 * 1024 * 1024, 'B'));
        defaults.write("\n");
        defaults.close();
        QTemporaryDir runtime;
        QProcessEnvironment env = m_app.processEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        app.start(QStringLiteral(VEL_APP_PATH), {});
        QVERIFY(app.waitForStarted());
        if (termAfterMs >= 0) {
            if (termAfterMs > 0)
                QTest::qWait(termAfterMs);
            clock.restart();
            app.terminate();
            QVERIFY2(app.waitForFinished(2000), "SIGTERM was not honoured within 2 s");
            qInfo("SIGTERM %d ms into start-up: ended after %lld ms", termAfterMs, clock.elapsed());
            // Before the handler is installed the signal's default ends it;
            // after, the handler does: either way it ends.
            return;
        }
        const auto log = [&] {
            QString all;
            const QDir dir(home.filePath(QStringLiteral("Documents/Log")));
            for (const QString &name : dir.entryList(QDir::Files)) {
                QFile file(dir.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    all += QString::fromUtf8(file.readAll());
            }
            return all;
        };
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("主窗口已显示")), 10000);
        const qint64 shown = clock.elapsed();
        qInfo("100 MB settings file: main window shown after %lld ms", shown);
        stop(app);
        QVERIFY2(shown < 2000, qPrintable(QString::number(shown)));
        QVERIFY(QFileInfo(defaults.fileName()).size() < 1024 * 1024);
    }
};

QTEST_MAIN(tst_hostile_e2e)
#include "tst_hostile_e2e.moc"
