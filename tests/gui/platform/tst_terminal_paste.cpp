// The paste keystroke on the real X display: read from the focused window's
// WM_CLASS and synthesized with XTest, it reaches the window as Ctrl+Shift+V
// in a terminal and as Ctrl+V elsewhere.
#include "platform/KeyEventPoster.h"
#include "platform/linux/ClipboardTextOutput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
class KeyRecorder : public QWidget
{
public:
    QList<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_V)
            keys << event->keyCombination();
    }
};
} // namespace

class tst_terminal_paste : public QObject
{
    Q_OBJECT
private slots:
    void pasteKeystrokeReachesTheWindow_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("terminal") << QStringLiteral("xterm") << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("text editor") << QStringLiteral("gedit") << int(Qt::ControlModifier);
    }
    void pasteKeystrokeReachesTheWindow()
    {
        QFETCH(QString, windowClass);
        QFETCH(int, modifiers);
        KeyRecorder window;
        window.resize(300, 100);
        window.show();
        // The window's class, as a terminal or an editor would set it.
        Display *display = XOpenDisplay(nullptr);
        QVERIFY(display);
        QByteArray name = windowClass.toLatin1();
        XClassHint hint {name.data(), name.data()};
        XSetClassHint(display, Window(window.winId()), &hint);
        XSync(display, False);
        XCloseDisplay(display);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        std::shared_ptr<KeyEventPoster> poster = KeyEventPoster::create();
        QVERIFY2(poster->isTrusted(), "XTest is needed on this display");
        ClipboardTextOutput output(
            [poster](uint16_t key, uint64_t flags, bool down) { return poster->post(key, flags, down); });
        QCOMPARE(output.paste(QStringLiteral("ls -l")), TextOutput::Result::Pasted);
        QTRY_COMPARE(window.keys.size(), 1);
        QCOMPARE(int(window.keys.first().keyboardModifiers()), modifiers);
    }
};

QTEST_MAIN(tst_terminal_paste)
#include "tst_terminal_paste.moc"
