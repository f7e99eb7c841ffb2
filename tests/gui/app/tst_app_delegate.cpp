// The app shell in one process on a real X display: start-up shows the main
// window with the home view, the tray menu is rebuilt in the interface
// language, closing the window keeps the app, and exitApp quits it.

#include "app/AppDelegate.h"
#include "platform/DesktopNotifier.h"
#include "platform/VelUserDefaults.h"
#include "settings/VelLanguageManager.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelTextHistoryPanel.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"
#include "voice/VelTextHistory.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonObject>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

class TestAppDelegate : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    std::unique_ptr<AppDelegate> m_delegate;

    static QStringList menuTitles(AppDelegate &delegate)
    {
        QStringList titles;
        if (delegate.statusItem() && delegate.statusItem()->contextMenu())
            for (QAction *action : delegate.statusItem()->contextMenu()->actions())
                titles << action->text();
        return titles;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("HOME", m_home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_home.filePath("defaults.ini"));
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(0);
        QApplication::setQuitOnLastWindowClosed(false);

        // Start-up reopens standard output on the log file; keep the test's
        // own output where ctest reads it.
        const int savedOut = ::dup(STDOUT_FILENO);
        const int savedErr = ::dup(STDERR_FILENO);
        m_delegate = std::make_unique<AppDelegate>();
        m_delegate->applicationDidFinishLaunching();
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut, STDOUT_FILENO);
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedOut);
        ::close(savedErr);
    }

    void startUpShowsTheMainWindowAndCreatesTheLog()
    {
        QVERIFY(m_delegate->window());
        QVERIFY(QTest::qWaitForWindowExposed(m_delegate->window()));
        QVERIFY(m_delegate->homeVC());
        QCOMPARE(m_delegate->homeVC()->window(), m_delegate->window());
        QVERIFY(m_delegate->window()->width() >= m_delegate->homeVC()->minimumSizeHint().width());

        const QString log = VelUserInfoData::sharedVelUserInfoData().logFilepath();
        QVERIFY(log.startsWith(m_home.path() + "/Documents/Log/TravikmacOS_"));
        QVERIFY(QFile::exists(log));
    }

    void trayMenuIsRebuiltInTheInterfaceLanguage()
    {
        QVERIFY(m_delegate->statusItem());
        QCOMPARE(m_delegate->statusItem()->toolTip(), QStringLiteral("TravikVazade"));
        QCOMPARE(menuTitles(*m_delegate),
            (QStringList {"打开 Travik Vazade", "最近的文字", "退出 Travik Vazade"}));
        QVERIFY(!m_delegate->statusItem()->icon().isNull());

        const QSystemTrayIcon *before = m_delegate->statusItem();
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(1);
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::kNotiChangeUILanguage));
        QVERIFY(
            m_delegate->statusItem() != before || menuTitles(*m_delegate).first() != "打开 Travik Vazade");
        QCOMPARE(menuTitles(*m_delegate),
            (QStringList {"Open Travik Vazade", "Recent texts", "Quit Travik Vazade"}));
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(0);
    }

    void closingTheWindowKeepsTheAppAndReopenShowsIt()
    {
        // The close request is refused and the window only hidden; Qt decides
        // "last window closed" (and so quitting) synchronously inside close(),
        // so nothing needs to be waited for.
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        QVERIFY(m_delegate->window()->isVisible());
        QVERIFY(!m_delegate->window()->close());
        QVERIFY(!m_delegate->window()->isVisible());
        QCOMPARE(lastClosed.count(), 0);

        QVERIFY(m_delegate->applicationShouldHandleReopen(false));
        QVERIFY(QTest::qWaitForWindowExposed(m_delegate->window()));
        QVERIFY(!m_delegate->applicationShouldHandleReopen(true)); // already visible: nothing more
        QVERIFY(m_delegate->window()->isVisible());
    }

    void openFromTheTrayMenu()
    {
        m_delegate->window()->hide();
        m_delegate->statusItem()->contextMenu()->actions().at(0)->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(m_delegate->window()));
    }

    // The texts said last are a click away in the tray and listed in the home
    // window; the switch in the settings hides and empties both.
    void recentTextsInTheTrayAndThePanel()
    {
        VelTextHistory &history = VelTextHistory::sharedVelTextHistory();
        history.setEnabled(true);
        history.clear();
        QMenu *recent = m_delegate->recentTextsMenu();
        QVERIFY(recent);
        QCOMPARE(recent->actions().size(), 1);
        QVERIFY(!recent->actions().first()->isEnabled()); // "还没有文字"

        history.add(
            VelTextHistory::Kind::Typing, VelTextHistory::Outcome::Pasted, QStringLiteral("第一段\n两行"));
        history.add(VelTextHistory::Kind::Search, VelTextHistory::Outcome::Opened, QStringLiteral("second"));
        QCOMPARE(recent->actions().size(), 2);
        QVERIFY(recent->actions().at(0)->text().endsWith(QLatin1String("second")));
        recent->actions().at(1)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第一段\n两行"));

        VelTextHistoryPanel *panel = m_delegate->homeVC()->historyPanel();
        m_delegate->homeVC()->selectLeftMenuRow(4);
        QVERIFY(panel->isVisible());
        const auto button
            = [panel](const char *name) { return panel->findChild<QPushButton *>(QLatin1String(name)); };
        QTreeWidget *list = panel->findChild<QTreeWidget *>(QStringLiteral("historyListView"));
        QVERIFY(list);
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(1)->text(3), QStringLiteral("第一段 两行"));
        QVERIFY(!button("historyCopyButton")->isEnabled());
        list->setCurrentItem(list->topLevelItem(0));
        button("historyCopyButton")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
        button("historyDeleteButton")->click();
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(history.entries().size(), 1);
        button("historyClearButton")->click();
        QCOMPARE(list->topLevelItemCount(), 0);
        QVERIFY(history.entries().isEmpty());

        history.add(VelTextHistory::Kind::Typing, VelTextHistory::Outcome::Failed, QStringLiteral("kept"));
        history.setEnabled(false);
        QVERIFY(!recent->menuAction()->isVisible());
        QCOMPARE(list->topLevelItemCount(), 0);
        history.setEnabled(true);
        QVERIFY(recent->menuAction()->isVisible());
    }

    // The tray icon stands out from a black bar as from a light panel: a
    // good part of it differs clearly from either background.
    void trayIconReadsOnDarkAndLightPanels_data()
    {
        QTest::addColumn<QColor>("panel");
        QTest::newRow("black bar") << QColor(Qt::black);
        QTest::newRow("dark grey bar") << QColor(0x2b, 0x2b, 0x2b);
        QTest::newRow("white panel") << QColor(Qt::white);
        QTest::newRow("light grey panel") << QColor(0xdc, 0xdc, 0xdc);
    }
    void trayIconReadsOnDarkAndLightPanels()
    {
        QFETCH(QColor, panel);
        const QImage icon = m_delegate->statusItem()->icon().pixmap(QSize(22, 22)).toImage();
        QVERIFY(!icon.isNull());
        QImage onPanel(icon.size(), QImage::Format_RGB32);
        onPanel.fill(panel);
        QPainter(&onPanel).drawImage(0, 0, icon);
        int visible = 0;
        int contrasting = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                if (qAlpha(icon.pixel(x, y)) < 128)
                    continue;
                ++visible;
                if (qAbs(qGray(onPanel.pixel(x, y)) - qGray(panel.rgb())) >= 100)
                    ++contrasting;
            }
        }
        QVERIFY(visible > 0);
        // Its outline at least: a fifth of the icon.
        QVERIFY2(
            contrasting * 5 >= visible, qPrintable(QStringLiteral("%1 of %2").arg(contrasting).arg(visible)));
    }

    // A tray host that shows no menu asks for it: the tray menu opens with
    // Open and Quit, and the state query says so.
    void trayMenuOnTheHostsRequest()
    {
        m_delegate->showTrayMenu();
        QMenu *menu = m_delegate->statusItem()->contextMenu();
        QTRY_VERIFY(menu->isVisible());
        const QJsonObject tray = VelUiState::snapshot().value(QStringLiteral("trayMenu")).toObject();
        QVERIFY(tray.value(QStringLiteral("shown")).toBool());
        QVERIFY(menu->findChild<QAction *>(QStringLiteral("exitAppAction")));
        menu->hide();
        QVERIFY(!VelUiState::snapshot()
                     .value(QStringLiteral("trayMenu"))
                     .toObject()
                     .value(QStringLiteral("shown"))
                     .toBool());
    }

    // Without a notification service, a notice such as the low battery is
    // read on the HUD, which takes no focus, where the tray is a
    // status-notifier one (it would hand the notice to the very service that
    // is missing, and only turn its icon into a warning sign).
    void noticeWithoutNotificationServiceShowsOnTheHud()
    {
        AppDelegate::trayAsksForMenuForTesting() = true;
        DesktopNotifier::setBus(QDBusConnection(QStringLiteral("no bus at all")));
        const auto restore = qScopeGuard([] {
            DesktopNotifier::setBus(QDBusConnection::sessionBus());
            AppDelegate::trayAsksForMenuForTesting().reset();
        });
        QWidget *focused = QApplication::focusWidget();
        DesktopNotifier::notify(QStringLiteral("鼠标电量即将耗尽"),
            QStringLiteral("鼠标电量低于 5%，请尽快充电"), DesktopNotifier::Urgency::Critical);
        QJsonObject hud;
        QTRY_VERIFY((hud = VelUiState::snapshot().value(QStringLiteral("speechHud")).toObject())
                        .value(QStringLiteral("visible"))
                        .toBool());
        QVERIFY2(hud.value(QStringLiteral("text")).toString().contains(QStringLiteral("鼠标电量即将耗尽")),
            qPrintable(hud.value(QStringLiteral("text")).toString()));
        QVERIFY(!hud.value(QStringLiteral("active")).toBool());
        QCOMPARE(QApplication::focusWidget(), focused);
    }

    void exitAppQuits()
    {
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        QTimer::singleShot(0, m_delegate.get(), [this] {
            m_delegate->statusItem()
                ->contextMenu()
                ->findChild<QAction *>(QStringLiteral("exitAppAction"))
                ->trigger();
        });
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); }); // guard: must not be needed
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(quitting.count(), 1);
    }
};

QTEST_MAIN(TestAppDelegate)
#include "tst_app_delegate.moc"
