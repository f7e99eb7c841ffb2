// The recording HUD and the caption window on the real X display: the clock,
// clearing and hiding on shortened delays, the rule that a hidden caption
// window stays hidden, font sizes, remembered drags, and the keyboard focus.
#include "overlays/VelCaptionViewShow.h"
#include "overlays/VelDraggablePanel.h"
#include "overlays/VelRecordViewShow.h"
#include "platform/VelUserDefaults.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelLanguageZhimuUtils.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

class tst_recording_overlays : public QObject
{
    Q_OBJECT

    VelRecordViewShow &hud() { return VelRecordViewShow::sharedVelRecordViewShow(); }
    VelCaptionViewShow &captions() { return VelCaptionViewShow::sharedVelCaptionViewShow(); }

    static void drag(QWidget *window, const QPoint &by)
    {
        const QPoint from = window->geometry().center();
        const auto send = [window](QEvent::Type type, const QPoint &global, Qt::MouseButtons buttons) {
            QMouseEvent event(type, window->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(window, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
        send(QEvent::MouseMove, from + by, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Settings of this run only: a place dragged in an earlier run would
        // move where the windows open.
        QVERIFY(m_settingsDir.isValid());
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_settingsDir.filePath(QStringLiteral("defaults.ini")));
        // Ticks long enough for each clock text to be seen between polls.
        hud().setTiming({300, 0.05});
        captions().setTiming({80, 40, 60, 300, 200});
        VelUserInfoData::sharedVelUserInfoData().setZhimuWindowShow(1);
    }

    void clockAndLevelTexts_data()
    {
        QTest::addColumn<quint64>("seconds");
        QTest::addColumn<QString>("clock");
        QTest::newRow("one second") << quint64(1) << "00:01";
        QTest::newRow("last of the first hour") << quint64(3599) << "59:59";
        QTest::newRow("an hour") << quint64(3600) << "01:00:00";
        QTest::newRow("minutes after hours") << quint64(3600 + 61 * 60 + 1) << "02:01:01";
    }
    void clockAndLevelTexts()
    {
        QFETCH(quint64, seconds);
        QTEST(VelRecordViewShow::getMMSSFromSS(seconds), "clock");
        QCOMPARE(VelRecordViewShow::volumeImageName(INT_MIN), QStringLiteral("volume_0"));
        QCOMPARE(VelRecordViewShow::volumeImageName(87), QStringLiteral("volume_17"));
    }

    void geometryOnTheScreen()
    {
        const QRect screen(0, 0, 1920, 1080);
        QCOMPARE(VelRecordViewShow::windowRectForScreen(screen), QRect(1540, 830, 300, 90));
        QCOMPARE(VelCaptionViewShow::windowRectForScreen(screen), QRect(60, 750, 1800, 250));
    }

    // The clock counts from the show, stops with the closing text, and the
    // HUD goes after its closing delay.
    void hudClockRunsUntilTheClosingText()
    {
        hud().showSpeechView(QStringLiteral("开始录音..."), 116, 0);
        QVERIFY(hud().isVisible());
        QCOMPARE(hud().text(), QStringLiteral("开始录音..."));
        QTRY_COMPARE(hud().text(), QStringLiteral("00:01"));
        QTRY_COMPARE(hud().text(), QStringLiteral("00:02"));
        hud().dismissWithFinishString(QStringLiteral("处理中..."));
        QCOMPARE(hud().text(), QStringLiteral("处理中..."));
        QVERIFY(!hud().clockRunning());
        QTRY_VERIFY(!hud().isVisible());
        QCOMPARE(hud().text(), QStringLiteral("处理中..."));
        // A new recording starts the clock from zero.
        hud().showSpeechView(QStringLiteral("开始录音..."), 116, 0);
        QCOMPARE(hud().recordDuration(), quint64(0));
        QTRY_COMPARE(hud().text(), QStringLiteral("00:01"));
        hud().dismissWithFinishString(QStringLiteral("处理中..."));
        QTRY_VERIFY(!hud().isVisible());
    }

    // A translated sentence is cleared after the delay with the window left
    // on screen; a new text in between cancels the clearing.
    void captionClearing()
    {
        captions().showSpeechView(QStringLiteral("你好"), QString());
        QVERIFY(captions().isVisible());
        QVERIFY(!captions().clearingPending());
        captions().showSpeechView(QStringLiteral("你好"), QStringLiteral("Hello"));
        QVERIFY(captions().clearingPending());
        captions().showSpeechView(QStringLiteral("再见"), QString());
        QVERIFY(!captions().clearingPending());
        QCOMPARE(captions().translation(), QString());
        captions().showSpeechView(QStringLiteral("再见"), QStringLiteral("Goodbye"));
        QTRY_COMPARE(captions().text(), QString());
        QCOMPARE(captions().translation(), QString());
        QVERIFY(captions().isVisible());
    }

    // Hidden after its delay even when shown in between; afterwards late
    // texts change nothing and never bring it back, while a visible window
    // takes them.
    void hiddenCaptionWindowStaysHidden()
    {
        captions().showSpeechView(QStringLiteral("一"), QString());
        captions().updateVisibleSpeechView(QStringLiteral("二"), QStringLiteral("Two"));
        QCOMPARE(captions().text(), QStringLiteral("二"));
        captions().dismiss();
        captions().showSpeechView(QStringLiteral("三"), QString());
        QTRY_VERIFY(!captions().isVisible());
        captions().updateVisibleSpeechView(QStringLiteral("四"), QStringLiteral("Four"));
        QVERIFY(!captions().isVisible());
        QCOMPARE(captions().text(), QStringLiteral("三"));
        QVERIFY(!captions().clearingPending());
    }

    void captionSwitchedOffHidesInstead()
    {
        captions().showSpeechView(QStringLiteral("一"), QString());
        VelUserInfoData::sharedVelUserInfoData().setZhimuWindowShow(0);
        captions().showSpeechView(QStringLiteral("二"), QString());
        VelUserInfoData::sharedVelUserInfoData().setZhimuWindowShow(1);
        QCOMPARE(captions().text(), QStringLiteral("一"));
        QTRY_VERIFY(!captions().isVisible());
    }

    void fontSizeFollowsTheSetting()
    {
        VelLanguageZhimuUtils &settings = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
        settings.setTextFontTag(2);
        captions().showSpeechView(QStringLiteral("字"), QStringLiteral("Text"));
        VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::changeTextFontSizeNoti));
        QTRY_COMPARE(captions().fontPixelSize(), 35);
        settings.setTextFontTag(0);
        VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::changeTextFontSizeNoti));
        QTRY_COMPARE(captions().fontPixelSize(), 45);
        settings.setTextFontTag(7); // unknown tags keep the size
        VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::changeTextFontSizeNoti));
        QTest::qWait(10);
        QCOMPARE(captions().fontPixelSize(), 45);
        settings.setTextFontTag(1);
        captions().dismiss();
        QTRY_VERIFY(!captions().isVisible());
    }

    // Where the user drags either window is where it opens next time.
    void dragIsRemembered()
    {
        hud().showSpeechView(QStringLiteral("开始录音..."), 116, 0);
        QVERIFY(QTest::qWaitForWindowExposed(hud().window()));
        const QPoint hudBefore = hud().window()->pos();
        drag(hud().window(), QPoint(-200, -100));
        QCOMPARE(hud().window()->pos(), hudBefore + QPoint(-200, -100));
        hud().dismiss();
        hud().showSpeechView(QStringLiteral("开始录音..."), 116, 0);
        QCOMPARE(hud().window()->pos(), hudBefore + QPoint(-200, -100));
        QVERIFY(!VelUserDefaults::standardUserDefaults().stringForKey(VelRecordViewShow::kFrameKey).isEmpty());
        hud().dismissWithFinishString(QString());

        captions().showSpeechView(QStringLiteral("拖"), QString());
        QVERIFY(QTest::qWaitForWindowExposed(captions().window()));
        const QPoint captionBefore = captions().window()->pos();
        drag(captions().window(), QPoint(0, -300));
        QCOMPARE(captions().window()->pos(), captionBefore + QPoint(0, -300));
        QCOMPARE(VelPanelFrame::load(VelCaptionViewShow::kFrameKey)->topLeft(), captionBefore + QPoint(0, -300));
        captions().dismiss();
        QTRY_VERIFY(!captions().isVisible());
    }

    // The last sentence's translation is read before the window hides: a
    // translation still on its way keeps the window (up to a limit), and the
    // last one shown stays for the keeping time.
    void lastTranslationIsSeen_data()
    {
        QTest::addColumn<int>("target"); // translation language index, 0: none
        QTest::addColumn<int>("translationAfterMs"); // after the release; -1: before it, -2: never
        QTest::addColumn<int>("hiddenNotBeforeMs");
        QTest::addColumn<int>("hiddenByMs");
        // Timing: hiding 40 ms, waiting for a translation 600 ms, keeping 300 ms.
        QTest::newRow("captions without translation") << 0 << -2 << 40 << 400;
        QTest::newRow("translation after the hiding delay") << 2 << 150 << 450 << 1100;
        QTest::newRow("translation just before the release") << 2 << -1 << 300 << 900;
        QTest::newRow("translation never comes") << 2 << -2 << 640 << 1400;
    }
    void lastTranslationIsSeen()
    {
        QFETCH(int, target);
        QFETCH(int, translationAfterMs);
        QFETCH(int, hiddenNotBeforeMs);
        QFETCH(int, hiddenByMs);
        VelLanguageZhimuUtils &languages = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
        const quint64 before = languages.languageIndexOfAiZhiMuTarget();
        languages.setLanguageIndexOfAiZhiMuTarget(quint64(target));
        auto restore = qScopeGuard([&] { languages.setLanguageIndexOfAiZhiMuTarget(before); });
        captions().setTiming({5000, 40, 60, 600, 300});
        auto timing = qScopeGuard([this] { captions().setTiming({80, 40, 60, 300, 200}); });

        captions().showSpeechView(
            QStringLiteral("最后一句"), translationAfterMs == -1 ? QStringLiteral("Last one") : QString());
        QVERIFY(QTest::qWaitForWindowExposed(captions().window()));
        QElapsedTimer released;
        released.start();
        captions().dismiss();
        if (translationAfterMs >= 0) {
            QTest::qWait(translationAfterMs);
            captions().updateVisibleSpeechView(
                QStringLiteral("最后一句"), QStringLiteral("The last sentence"));
            QCOMPARE(captions().translation(), QStringLiteral("The last sentence"));
        }
        while (captions().isVisible() && released.elapsed() < hiddenByMs + 2000)
            QTest::qWait(10);
        const qint64 hiddenAt = released.elapsed();
        QVERIFY2(hiddenAt >= hiddenNotBeforeMs && hiddenAt <= hiddenByMs,
            qPrintable(QStringLiteral("hidden after %1 ms").arg(hiddenAt)));
    }

    // Dictating or presenting keeps the keyboard focus where it is.
    void neitherWindowTakesTheFocus()
    {
        QLineEdit field;
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        hud().showSpeechView(QStringLiteral("开始录音..."), 116, 0);
        captions().showSpeechView(QStringLiteral("你好"), QStringLiteral("Hello"));
        QVERIFY(QTest::qWaitForWindowExposed(hud().window()));
        QVERIFY(QTest::qWaitForWindowExposed(captions().window()));
        QTest::qWait(50);
        QVERIFY(field.isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), &field);
        for (QWidget *window : {hud().window(), static_cast<QWidget *>(captions().window())}) {
            QVERIFY(window->testAttribute(Qt::WA_ShowWithoutActivating));
            QVERIFY(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
            QVERIFY(window->windowFlags().testFlag(Qt::Tool));
        }
        hud().dismissWithFinishString(QString());
        captions().dismiss();
        QTRY_VERIFY(!captions().isVisible());
    }

private:
    QTemporaryDir m_settingsDir;
};

QTEST_MAIN(tst_recording_overlays)
#include "tst_recording_overlays.moc"
