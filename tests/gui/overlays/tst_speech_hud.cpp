// The speech HUD on the real X display: its level and icon images, closing
// with a text, that showing it never moves the keyboard focus, and that every
// text it shows fits beside the icon and the level bar in either language.
#include "overlays/VelSpeechViewShow.h"
#include "settings/RakLocalizedString.h"

#include <QFontMetrics>
#include <QLabel>
#include <QScreen>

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

    // Each text the HUD shows, in both languages, in the HUD's font and in a
    // large one (a desktop set to large text): the label lies inside the
    // panel, clear of the icon and the level bar, and is big enough for the
    // whole text; the panel stays on the screen.
    void textFitsBesideTheIcon_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        const QStringList keys {QStringLiteral("语音打字..."), QStringLiteral("语音搜索..."),
            QStringLiteral("语音翻译..."), QStringLiteral("处理中..."), QStringLiteral("操作太快了"),
            QStringLiteral("操作太快啦！"), QStringLiteral("请更新客户端"), QStringLiteral("打开失败"),
            QStringLiteral("已复制到剪贴板，请按 Ctrl+V 粘贴")};
        for (const QString &language : {QStringLiteral("zh_Hans"), QStringLiteral("en")}) {
            for (const QString &key : keys) {
                QString text = RakLocalizedString::lookup(language, key);
                if (text.isEmpty())
                    text = key;
                for (int pixelSize : {VelSpeechViewShow::labelFont().pixelSize(), 32}) {
                    QTest::addRow("%s %s %dpx", qPrintable(language), qPrintable(text), pixelSize)
                        << text << pixelSize;
                }
            }
        }
        QTest::addRow("a very long text wraps")
            << QStringLiteral("Copied to the clipboard: press Ctrl+V to paste. ").repeated(4) << 32;
    }
    void textFitsBesideTheIcon()
    {
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFont font = VelSpeechViewShow::labelFont();
        font.setPixelSize(pixelSize);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const VelSpeechViewShow::Layout layout = VelSpeechViewShow::layoutFor(text, font, screen);
        const QRect box(QPoint(0, 0), layout.window);
        QVERIFY(box.contains(layout.icon));
        QVERIFY(box.contains(layout.level));
        QVERIFY2(box.contains(layout.label),
            qPrintable(QStringLiteral("label %1,%2 %3x%4 in %5x%6")
                           .arg(layout.label.x())
                           .arg(layout.label.y())
                           .arg(layout.label.width())
                           .arg(layout.label.height())
                           .arg(box.width())
                           .arg(box.height())));
        QVERIFY(!layout.label.intersects(layout.icon));
        QVERIFY(!layout.label.intersects(layout.level));
        QVERIFY(!layout.level.intersects(layout.icon));
        const QRect needed = QFontMetrics(font).boundingRect(
            QRect(QPoint(0, 0), QSize(layout.label.width(), 100000)), Qt::AlignLeft | Qt::TextWordWrap, text);
        QVERIFY2(needed.width() <= layout.label.width() && needed.height() <= layout.label.height(),
            qPrintable(QStringLiteral("needs %1x%2, has %3x%4")
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(layout.label.width())
                           .arg(layout.label.height())));
        QVERIFY(screen.contains(VelSpeechViewShow::windowRectForScreen(screen, layout.window)));

        // The panel on screen is laid out the same way, at its own font size.
        if (pixelSize != VelSpeechViewShow::labelFont().pixelSize())
            return;
        hud().showSpeechView(text, 133, 0);
        QTRY_VERIFY(hud().isVisible());
        QWidget *window = hud().window();
        auto *label = window->findChild<QLabel *>(QStringLiteral("tipTextView"));
        auto *icon = window->findChild<QLabel *>(QStringLiteral("tipImageView"));
        auto *level = window->findChild<QLabel *>(QStringLiteral("volumeView"));
        QCOMPARE(window->size(), layout.window);
        QCOMPARE(label->geometry(), layout.label);
        QCOMPARE(icon->geometry(), layout.icon);
        QCOMPARE(level->geometry(), layout.level);
        hud().dismiss();
    }
};

QTEST_MAIN(tst_speech_hud)
#include "tst_speech_hud.moc"
