// The update check and the review feed against the local service: when the
// update window shows and what it says, the versions the user skips, the
// mandatory gate, the pages "前往更新" may open, and whether the home view
// starts watching for the receiver.

#include "../../unit/cloud/CannedHttpServer.h"
#include "WindowTestSupport.h"

#include "cloud/CheckUpdateInfo.h"
#include "cloud/checkUpdateUtil.h"
#include "ui/VelCheckUpdateWindow.h"
#include "ui/VelHomeViewController.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>

#include "VelBuildConstants.h"

#include <X11/Xlib.h>

class tst_VelUpdateCheck : public QObject
{
    Q_OBJECT

    WindowTestEnvironment m_env;
    QList<QUrl> m_opened;
    int m_watcherStarts = 0;

    checkUpdateUtil &checker() { return checkUpdateUtil::sharedcheckUpdateUtil(); }

    void publish(const QString &version, const QString &notes, bool mandatory,
        const QString &url = QStringLiteral("https://downloads.example.com/travik.deb"))
    {
        const QJsonObject release {
            {"version", version}, {"url", url}, {"contents", notes}, {"is_mandatory", mandatory}};
        QCOMPARE(m_env.admin("POST", QStringLiteral("/admin/update"), QJsonDocument(release).toJson()).status,
            200);
    }

    // One check; returns what the block got.
    std::optional<bool> check()
    {
        std::optional<bool> answer;
        checker().checkVersionCallback([&answer](bool newer) { answer = newer; });
        if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000))
            return std::nullopt;
        return answer;
    }

    static VelCheckUpdateWindow *window() { return VelCheckUpdateWindow::sharedWindow(); }
    static bool windowShown() { return window() && window()->isVisible(); }
    static QPushButton *button(const char *name)
    {
        return window()->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // What the window manager sends when the title bar's × is clicked.
    static void closeFromTheTitleBar(QWidget *window)
    {
        Display *display = XOpenDisplay(nullptr);
        QVERIFY(display);
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window->winId());
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, Window(window->winId()), False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
    }

public slots:
    void openUrl(const QUrl &url) { m_opened << url; }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_env.start(), m_env.service.output().constData());
        VelCheckUpdateWindow::installAsPresenter();
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
        VelHomeViewController::setDeviceWatcherStarterForTesting([this] { ++m_watcherStarts; });
        CheckUpdateInfo::setFetchTimeoutMsForTesting(500);
    }

    void cleanupTestCase()
    {
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        delete window();
        m_env.service.stop();
    }

    void init()
    {
        if (window())
            window()->close();
        checker().setMustToUpdate(false);
        checker().setNoRemindVersion(QString());
        m_opened.clear();
    }

    void windowFollowsTheReply_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<QString>("skipped");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("shown");

        const QString running = QString::fromLatin1(VelBuild::kShortVersion);
        QTest::newRow("same version") << running << false << QString() << false << false;
        QTest::newRow("newer") << "99.0" << false << QString() << true << true;
        QTest::newRow("newer, skipped") << "99.0" << false << "99.0" << true << false;
        QTest::newRow("newer, another version skipped") << "99.1" << false << "99.0" << true << true;
        QTest::newRow("mandatory, skipped earlier") << "99.0" << true << "99.0" << true << true;
    }

    void windowFollowsTheReply()
    {
        QFETCH(QString, published);
        QFETCH(bool, mandatory);
        QFETCH(QString, skipped);
        QFETCH(bool, newer);
        QFETCH(bool, shown);

        publish(published, QStringLiteral("修复了若干问题"), mandatory);
        VelUserDefaults::standardUserDefaults().setString(skipped, QStringLiteral("NoRemindVersionKey"));

        QCOMPARE(check(), std::optional<bool>(newer));
        // The window, if any, is shown before the block is called.
        QCOMPARE(windowShown(), shown);
        QCOMPARE(checker().mustToUpdate(), mandatory);
        if (!shown)
            return;
        QCOMPARE(window()->findChild<QLabel *>(QStringLiteral("theTitleLb"))->text(),
            QStringLiteral("新版本的TravikVazade已经发布"));
        QCOMPARE(window()->findChild<QLabel *>(QStringLiteral("subtitleLb"))->text(),
            QStringLiteral("您现在的版本是 %1，新版本是 %2。")
                .arg(QString::fromLatin1(VelBuild::kShortVersion), published));
        QCOMPARE(window()->imfomationTextView()->toPlainText(), QStringLiteral("修复了若干问题"));
        // A mandatory update cannot be skipped.
        QCOMPARE(button("NoUpdateBtn")->isEnabled(), !mandatory);
    }

    // Every check shows its own version and notes, not the first one's.
    void laterCheckShowsItsOwnTexts()
    {
        publish(QStringLiteral("99.0"), QStringLiteral("第一版说明"), false);
        QCOMPARE(check(), std::optional<bool>(true));
        window()->close();
        publish(QStringLiteral("99.2"), QStringLiteral("第二版说明"), true);
        QCOMPARE(check(), std::optional<bool>(true));
        QVERIFY(windowShown());
        QVERIFY(window()
                    ->findChild<QLabel *>(QStringLiteral("subtitleLb"))
                    ->text()
                    .contains(QStringLiteral("99.2")));
        QCOMPARE(window()->imfomationTextView()->toPlainText(), QStringLiteral("第二版说明"));
        QVERIFY(!button("NoUpdateBtn")->isEnabled());
        // Not mandatory any more: the button comes back.
        publish(QStringLiteral("99.3"), QStringLiteral("第三版说明"), false);
        QCOMPARE(check(), std::optional<bool>(true));
        QVERIFY(button("NoUpdateBtn")->isEnabled());
        QVERIFY(!checker().mustToUpdate());
    }

    void skippingAVersionIsRemembered()
    {
        publish(QStringLiteral("99.0"), QStringLiteral("说明"), false);
        QCOMPARE(check(), std::optional<bool>(true));
        QVERIFY(windowShown());
        QTest::mouseClick(button("NoUpdateBtn"), Qt::LeftButton);
        QVERIFY(!windowShown());
        QCOMPARE(VelUserDefaults::standardUserDefaults().stringForKey(QStringLiteral("NoRemindVersionKey")),
            QStringLiteral("99.0"));

        VelUserDefaults::standardUserDefaults().reloadForTesting();
        QCOMPARE(check(), std::optional<bool>(true));
        QVERIFY(!windowShown());
        publish(QStringLiteral("99.1"), QStringLiteral("说明"), false);
        QCOMPARE(check(), std::optional<bool>(true));
        QVERIFY(windowShown());
    }

    void goToUpdateOpensOnlyWebPages_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://downloads.example.com/travik.deb" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/travik.deb" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("other scheme") << "ftp://downloads.example.com/travik.deb" << false;
        QTest::newRow("no host") << "https:///travik.deb" << false;
    }

    void goToUpdateOpensOnlyWebPages()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        publish(QStringLiteral("99.0"), QStringLiteral("说明"), false, url);
        QCOMPARE(check(), std::optional<bool>(true));
        QTest::mouseClick(button("goToUpdateBtn"), Qt::LeftButton);
        QCOMPARE(m_opened, opened ? QList<QUrl> {QUrl(url)} : QList<QUrl> {});
        // The window stays open either way.
        QVERIFY(windowShown());
    }

    // A reply of any size gives a window of the usual size on the screen,
    // with the version and the notes cut.
    void hostileReplyIsBounded()
    {
        publish(QStringLiteral("99") + QStringLiteral(".0").repeated(512 * 1024),
            QString(10 * 1024 * 1024, QLatin1Char('n')), false);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(check(), std::optional<bool>(true));
        QVERIFY(windowShown());
        qInfo("1 MB version and 10 MB notes: window shown %lld ms after the check began", clock.elapsed());
        QCOMPARE(checker().version().size(), 64);
        QCOMPARE(window()->imfomationTextView()->toPlainText().size(), 64 * 1024);
        QCoreApplication::processEvents();
        const QRect screen = window()->screen()->availableGeometry();
        QVERIFY2(screen.contains(window()->geometry()),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(window()->x())
                           .arg(window()->y())
                           .arg(window()->width())
                           .arg(window()->height())));
    }

    // The keys are held back only while the latest answer says the update is
    // mandatory; meanwhile the title bar's close leaves its window open.
    void mandatoryFlagFollowsTheLatestAnswer()
    {
        publish(QStringLiteral("99.0"), QStringLiteral("说明"), true);
        QCOMPARE(check(), std::optional<bool>(true));
        QVERIFY(checker().mustToUpdate());
        QVERIFY(windowShown());
        closeFromTheTitleBar(window());
        QTest::qWait(200);
        QVERIFY(windowShown());

        publish(QString::fromLatin1(VelBuild::kShortVersion), QStringLiteral("说明"), false);
        QCOMPARE(check(), std::optional<bool>(false));
        QVERIFY(!checker().mustToUpdate());
        closeFromTheTitleBar(window());
        QTRY_VERIFY(!windowShown());
    }

    void failedQueryAnswersNo()
    {
        VelServiceConfig::Values values = VelServiceConfig::current();
        const VelServiceConfig::Values saved = values;
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        values.updateBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        VelServiceConfig::setOverridesForTesting(values);
        QCOMPARE(check(), std::optional<bool>(false));
        VelServiceConfig::setOverridesForTesting(saved);
        QVERIFY(!windowShown());
    }

    // Only an explicit "1" keeps the receiver unwatched; a later "0" starts it.
    void reviewFeedDecidesTheDeviceWatcher_data()
    {
        QTest::addColumn<QStringList>("feeds"); // one per appearance of the home view
        QTest::addColumn<QList<bool>>("underReview");
        QTest::addColumn<int>("starts");
        QTest::newRow("1") << QStringList {"1"} << QList<bool> {true} << 0;
        QTest::newRow("0") << QStringList {"0"} << QList<bool> {false} << 1;
        QTest::newRow("unreachable") << QStringList {"closed"} << QList<bool> {false} << 1;
        QTest::newRow("no answer in time") << QStringList {"stalled"} << QList<bool> {false} << 1;
        QTest::newRow("no underReview element") << QStringList {"empty"} << QList<bool> {false} << 1;
        QTest::newRow("1, then 0") << QStringList {"1", "0"} << QList<bool> {true, false} << 1;
    }

    void reviewFeedDecidesTheDeviceWatcher()
    {
        QFETCH(QStringList, feeds);
        QFETCH(QList<bool>, underReview);
        QFETCH(int, starts);

        const VelServiceConfig::Values saved = VelServiceConfig::current();
        const auto restore = qScopeGuard([saved] { VelServiceConfig::setOverridesForTesting(saved); });
        CannedHttpServer canned;
        canned.defaultReply
            = {200, "application/xml", "<?xml version=\"1.0\"?><update><version>2</version></update>", false};
        m_watcherStarts = 0;
        VelHomeViewController home;
        QSignalSpy checked(&home, &VelHomeViewController::reviewFeedChecked);
        for (const QString &feed : feeds) {
            VelServiceConfig::Values values = saved;
            if (feed == QLatin1String("closed")) {
                QTcpServer closed;
                QVERIFY(closed.listen(QHostAddress::LocalHost));
                values.reviewFeedUrl
                    = QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(closed.serverPort());
            } else if (feed == QLatin1String("stalled") || feed == QLatin1String("empty")) {
                canned.defaultReply.stall = feed == QLatin1String("stalled");
                values.reviewFeedUrl = canned.baseURL() + QStringLiteral("/feed.xml");
            } else {
                const QByteArray flag = feed == QLatin1String("1") ? "true" : "false";
                QCOMPARE(
                    m_env.admin("POST", QStringLiteral("/admin/review"), "{\"underReview\": " + flag + "}")
                        .status,
                    200);
            }
            VelServiceConfig::setOverridesForTesting(values);
            const qsizetype before = checked.size();
            home.viewWillAppear();
            QVERIFY(checked.wait(5000) || checked.size() > before);
        }
        QList<bool> answers;
        for (const QList<QVariant> &signal : std::as_const(checked))
            answers << signal.first().toBool();
        QCOMPARE(answers, underReview);
        QCOMPARE(m_watcherStarts, starts);
    }
};

QTEST_MAIN(tst_VelUpdateCheck)
#include "tst_VelUpdateCheck.moc"
