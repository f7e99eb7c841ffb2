// The real binary killed while it records, and while a save is half done,
// with the simulated receiver and the local service: the WAV left behind
// plays and says what it holds, and the next start saves the recording once
// (one record, one object of its name and size).
#include "../../common/E2eSupport.h"
#include "../../common/LocalServiceProcess.h"
#include "cloud/VelOSSClient.h"
#include "settings/VelUserInfoItem.h"
#include "speech/VelWavFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <utility>

class tst_crash_recovery_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    LocalServiceProcess m_service;
    QProcess m_app;
    QString m_socket;
    QString m_longTone; // 12 s
    QString m_shortTone; // 2.5 s

    QString sim(const QStringList &command) { return E2e::sim(m_socket, command); }
    QStringList savesIn(const char *list)
    {
        QStringList names;
        for (const QJsonValue &name :
            E2e::uiState(m_socket, QStringLiteral("recordSaves")).value(QLatin1String(list)).toArray())
            names << name.toString();
        return names;
    }
    HttpResult api(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        return m_service.send(method, QUrl(m_service.base("api") + path), body);
    }
    QJsonArray recordsNamed(const QString &name)
    {
        QJsonArray named;
        for (const QJsonValue &record :
            api("GET", QStringLiteral("/api/getRecords?userid=7")).json().value("data").toArray()) {
            if (record.toObject().value("filename").toString() == name)
                named.append(record);
        }
        return named;
    }
    QJsonArray objectsNamed(const QString &name)
    {
        QJsonArray named;
        for (const QJsonValue &object :
            api("GET", QStringLiteral("/admin/objects")).json().value("objects").toArray()) {
            if (object.toObject().value("key").toString() == name)
                named.append(object);
        }
        return named;
    }
    HttpResult object(const QString &playURL)
    {
        QByteArray host;
        const QUrl url = VelOSSClient::connectableURL(QUrl(playURL), host);
        return m_service.send("GET", url, {}, {{"Host", host}});
    }
    QString wavPath(const QString &name) const
    {
        return m_home.filePath(QStringLiteral("Documents/") + name);
    }
    QStringList recordings() const
    {
        return QDir(m_home.filePath(QStringLiteral("Documents")))
            .entryList({QStringLiteral("* 录音*.wav")}, QDir::Files);
    }
    void startApp()
    {
        m_app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            sim({QStringLiteral("info")}).contains(QStringLiteral("connected=1")), 15000);
    }
    void killApp()
    {
        m_app.kill(); // SIGKILL: no handler runs, nothing is flushed
        QVERIFY(m_app.waitForFinished(5000));
    }
    // Presses the recording key and starts the tone; the name of the new file.
    QString beginRecording(const QString &tone)
    {
        const QStringList before = recordings();
        if (sim({QStringLiteral("key"), QStringLiteral("0x74")}) != QLatin1String("ok"))
            return QString();
        if (!sim({QStringLiteral("audio"), tone}).startsWith(QLatin1String("ok frames=")))
            return QString();
        QStringList made = recordings();
        for (const QString &name : before)
            made.removeAll(name);
        return made.size() == 1 ? made.first() : QString();
    }
    // After the next start: one record of the name, carrying the file's play
    // address, and one object of its name holding the file byte for byte.
    void verifySavedOnce(const QString &name, qint64 sinceStartMs)
    {
        QElapsedTimer waited;
        waited.start();
        QTRY_VERIFY_WITH_TIMEOUT(savesIn("saved").contains(name), 60000 - int(sinceStartMs));
        qInfo("%s saved %lld ms after the start", qPrintable(name), sinceStartMs + waited.elapsed());
        const QJsonArray records = recordsNamed(name);
        QCOMPARE(records.size(), 1);
        QFile wav(wavPath(name));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        const QJsonArray objects = objectsNamed(name);
        QCOMPARE(objects.size(), 1);
        QCOMPARE(objects.first().toObject().value("size").toInteger(), qint64(bytes.size()));
        const HttpResult stored = object(records.first().toObject().value("attr1").toString());
        QCOMPARE(stored.status, 200);
        QVERIFY(stored.body == bytes);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        const QString data = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY2(m_service.start(data), qPrintable(m_service.failure()));
        QCOMPARE(api("POST", QStringLiteral("/admin/speech-script?default=1"),
                     R"({"steps": [{"after": "end", "pgs": "apd", "text": "hello world."}]})")
                     .status,
            200);
        m_socket = QStringLiteral("tv-crash-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        m_service.pointAt(&env);
        for (const char *name : {"LC_ALL", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral(".config/travik-vazade"))));
        {
            QSettings defaults(
                m_home.filePath(QStringLiteral(".config/travik-vazade/defaults.ini")), QSettings::IniFormat);
            defaults.setValue(QStringLiteral("recordWindowShowKey1"), 1);
            VelUserInfoItem user;
            user.userid = QStringLiteral("7");
            user.phone = QStringLiteral("13800000000");
            defaults.setValue(QStringLiteral("userInfoItemKey2"), user.archivedData());
        }
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);

        m_longTone = m_home.filePath(QStringLiteral("tone12.wav"));
        m_shortTone = m_home.filePath(QStringLiteral("tone2.wav"));
        for (const auto &[path, samples] :
            {std::pair {m_longTone, 16000 * 12}, std::pair {m_shortTone, 16000 * 5 / 2}}) {
            QFile wav(path);
            QVERIFY(wav.open(QIODevice::WriteOnly));
            wav.write(E2e::toneWav(samples));
        }
        startApp();
    }
    void cleanupTestCase()
    {
        E2e::stop(m_app);
        m_service.stop();
    }

    // Killed 4.5 s into a 12 s recording: the file declares what it holds
    // (to within a second), and the next start saves it, repaired, once.
    void killedWhileRecording()
    {
        const QString name = beginRecording(m_longTone);
        QVERIFY(!name.isEmpty());
        QTest::qWait(4500);
        killApp();

        const auto left = VelWavFile::parseFile(wavPath(name));
        QVERIFY(left.has_value());
        const qint64 onDisk = QFileInfo(wavPath(name)).size() - VelWavFile::kHeaderSize;
        qInfo("killed: %lld bytes of audio on disk, %u declared", onDisk, left->dataSize);
        // Never more than the file holds, never more than a second (and the
        // chunk in flight) behind it.
        QVERIFY2(left->dataSize <= onDisk && onDisk - left->dataSize <= 32000 + 4096,
            qPrintable(QStringLiteral("%1 of %2 bytes declared").arg(left->dataSize).arg(onDisk)));

        QElapsedTimer sinceStart;
        sinceStart.start();
        startApp();
        verifySavedOnce(name, sinceStart.elapsed());
        const auto repaired = VelWavFile::parseFile(wavPath(name));
        QVERIFY(repaired.has_value());
        QCOMPARE(qint64(repaired->dataSize), QFileInfo(wavPath(name)).size() - VelWavFile::kHeaderSize);
        QVERIFY2(repaired->dataSize >= 4 * 32000, qPrintable(QString::number(repaired->dataSize)));
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.f", repaired->dataSize / 32000.0);
        QCOMPARE(recordsNamed(name).first().toObject().value("duration").toString(),
            QString::fromLatin1(expected));
        QCOMPARE(recordsNamed(name).first().toObject().value("content").toString(), QString());
    }

    // Killed while the service holds the answer to the record's creation:
    // the record exists without its file, and the next start completes that
    // record instead of making a second one.
    void killedBetweenCreationAndUpload()
    {
        QCOMPARE(
            api("POST", QStringLiteral("/admin/failures"), R"({"recordCreateReplyDelayMs": 8000})").status,
            200);
        QTest::qWait(1100); // a name of its own: not the second of the last recording
        const QString name = beginRecording(m_shortTone);
        QVERIFY(!name.isEmpty());
        QTest::qWait(2800);
        QCOMPARE(sim({QStringLiteral("key"), QStringLiteral("0x75")}), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(savesIn("pending").contains(name), 10000);
        QTest::qWait(1500); // the creation is out; its answer is held
        killApp();
        // Once the service answers again: the record, and no file for it.
        QTRY_COMPARE_WITH_TIMEOUT(recordsNamed(name).size(), 1, 20000);
        QVERIFY(recordsNamed(name).first().toObject().value("attr1").toString().isEmpty());

        QElapsedTimer sinceStart;
        sinceStart.start();
        startApp();
        verifySavedOnce(name, sinceStart.elapsed());
        QCOMPARE(recordsNamed(name).first().toObject().value("content").toString(),
            QStringLiteral("hello world."));
    }
};

QTEST_MAIN(tst_crash_recovery_e2e)
#include "tst_crash_recovery_e2e.moc"
