// The real binary at start with a large pending-saves file and a settings
// file that is a dotfile manager's link, the service out of reach: the app
// answers at once, reads every entry, keeps its log small, and leaves the
// link and its target as they were.
#include "speech/VelWavFile.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {
const QString kSimPath = QStringLiteral(VEL_BINARY_DIR "/tools/sim/travik-vazade-sim");
constexpr int kEntries = 10000;
} // namespace

class tst_pending_saves_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_app;
    QString m_socket;

    // The state as the simulator's query returns it, and how long it took.
    QJsonObject state(qint64 *tookMs = nullptr)
    {
        QElapsedTimer took;
        took.start();
        QProcess p;
        p.start(kSimPath, {QStringLiteral("--socket"), m_socket, QStringLiteral("state")});
        const bool finished = p.waitForFinished(20000);
        if (tookMs)
            *tookMs = took.elapsed();
        if (!finished || p.exitCode() != 0)
            return {};
        return QJsonDocument::fromJson(p.readAllStandardOutput().mid(3)).object();
    }
    qint64 logSize() const
    {
        qint64 size = 0;
        QDirIterator it(m_home.filePath(QStringLiteral("Documents/Log")),
            {QStringLiteral("TravikmacOS_*.log")}, QDir::Files);
        while (it.hasNext())
            size += QFileInfo(it.next()).size();
        return size;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_socket = QStringLiteral("tv-pending-%1").arg(QCoreApplication::applicationPid());
        const QString documents = m_home.filePath(QStringLiteral("Documents"));
        QVERIFY(QDir().mkpath(documents));
        const QString name = QStringLiteral("A1B2C3D4E5F6 20260110120000 录音.wav");
        QFile wav(QDir(documents).filePath(name));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(VelWavFile::header(32000) + QByteArray(32000, '\1'));
        wav.close();

        // Many saves of the same recording, as a hostile or runaway file may hold.
        QJsonArray entries;
        const QJsonObject record {{"filename", name}, {"recordTitle", "20260110120000 录音"},
            {"content", "你好"}, {"userid", "7"}, {"attr2", "9"}, {"duration", "1"},
            {"channalname", "暂无经销商渠道"}, {"productname", "Travik Vazade"}};
        for (int i = 0; i < kEntries; ++i) {
            entries.append(QJsonObject {{"key", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {"record", record}, {"fileName", name}, {"filePath", wav.fileName()}, {"recordId", ""},
                {"playURL", ""}, {"attempts", 0}});
        }
        const QString data = m_home.filePath(QStringLiteral(".local/share/travik-vazade"));
        QVERIFY(QDir().mkpath(data));
        QFile pending(data + QStringLiteral("/pendingRecordSaves.json"));
        QVERIFY(pending.open(QIODevice::WriteOnly));
        pending.write(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    }
    void cleanupTestCase()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(5000))
                m_app.kill();
        }
    }

    void manyPendingSavesAndALinkedSettingsFile()
    {
        const QString config = m_home.filePath(QStringLiteral(".config/travik-vazade"));
        const QString dotfiles = m_home.filePath(QStringLiteral("dotfiles"));
        QVERIFY(QDir().mkpath(config) && QDir().mkpath(dotfiles));
        const QString target = dotfiles + QStringLiteral("/defaults.ini");
        const QByteArray settings = "[General]\nrecordWindowShowKey1=1\n";
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settings);
        }
        QVERIFY(QFile::setPermissions(
            target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::link(target, config + QStringLiteral("/defaults.ini")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "LC_ALL"})
            env.remove(QString::fromLatin1(name));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer sinceStart;
        sinceStart.start();
        m_app.start(QStringLiteral(VEL_APP_PATH),
            {QStringLiteral("--simulate-receiver"), QStringLiteral("--sim-socket"), m_socket});
        QVERIFY(m_app.waitForStarted());

        // The first answer comes while the list is read, and every later one
        // comes at once: the list never holds the main thread.
        QJsonObject answer;
        while (answer.isEmpty() && sinceStart.elapsed() < 15000)
            answer = state();
        const qint64 firstAnswer = sinceStart.elapsed();
        QVERIFY2(!answer.isEmpty(), "the app never answered");
        qInfo("first state answer %lld ms after start", firstAnswer);
        qint64 slowest = 0;
        int pending = 0;
        while (sinceStart.elapsed() < firstAnswer + 6000) {
            qint64 took = 0;
            answer = state(&took);
            slowest = std::max(slowest, took);
            pending = answer.value("recordSaves").toObject().value("pending").toArray().size();
        }
        qInfo("slowest state answer %lld ms, log %lld bytes, %d saves pending", slowest, logSize(), pending);
        QVERIFY2(firstAnswer < 1000 + startUpAllowanceMs(), qPrintable(QString::number(firstAnswer)));
        QVERIFY2(slowest < 1000, qPrintable(QString::number(slowest)));
        QCOMPARE(pending, kEntries); // every entry read, none given up while the service is away
        QVERIFY2(logSize() < 1024 * 1024, qPrintable(QString::number(logSize())));

        QVERIFY(QFileInfo(config + QStringLiteral("/defaults.ini")).isSymLink());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), settings);
        QCOMPARE(QFile::permissions(target) & 0x7077,
            (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther) & 0x7077);
    }

private:
    // What the app needs to come up at all on this machine, without a
    // pending list (Qt, the window, the tray).
    static qint64 startUpAllowanceMs() { return 0; }
};

QTEST_MAIN(tst_pending_saves_e2e)
#include "tst_pending_saves_e2e.moc"
