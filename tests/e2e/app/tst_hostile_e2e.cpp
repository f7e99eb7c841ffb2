// The real binary against a hostile cloud (the local service's admin routes,
// or a cloud of the test's own that answers each path as told) and hostile
// files: nothing it is given runs, freezes the app or is shown whole.
#include "../../common/E2eSupport.h"
#include "../../common/FakeCloudServer.h"
#include "../../common/LocalServiceProcess.h"
#include "settings/VelUserInfoItem.h"
#include "speech/VelWavFile.h"
#include "ui/VelRecordsListModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using E2e::kSimPath;
using E2e::stop;
using E2e::toneWav;
using E2e::uiState;

// Asks the app's control socket for its state over and over, the way
// `travik-vazade-sim state` does, and keeps the longest wait for an answer:
// the longest the app's main thread was away.
class StateProbe
{
public:
    explicit StateProbe(QString socket)
        : m_socket(std::move(socket))
    {
    }
    ~StateProbe() { stop(); }

    void start()
    {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
    }
    void stop()
    {
        m_stop = true;
        if (m_thread)
            m_thread->wait();
    }
    qint64 longestMs() const { return m_longest; }
    int answers() const { return m_answers; }
    // Set once the probe has stopped.
    QString failure() const { return m_failure; }

private:
    void run()
    {
        QLocalSocket socket;
        socket.connectToServer(m_socket);
        if (!socket.waitForConnected(2000)) {
            m_failure = QStringLiteral("no control socket: ") + socket.errorString();
            return;
        }
        QElapsedTimer clock;
        while (!m_stop) {
            clock.start();
            socket.write("state\n");
            QByteArray answer;
            while (!answer.contains('\n') && clock.elapsed() < 10000) {
                socket.waitForReadyRead(int(10000 - clock.elapsed()));
                answer += socket.readAll();
            }
            m_longest = qMax(m_longest.load(), clock.elapsed());
            if (!answer.startsWith("ok ")) {
                m_failure = QStringLiteral("the state query was answered '%1'")
                                .arg(QString::fromUtf8(answer.left(200)));
                return;
            }
            ++m_answers;
            QThread::msleep(10);
        }
    }

    QString m_socket;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<qint64> m_longest = 0;
    std::atomic<int> m_answers = 0;
    QString m_failure;
};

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

    static QRect rectOf(const QJsonValue &value)
    {
        const QJsonArray box = value.toArray();
        return box.size() == 4
            ? QRect(box.at(0).toInt(), box.at(1).toInt(), box.at(2).toInt(), box.at(3).toInt())
            : QRect();
    }

    // The user's pointer, through the X server.
    static void xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(10000);
    }

    // Settings of a user who is logged in.
    static void writeLoggedInDefaults(const QString &home)
    {
        QSettings defaults(
            home + QStringLiteral("/.config/travik-vazade/defaults.ini"), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("recordLanguageIndexKey"), 1);
        VelUserInfoItem user;
        user.userid = QStringLiteral("7");
        user.phone = QStringLiteral("13800000000");
        defaults.setValue(QStringLiteral("userInfoItemKey2"), user.archivedData());
    }

    // The launch logs of a run in `home`, kept in the temporary folder.
    static void keepLog(const QString &home, const QString &name)
    {
        const QDir dir(home + QStringLiteral("/Documents/Log"));
        QFile keep(QDir::temp().filePath(QStringLiteral("tst_hostile_e2e-%1.log").arg(name)));
        if (!keep.open(QIODevice::WriteOnly))
            return;
        for (const QString &entry : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(entry));
            if (file.open(QIODevice::ReadOnly))
                keep.write(file.readAll());
        }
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

    // Hostile files at start-up: a settings file of 100 MB (two values of
    // 50 MB), or the single-instance name taken by another user's process
    // that answers as an instance would. The app starts at once, ignores both
    // values and the squatter, and a SIGTERM at any moment of start-up ends it.
    void hostileStartUp_data()
    {
        QTest::addColumn<bool>("hugeSettings");
        QTest::addColumn<bool>("squatted");
        QTest::addColumn<int>("termAfterMs"); // -1: let it start
        QTest::newRow("100 MB settings: starts") << true << false << -1;
        QTest::newRow("100 MB settings: SIGTERM at once") << true << false << 0;
        QTest::newRow("100 MB settings: SIGTERM after 300 ms") << true << false << 300;
        QTest::newRow("instance name held by another user") << false << true << -1;
    }
    void hostileStartUp()
    {
        QFETCH(bool, hugeSettings);
        QFETCH(bool, squatted);
        QFETCH(int, termAfterMs);
        QTemporaryDir home;
        const QString config = home.filePath(QStringLiteral(".config/travik-vazade"));
        QVERIFY(QDir().mkpath(config));
        QFile defaults(config + QStringLiteral("/defaults.ini"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[General]\nrecordLanguageIndexKey=1\n");
        if (hugeSettings) {
            defaults.write("recordingsDirectoryKey=");
            defaults.write(QByteArray(50 * 1024 * 1024, 'A'));
            defaults.write("\nterminalWindowClasses=");
            defaults.write(QByteArray(50 * 1024 * 1024, 'B'));
            defaults.write("\n");
        }
        defaults.close();
        QTemporaryDir runtime;
        QProcess squatter;
        const auto endSquatter = qScopeGuard([&squatter] { stop(squatter); });
        if (squatted) {
            if (::getuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/python3")))
                QSKIP("needs root (to run the squatter as another user) and /usr/bin/python3");
            // A runtime folder others may write to, such as a shared /tmp.
            QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0777) == 0);
            squatter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            squatter.start(QStringLiteral("setpriv"),
                {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                    "import socket,sys\n"
                    "s=socket.socket(socket.AF_UNIX)\n"
                    "s.bind(sys.argv[1]); s.listen(5); print('listening', flush=True)\n"
                    "while True:\n"
                    "  c,_=s.accept(); print('asked', flush=True)\n"
                    "  try: c.recv(64); c.sendall(b'ok\\n')\n"
                    "  except OSError: pass\n"
                    "  c.close()\n",
                    runtime.filePath(QStringLiteral("travik-vazade.instance"))});
            QVERIFY(squatter.waitForStarted());
            QVERIFY(squatter.waitForReadyRead(10000));
            QVERIFY(squatter.readAll().contains("listening"));
        }
        QProcessEnvironment env = m_app.processEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        const QString socket = QStringLiteral("tv-hostile-start-%1").arg(QCoreApplication::applicationPid());
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), socket});
        QVERIFY(app.waitForStarted());
        const auto endApp = qScopeGuard([&app] { stop(app); });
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
        qint64 shown = -1;
        while (shown < 0 && clock.elapsed() < 10000 && app.state() == QProcess::Running) {
            if (uiState(socket)
                    .value(QStringLiteral("mainWindow"))
                    .toObject()
                    .value(QStringLiteral("painted"))
                    .toBool())
                shown = clock.elapsed();
            else
                QTest::qWait(20);
        }
        QVERIFY2(app.state() == QProcess::Running, "the app ended instead of starting");
        qInfo("main window shown after %lld ms", shown);
        QVERIFY2(shown >= 0 && shown < 2000, qPrintable(QString::number(shown)));
        if (squatted) // it was asked, and not believed
            QVERIFY(squatter.readAllStandardOutput().contains("asked"));
        if (hugeSettings) {
            stop(app);
            QVERIFY(QFileInfo(defaults.fileName()).size() < 1024 * 1024);
        }
    }

    // Hostile replies of the cloud to the real binary: a records list of
    // 100,000 entries, a 50 MB title, 10 MB of update notes, a 1 MB version,
    // a share code no QR code can hold, a record whose file is a link. While
    // each reply comes in, the app answers the state query within 200 ms
    // every time; long texts are held cut, the update window lies on the
    // screen, the share ends in the alert, and the link gets no Play.
    void hostileReplies_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("titleBytes");
        QTest::addColumn<int>("notesBytes");
        QTest::addColumn<int>("versionBytes");
        QTest::addColumn<int>("shareCodeBytes");
        QTest::addColumn<bool>("linkedFile");
        QTest::addColumn<bool>("offline"); // the system says there is no network
        const int MB = 1024 * 1024;
        QTest::newRow("100,000 records") << 100000 << 0 << 0 << 0 << 0 << false << false;
        QTest::newRow("50 MB title") << 1 << 50 * MB << 0 << 0 << 0 << false << false;
        QTest::newRow("10 MB update notes") << 1 << 0 << 10 * MB << 0 << 0 << false << false;
        QTest::newRow("1 MB version") << 1 << 0 << 0 << MB << 0 << false << false;
        QTest::newRow("10 KB share code") << 1 << 0 << 0 << 0 << 10 * 1024 << false << false;
        QTest::newRow("sym.wav links to /etc/passwd, link.wav to a WAV")
            << 3 << 0 << 0 << 0 << 0 << true << false;
        // The service on this machine is still asked while the system reports
        // no network: a share goes out and its QR code shows.
        QTest::newRow("offline: the loopback service is asked") << 1 << 0 << 0 << 0 << 16 << false << true;
    }
    void hostileReplies()
    {
        QFETCH(int, records);
        QFETCH(int, titleBytes);
        QFETCH(int, notesBytes);
        QFETCH(int, versionBytes);
        QFETCH(int, shareCodeBytes);
        QFETCH(bool, linkedFile);
        QFETCH(bool, offline);
        const bool update = notesBytes > 0 || versionBytes > 0;

        QTemporaryDir home;
        writeLoggedInDefaults(home.path());
        const QDir recordings(home.filePath(QStringLiteral("Documents")));
        QVERIFY(recordings.mkpath(QStringLiteral(".")));
        QStringList files;
        if (linkedFile) {
            QFile own(recordings.filePath(QStringLiteral("own.wav")));
            QVERIFY(own.open(QIODevice::WriteOnly));
            own.write(toneWav(1600));
            own.close();
            QVERIFY(
                QFile::link(QStringLiteral("/etc/passwd"), recordings.filePath(QStringLiteral("sym.wav"))));
            // A link to a WAV file of our own is still a link.
            QVERIFY(QFile::link(recordings.filePath(QStringLiteral("own.wav")),
                recordings.filePath(QStringLiteral("link.wav"))));
            files << QStringLiteral("own.wav") << QStringLiteral("sym.wav") << QStringLiteral("link.wav");
        }

        // The list, oldest first as the service sends it.
        QByteArray list = R"({"rc":0,"msg":"ok","data":[)";
        for (int i = 0; i < records; ++i) {
            const QByteArray file
                = i < files.size() ? files.at(i).toUtf8() : "r" + QByteArray::number(i) + ".wav";
            if (i > 0)
                list += ',';
            list += "{\"id\":" + QByteArray::number(i + 1) + ",\"recordTitle\":\""
                + (i == 0 && titleBytes ? QByteArray(titleBytes, 't') : "record " + QByteArray::number(i))
                + R"(","filename":")" + file
                + "\",\"content\":\"words\",\"duration\":\"5\",\"attr1\":\"http://127.0.0.1/" + file + "\"}";
        }
        list += "]}";
        FakeCloudServer cloud;
        cloud.setJson("/api/getRecords", list);
        list.clear();
        QJsonObject release {{QStringLiteral("code"), update ? 1 : 0},
            {QStringLiteral("url"), QStringLiteral("http://127.0.0.1/")},
            {QStringLiteral("is_mandatory"), false}};
        if (update) {
            release.insert(QStringLiteral("version"),
                versionBytes ? QString::fromLatin1(QByteArray("9.").repeated(versionBytes / 2))
                             : QStringLiteral("9.9.9"));
            release.insert(QStringLiteral("contents"), QString(qMax(notesBytes, 10), QLatin1Char('n')));
        }
        cloud.setJson("/getUpdateInfo", QJsonDocument(release).toJson(QJsonDocument::Compact));
        release = {};
        if (shareCodeBytes)
            cloud.setJson("/api/generateRecordShareKey",
                R"({"rc":0,"msg":"ok","data":")" + QByteArray(shareCodeBytes, 'c') + R"("})");
        // Both replies wait until the recordings panel is open.
        cloud.hold("/api/getRecords");
        cloud.hold("/getUpdateInfo");
        const QString ports = home.filePath(QStringLiteral("ports.json"));
        QVERIFY(cloud.writePortsFile(ports, m_service.portsFile()));

        QTemporaryDir runtime;
        QProcessEnvironment env = m_app.processEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("TRAVIK_VAZADE_SERVICE_PORTS"), ports);
        QProcess systemBus, networkManager;
        const auto endBus = qScopeGuard([&] {
            stop(networkManager);
            stop(systemBus);
        });
        if (offline) {
            // A system bus of the test's own, where NetworkManager says offline.
            systemBus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
            QVERIFY2(systemBus.waitForReadyRead(10000), "dbus-daemon did not start");
            const QString address = QString::fromUtf8(systemBus.readLine()).trimmed();
            env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
            networkManager.setProcessEnvironment(env);
            networkManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            networkManager.start(QStringLiteral(FAKE_NETWORK_MANAGER_PATH), {});
            QVERIFY(networkManager.waitForReadyRead(10000));
            QVERIFY(networkManager.readAll().contains("ready"));
        }
        const QString socket
            = QStringLiteral("tv-hostile-replies-%1").arg(QCoreApplication::applicationPid());
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), socket});
        QVERIFY(app.waitForStarted());
        const auto endApp = qScopeGuard([&app, &home] {
            if (QTest::currentTestFailed())
                keepLog(home.path(), QStringLiteral("replies"));
            stop(app);
        });
        const auto panel = [&] { return uiState(socket).value(QStringLiteral("recordsPanel")).toObject(); };
        QTRY_VERIFY_WITH_TIMEOUT(uiState(socket)
                                     .value(QStringLiteral("mainWindow"))
                                     .toObject()
                                     .value(QStringLiteral("painted"))
                                     .toBool(),
            15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            cloud.requests("/api/getRecords") > 0 && cloud.requests("/getUpdateInfo") > 0, 15000);

        // The user opens the recordings panel.
        const QJsonArray menu = panel().value(QStringLiteral("menuAt")).toArray();
        QCOMPARE(menu.size(), 2);
        xdotool({QStringLiteral("mousemove"), QString::number(menu.at(0).toInt()),
            QString::number(menu.at(1).toInt()), QStringLiteral("click"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(panel().value(QStringLiteral("shown")).toBool(), 5000);

        // The replies come in while the state is asked for all the time.
        StateProbe probe(socket);
        probe.start();
        QElapsedTimer clock;
        clock.start();
        cloud.release("/api/getRecords");
        cloud.release("/getUpdateInfo");
        QTRY_COMPARE_WITH_TIMEOUT(panel().value(QStringLiteral("count")).toInt(), records, 60000);
        const qint64 listed = clock.elapsed();
        if (update) {
            QTRY_VERIFY_WITH_TIMEOUT(uiState(socket)
                                         .value(QStringLiteral("updateWindow"))
                                         .toObject()
                                         .value(QStringLiteral("visible"))
                                         .toBool(),
                30000);
        }
        // Scrolled to the end of what is listed, and on.
        const QJsonArray firstRow = panel()
                                        .value(QStringLiteral("rows"))
                                        .toArray()
                                        .at(0)
                                        .toObject()
                                        .value(QStringLiteral("shareAt"))
                                        .toArray();
        QCOMPARE(firstRow.size(), 2);
        xdotool({QStringLiteral("mousemove"), QString::number(firstRow.at(0).toInt()),
            QString::number(firstRow.at(1).toInt()), QStringLiteral("click"), QStringLiteral("--repeat"),
            QStringLiteral("100"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("5")});
        // The view takes the next pages as it scrolls; the probe goes on
        // asking meanwhile, and a moment after.
        if (records > VelRecordsListModel::kPageSize) {
            QTRY_VERIFY_WITH_TIMEOUT(
                panel().value(QStringLiteral("rowsInView")).toInt() > VelRecordsListModel::kPageSize, 10000);
        }
        QTest::qWait(1000);
        probe.stop();
        qInfo("%s: listed after %lld ms; %d state answers, the longest after %lld ms",
            QTest::currentDataTag(), listed, probe.answers(), probe.longestMs());
        QVERIFY2(probe.failure().isEmpty(), qPrintable(probe.failure()));
        QVERIFY(probe.answers() > 10);
        QVERIFY2(probe.longestMs() < 200, qPrintable(QString::number(probe.longestMs())));

        // Long texts are held cut.
        const QJsonArray rows = panel().value(QStringLiteral("rows")).toArray();
        QVERIFY(!rows.isEmpty());
        for (const QJsonValue &row : rows) {
            QVERIFY(row.toObject().value(QStringLiteral("titleLength")).toInt() <= 4096);
            QVERIFY(row.toObject().value(QStringLiteral("titleLength")).toInt() > 0);
        }
        if (update) {
            const QJsonObject window = uiState(socket).value(QStringLiteral("updateWindow")).toObject();
            const QRect frame = rectOf(window.value(QStringLiteral("frame")));
            const QRect screen = rectOf(window.value(QStringLiteral("screen")));
            QVERIFY2(!frame.isEmpty() && screen.contains(frame),
                qPrintable(QStringLiteral("window %1,%2 %3x%4 on a screen of %5x%6")
                               .arg(frame.x())
                               .arg(frame.y())
                               .arg(frame.width())
                               .arg(frame.height())
                               .arg(screen.width())
                               .arg(screen.height())));
            QVERIFY(window.value(QStringLiteral("versionLength")).toInt() <= 64);
            QVERIFY(window.value(QStringLiteral("notesLength")).toInt() <= 64 * 1024);
            QVERIFY(window.value(QStringLiteral("notesLength")).toInt() > 0);
        }
        if (offline) {
            QCOMPARE(uiState(socket)
                         .value(QStringLiteral("network"))
                         .toObject()
                         .value(QStringLiteral("reachable")),
                QJsonValue(false));
        }
        if (shareCodeBytes) {
            const QJsonArray share = panel()
                                         .value(QStringLiteral("rows"))
                                         .toArray()
                                         .at(0)
                                         .toObject()
                                         .value(QStringLiteral("shareAt"))
                                         .toArray();
            QCOMPARE(share.size(), 2);
            xdotool({QStringLiteral("mousemove"), QString::number(share.at(0).toInt()),
                QString::number(share.at(1).toInt()), QStringLiteral("click"), QStringLiteral("1")});
            // A code no QR code can hold ends in the alert, and no code shows.
            const bool refused = shareCodeBytes > 1024;
            QTRY_VERIFY_WITH_TIMEOUT(panel().value(QStringLiteral("qrShown")).toBool()
                    || uiState(socket)
                           .value(QStringLiteral("alerts"))
                           .toObject()
                           .value(QStringLiteral("texts"))
                           .toArray()
                           .contains(QStringLiteral("分享失败，请稍后再试")),
                10000);
            QCOMPARE(cloud.requests("/api/generateRecordShareKey"), 1);
            QCOMPARE(panel().value(QStringLiteral("qrShown")).toBool(), !refused);
        }
        if (linkedFile) {
            QMap<QString, bool> play;
            for (const QJsonValue &row : panel().value(QStringLiteral("rows")).toArray())
                play.insert(row.toObject().value(QStringLiteral("file")).toString(),
                    row.toObject().value(QStringLiteral("play")).toBool());
            QCOMPARE(play,
                (QMap<QString, bool> {{QStringLiteral("own.wav"), true}, {QStringLiteral("sym.wav"), false},
                    {QStringLiteral("link.wav"), false}}));
        }
    }
};

QTEST_MAIN(tst_hostile_e2e)
#include "tst_hostile_e2e.moc"
