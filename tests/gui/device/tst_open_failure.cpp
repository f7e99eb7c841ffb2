// Buttons that open something (Open folder, Play, voice search, Update Now)
// go through one opener: on a desktop without xdg-open it says so in an
// alert that names the missing package, instead of doing nothing. Play asks
// for the player of the file's type first.
#include "device/VelMyUtils.h"
#include "settings/VelLanguageManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class tst_open_failure : public QObject
{
    Q_OBJECT

    QTemporaryDir m_emptyPath;
    QList<VelMyUtils::Alert> m_alerts;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(1);
        // No xdg-open and no browser anywhere on the PATH.
        qputenv("PATH", QFile::encodeName(m_emptyPath.path()));
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        VelMyUtils::setAlertPresenter(
            [this](const VelMyUtils::Alert &alert, VelMyUtils::AlertCompletion) { m_alerts << alert; });
    }

    void missingOpenerIsSaid_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("recordings folder") << QUrl::fromLocalFile(m_emptyPath.path());
        QTest::newRow("a recording") << QUrl::fromLocalFile(m_emptyPath.filePath(QStringLiteral("a.wav")));
        QTest::newRow("search page") << QUrl(QStringLiteral("https://www.bing.com/search?q=travik"));
    }
    void missingOpenerIsSaid()
    {
        QFETCH(QUrl, url);
        m_alerts.clear();
        QVERIFY(!VelMyUtils::openUrl(url));
        QTRY_COMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().messageText, QStringLiteral("Could not open it"));
        QVERIFY(m_alerts.first().informativeText.contains(QStringLiteral("install xdg-utils")));
        QVERIFY(!m_alerts.first().buttons.isEmpty());
    }

    // Play hands the file to the desktop's player for its type (a desktop
    // entry of the test's own, named in mimeapps.list); without one, the
    // generic opener is tried and its failure said.
    void fileOpensWithTheDefaultForItsType_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("played");
        QTest::newRow("player for audio/x-wav") << QStringLiteral("audio/x-wav") << true;
        QTest::newRow("nothing for the type") << QStringLiteral("audio/x-nothing") << false;
    }
    void fileOpensWithTheDefaultForItsType()
    {
        QFETCH(QString, mimeType);
        QFETCH(bool, played);
        static QTemporaryDir desktop;
        const QString marker = desktop.filePath(QStringLiteral("played"));
        if (!QFile::exists(desktop.filePath(QStringLiteral("data/applications/test-player.desktop")))) {
            QVERIFY(QDir().mkpath(desktop.filePath(QStringLiteral("data/applications"))));
            QVERIFY(QDir().mkpath(desktop.filePath(QStringLiteral("config"))));
            QFile entry(desktop.filePath(QStringLiteral("data/applications/test-player.desktop")));
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write("[Desktop Entry]\nType=Application\nName=Test player\nMimeType=audio/x-wav;\n"
                        "Exec=/bin/sh -c 'echo \"$1\" > "
                + QFile::encodeName(marker) + "' sh %f\n");
            entry.close();
            QFile apps(desktop.filePath(QStringLiteral("config/mimeapps.list")));
            QVERIFY(apps.open(QIODevice::WriteOnly));
            apps.write("[Default Applications]\naudio/x-wav=test-player.desktop\n");
            apps.close();
            // Read once by the desktop library, at its first use: here.
            qputenv("XDG_DATA_HOME", QFile::encodeName(desktop.filePath(QStringLiteral("data"))));
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(desktop.filePath(QStringLiteral("config"))));
            qputenv("XDG_DATA_DIRS", QFile::encodeName(desktop.filePath(QStringLiteral("none"))));
        }
        QFile::remove(marker);
        m_alerts.clear();
        const QString file = m_emptyPath.filePath(QStringLiteral("a.wav"));
        QCOMPARE(VelMyUtils::openFileAs(file, mimeType), played);
        if (played) {
            // The player's shell makes the file before it writes the line.
            const auto written = [&] {
                QFile f(marker);
                return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed()
                                                   : QString();
            };
            QTRY_COMPARE(written(), file);
            QVERIFY(m_alerts.isEmpty());
        } else {
            QTRY_COMPARE(m_alerts.size(), 1);
            QVERIFY(!QFile::exists(marker));
        }
    }
};

QTEST_MAIN(tst_open_failure)
#include "tst_open_failure.moc"
