// Whether the compositor's name for the focused window stands for the X11
// window XWayland has focused: sway names it by its class, KWin 6 by the
// desktop entry it matched (xterm is "debian-xterm" on Debian, whose entry
// says StartupWMClass=XTerm). A name that fits neither is another window.
#include "platform/linux/XWaylandWindows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_xwayland_app_id : public QObject
{
    Q_OBJECT
    QTemporaryDir m_data;

    void writeEntry(const QString &id, const QByteArray &body)
    {
        QFile file(m_data.filePath(QStringLiteral("applications/%1.desktop").arg(id)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(m_data.path()).mkpath(QStringLiteral("applications")));
        qputenv("XDG_DATA_HOME", m_data.filePath(QStringLiteral("none")).toUtf8());
        qputenv("XDG_DATA_DIRS", m_data.path().toUtf8());
        writeEntry(QStringLiteral("debian-xterm"),
            "[Desktop Entry]\nName=XTerm\nExec=xterm\nStartupWMClass=XTerm\n");
        // The class of another group does not count.
        writeEntry(QStringLiteral("mixed"),
            "[Desktop Action new]\nStartupWMClass=XTerm\n[Desktop Entry]\nName=Mixed\nExec=mixed\n");
        writeEntry(QStringLiteral("editor"), "[Desktop Entry]\nName=Editor\nStartupWMClass=Emacs\n");
    }

    void appIdNamesClass_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QStringList>("windowClass");
        QTest::addColumn<bool>("same");
        const QStringList xterm {QStringLiteral("xterm"), QStringLiteral("xterm")};
        QTest::newRow("the compositor cannot tell") << QString() << xterm << true;
        QTest::newRow("sway: the class") << QStringLiteral("XTerm") << xterm << true;
        QTest::newRow("KWin 6: the desktop entry") << QStringLiteral("debian-xterm") << xterm << true;
        QTest::newRow("an entry of another class") << QStringLiteral("editor") << xterm << false;
        QTest::newRow("a class only in another group") << QStringLiteral("mixed") << xterm << false;
        QTest::newRow("a native window without an entry") << QStringLiteral("foot") << xterm << false;
        QTest::newRow("KWin 6: a native window's entry")
            << QStringLiteral("org.kde.konsole") << xterm << false;
    }
    void appIdNamesClass()
    {
        QFETCH(QString, appId);
        QFETCH(QStringList, windowClass);
        QFETCH(bool, same);
        QCOMPARE(XWaylandWindows::appIdNamesClass(appId, windowClass), same);
    }
};

QTEST_GUILESS_MAIN(tst_xwayland_app_id)
#include "tst_xwayland_app_id.moc"
