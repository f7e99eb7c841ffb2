// Buttons that open something (Open folder, Play, voice search, Update Now)
// go through one opener: on a desktop without xdg-open it says so in an
// alert that names the missing package, instead of doing nothing.
#include "device/VelMyUtils.h"
#include "settings/VelLanguageManager.h"

#include <QApplication>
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
};

QTEST_MAIN(tst_open_failure)
#include "tst_open_failure.moc"
