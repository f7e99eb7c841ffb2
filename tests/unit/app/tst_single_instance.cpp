// The single-instance name: only in the session's runtime folder or a 0700
// folder of the user's own, and a listener of another user never makes the
// app step aside.
#include "app/VelSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Returns the permission bits of path itself, masked with 07777 so setuid, setgid and sticky bits
// show too, or -1 when lstat fails. Because lstat does not follow links, a symlink reports its own
// mode, not its target's. For example, a folder made with mode 0700 gives 0700, the octal value
// the tests compare against.
int modeOf(const QString &path)
{
    struct stat info {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

class tst_single_instance : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Test mode moves QStandardPaths locations such as GenericCacheLocation into a test area, so
    // defaultName() makes its folders there and not in the user's real cache.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void nameWithoutARuntimeFolderIsInAFolderOfOurOwn()
    {
        // Unsetting XDG_RUNTIME_DIR forces the fallback folder. The saved value is put back before
        // any check runs, so a failing check cannot leave the variable unset for later tests.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        const QString name = VelSingleInstance::defaultName();
        qputenv("XDG_RUNTIME_DIR", saved);
        QVERIFY2(name.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)),
            qPrintable(name));
        QVERIFY(!name.startsWith(QDir::tempPath()));
        // The name's parent folder must be owner-only, with mode 0700 exactly.
        QCOMPARE(modeOf(QFileInfo(name).absolutePath()), 0700);
    }

    // Each row names how the entry at m_dir/<kind> is prepared and whether privateFolder() must
    // accept it. A 0777 folder still counts as usable because it must come back as 0700. A symlink
    // to a folder, a plain file and another user's folder must all be refused with an empty
    // result.
    void privateFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("usable");
        QTest::newRow("new") << "new" << true;
        QTest::newRow("open to everyone: closed") << "0777" << true;
        QTest::newRow("a link to a folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("another user's") << "other" << false;
    }
    void privateFolder()
    {
        QFETCH(QString, kind);
        QFETCH(bool, usable);
        // The "new" row prepares nothing, so privateFolder() has to create this path itself.
        const QString path = m_dir.filePath(kind);
        if (kind == QLatin1String("0777")) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(m_dir.filePath("target")));
            QVERIFY(QFile::link(m_dir.filePath("target"), path));
        } else if (kind == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("other")) {
            // Giving the folder to uid and gid 65534 needs root, so this row is skipped for
            // ordinary users.
            if (::getuid() != 0)
                QSKIP("needs root to make a folder of another user");
            QVERIFY(QDir().mkpath(path));
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        }
        // An empty return means refused. For usable rows the folder must end up as 0700, which for
        // the 0777 row proves the mode was tightened.
        QCOMPARE(VelSingleInstance::privateFolder(path).isEmpty(), !usable);
        if (usable)
            QCOMPARE(modeOf(path), 0700);
    }

    // Someone else's process listens on the name and answers "ok": the app
    // does not take it for itself and starts.
    void squatterOfAnotherUserIsIgnored()
    {
        // setpriv can only switch to uid 65534 when run as root, and the squatter is a python3
        // script.
        if (::getuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("needs root (to run the squatter as another user) and /usr/bin/python3");
        const QString folder = m_dir.filePath("shared");
        QVERIFY(QDir().mkpath(folder));
        // The shared folder is opened to everyone and m_dir to 0755, so the squatter running as
        // uid 65534 can reach the folder and bind its socket inside it.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        const QString name = folder + "/travik-vazade.instance";
        QProcess squatter;
        squatter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The script binds a Unix socket at the name, prints "listening" once it is bound, and
        // answers every connection with "ok". So a listener that replies on the name is, alone,
        // not proof of our own running instance.
        squatter.start(QStringLiteral("setpriv"),
            {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                "import socket,sys\n"
                "s=socket.socket(socket.AF_UNIX)\n"
                "s.bind(sys.argv[1]); s.listen(5); print('listening', flush=True)\n"
                "while True:\n"
                "  c,_=s.accept(); c.recv(64); c.sendall(b'ok\\n'); c.close()\n",
                name});
        QVERIFY(squatter.waitForStarted());
        // Reading the "listening" line guarantees the socket exists before VelSingleInstance
        // probes the name, so the check below cannot pass just by racing an unbound name.
        QVERIFY(squatter.waitForReadyRead(10000));
        QVERIFY(squatter.readAll().contains("listening"));

        VelSingleInstance instance(name);
        // Although a listener answered, it belongs to another user, so notifyRunningInstance()
        // must report that no instance of ours runs.
        QVERIFY(!instance.notifyRunningInstance());
        // After the squatter is killed, its socket file stays at the name, and listen() must still
        // succeed there.
        squatter.kill();
        squatter.waitForFinished();
        QVERIFY(instance.listen());
        // Our own second launch is still handed over.
        QSignalSpy asked(&instance, &VelSingleInstance::activationRequested);
        // A client of our own writing "activate" stands for a second launch. QTRY waits until
        // exactly one activationRequested emission has been recorded.
        QLocalSocket second;
        second.connectToServer(name);
        second.write("activate\n");
        QTRY_COMPARE(asked.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_single_instance)
#include "tst_single_instance.moc"
