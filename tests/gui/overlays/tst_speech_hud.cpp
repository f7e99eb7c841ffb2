// The speech HUD on the real X display: its level and icon images, closing
// with a text, and that showing it never moves the keyboard focus.
#include "overlays/VelSpeechViewShow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <climits>

class tst_speech_hud : public QObject
{
    Q_OBJECT

    VelSpeechViewShow &hud() { return VelSpeechViewShow::sharedVelSpeechViewShow(); }

private slots:
    void levelImages_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("image");
        QTest::newRow("silence") << INT_MIN << QStringLiteral("level_0");
        QTest::newRow("30") << 30 << QStringLiteral("level_0");
        QTest::newRow("31") << 31 << QStringLiteral("level_3");
        QTest::newRow("loudest") << 87 << QStringLiteral("level_8");
    }
    void levelImages()
    {
        QFETCH(int, level);
        QTEST(VelSpeechViewShow::levelImageName(level), "image");
    }

    // Icons follow the function; any other code keeps the last one.
    void iconsAndLevelsOnScreen()
    {
        hud().showSpeechView(QStringLiteral("语音搜索..."), 135, 0);
        QCOMPARE(hud().iconName(), QStringLiteral("SpeechLeft1"));
        hud().showSpeechView(QStringLiteral("语音翻译..."), 137, 0);
        QCOMPARE(hud().iconName(), QStringLiteral("SpeechLeft1"));
        QVERIFY(!hud().levelVisible());
        hud().getAudioDecibelValue(45);
        QVERIFY(hud().levelVisible());
        QCOMPARE(hud().levelName(), QStringLiteral("level_4"));
        // Every show hides the level until the next one arrives.
        hud().showSpeechView(QStringLiteral("语音打字..."), 133, 0);
        QCOMPARE(hud().iconName(), QStringLiteral("SpeechLeft"));
        QVERIFY(!hud().levelVisible());
        hud().dismiss();
    }

    void closingText()
    {
        hud().showSpeechView(QStringLiteral("语音打字..."), 133, 0);
        QVERIFY(hud().isVisible());
        hud().dismissWithFinishString(QStringLiteral("处理中..."), 0.05);
        QCOMPARE(hud().text(), QStringLiteral("处理中..."));
        QVERIFY(hud().isVisible());
        QTRY_VERIFY(!hud().isVisible());

        hud().showSpeechView(QStringLiteral("语音打字..."), 133, 0);
        hud().dismissWithFinishString(QString(), 5);
        QVERIFY(!hud().isVisible());
    }

    // The application being dictated into keeps the keyboard focus.
    void showingNeverTakesTheFocus()
    {
        QLineEdit field;
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        hud().showSpeechView(QStringLiteral("语音打字..."), 133, 0);
        QVERIFY(QTest::qWaitForWindowExposed(hud().window()));
        hud().dismissWithFinishString(QStringLiteral("处理中..."), 0.05);
        QTRY_VERIFY(!hud().isVisible());
        QVERIFY(field.isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), &field);
        QVERIFY(hud().window()->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(hud().window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    }
};

QTEST_MAIN(tst_speech_hud)
#include "tst_speech_hud.moc"
