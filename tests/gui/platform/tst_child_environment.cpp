// On GNOME Wayland the app's own windows go through XWayland, chosen by
// QT_QPA_PLATFORM=xcb for Qt alone: the programs the app opens (a search
// page in the browser, a recording in the player) must not inherit that
// choice, or every Qt program among them runs through XWayland too.
#include "device/VelMyUtils.h"
#include "platform/DesktopSession.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class tst_child_environment : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString marker() const { return m_dir.filePath(QStringLiteral("child-env")); }
    // The environment the child wrote, once it has.
    QStringList childEnvironment() const
    {
        QFile f(marker());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void writeFile(const QString &path, const QByteArray &text)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // Written whole, then named: the test reads it only once complete.
        const QByteArray file = QFile::encodeName(marker());
        const QByteArray dump = "env > " + file + ".part && mv " + file + ".part " + file;
        // The desktop's opener, found on the PATH.
        const QString opener = m_dir.filePath(QStringLiteral("bin/xdg-open"));
        writeFile(opener, "#!/bin/sh\n" + dump + "\n");
        QFile::setPermissions(
            opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ":/usr/bin:/bin");
        // A player for the recordings' type, named in the user's mimeapps.list.
        writeFile(m_dir.filePath(QStringLiteral("data/applications/test-player.desktop")),
            "[Desktop Entry]\nType=Application\nName=Test player\nMimeType=audio/x-wav;\n"
            "Exec=/bin/sh -c '"
                + dump + "' sh %f\n");
        writeFile(m_dir.filePath(QStringLiteral("config/mimeapps.list")),
            "[Default Applications]\naudio/x-wav=test-player.desktop\n");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("none"))));
    }

    void childGetsTheUsersPlatform_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the desktop's opener (a web page)") << QStringLiteral("url");
        QTest::newRow("the default application for the type (a recording)") << QStringLiteral("typed");
    }
    void childGetsTheUsersPlatform()
    {
        QFETCH(QString, how);
        // The app itself runs through XWayland, as chosen.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QFile::remove(marker());
        if (how == QLatin1String("url"))
            QVERIFY(VelMyUtils::openUrl(QUrl(QStringLiteral("https://www.bing.com/search?q=travik"))));
        else
            QVERIFY(VelMyUtils::openFileAs(
                m_dir.filePath(QStringLiteral("a.wav")), QStringLiteral("audio/x-wav")));
        QTRY_VERIFY_WITH_TIMEOUT(!childEnvironment().isEmpty(), 10000);
        const QStringList env = childEnvironment();
        QVERIFY2(env.contains(QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")), "not the app's child");
        for (const QString &line : env)
            QVERIFY2(!line.startsWith(QLatin1String("QT_QPA_PLATFORM=")), qPrintable(line));
    }

    // A user's own (empty) setting is given back as it was, not removed.
    void usersEmptyValueIsKept()
    {
        qputenv("QT_QPA_PLATFORM", "");
        DesktopSession::choosePlatform();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb"));
        DesktopSession::restoreUserPlatform();
        QVERIFY(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray());
        qunsetenv("QT_QPA_PLATFORM");
    }
};

int main(int argc, char **argv)
{
    // A GNOME Wayland session as its user has it: no QT_QPA_PLATFORM, an X
    // display from XWayland (here the test's own). Start-up as the app's.
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "vel-test-no-compositor");
    qunsetenv("QT_QPA_PLATFORM");
    DesktopSession::choosePlatform();
    QApplication app(argc, argv);
    DesktopSession::restoreUserPlatform();
    tst_child_environment test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_child_environment.moc"
