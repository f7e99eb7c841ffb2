// The paste on the real X display: the focused window's WM_CLASS chooses the
// keystroke, XTest posts it, and the text arrives. First a Qt window that
// only pretends to be a terminal (the keystroke it receives), then each real
// terminal installed here (what arrives on its terminal line, byte for byte).
#include "platform/KeyEventPoster.h"
#include "platform/TerminalPasteKeys.h"
#include "platform/linux/ClipboardTextOutput.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>

namespace {
class KeyRecorder : public QWidget
{
public:
    QList<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_V || event->key() == Qt::Key_Insert)
            keys << event->keyCombination();
    }
};

std::shared_ptr<KeyEventPoster> xtestPoster()
{
    return std::shared_ptr<KeyEventPoster>(KeyEventPoster::create());
}

// The first mapped window of the given WM_CLASS class (no window manager
// reparents them here, so the root's children are enough).
Window findWindowOfClass(Display *display, const QString &windowClass)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XClassHint hint {};
        if (XGetClassHint(display, children[i], &hint)) {
            if (QString::fromLocal8Bit(hint.res_class).compare(windowClass, Qt::CaseInsensitive) == 0)
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    return found;
}
} // namespace

class tst_terminal_paste : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void pasteKeystrokeReachesTheWindow_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+Shift+V terminal")
            << QStringLiteral("kitty") << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("Shift+Insert terminal")
            << QStringLiteral("xterm") << int(Qt::Key_Insert) << int(Qt::ShiftModifier);
        QTest::newRow("text editor") << QStringLiteral("gedit") << int(Qt::Key_V) << int(Qt::ControlModifier);
    }
    void pasteKeystrokeReachesTheWindow()
    {
        QFETCH(QString, windowClass);
        QFETCH(int, key);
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

        std::shared_ptr<KeyEventPoster> poster = xtestPoster();
        QVERIFY2(poster->isTrusted(), "XTest is needed on this display");
        ClipboardTextOutput output(
            [poster](uint16_t code, uint64_t flags, bool down) { return poster->post(code, flags, down); });
        QCOMPARE(output.paste(QStringLiteral("ls -l")), TextOutput::Result::Sent);
        QTRY_COMPARE(window.keys.size(), 1);
        QCOMPARE(int(window.keys.first().key()), key);
        QCOMPARE(int(window.keys.first().keyboardModifiers()), modifiers);
    }

    // Each terminal runs `cat` on a raw line, so every byte the paste puts on
    // the line lands in a file: the text must arrive whole, and nothing else
    // (a control character from the wrong keystroke, a stray "^").
    void textArrivesInTheTerminal_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments"); // before the command
        QTest::addColumn<bool>("commandAsOneString");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QStringList>("launcher"); // before the program
        const QStringList e {QStringLiteral("-e")};
        QTest::newRow("xterm") << "xterm" << e << false << "XTerm" << QStringList {};
        QTest::newRow("uxterm") << "uxterm" << e << false << "UXTerm" << QStringList {};
        QTest::newRow("urxvt") << "urxvt" << e << false << "URxvt" << QStringList {};
        QTest::newRow("st") << "stterm" << e << false << "st-256color" << QStringList {};
        QTest::newRow("kitty") << "kitty" << QStringList {} << false << "kitty" << QStringList {};
        QTest::newRow("Alacritty") << "alacritty" << e << false << "Alacritty" << QStringList {};
        QTest::newRow("LXTerminal") << "lxterminal" << e << true << "Lxterminal" << QStringList {};
        QTest::newRow("QTerminal") << "qterminal" << e << true << "qterminal" << QStringList {};
        QTest::newRow("Xfce Terminal") << "xfce4-terminal" << QStringList {"--disable-server", "-x"} << false
                                       << "Xfce4-terminal" << QStringList {};
        QTest::newRow("MATE Terminal") << "mate-terminal" << QStringList {"--disable-factory", "-x"} << false
                                       << "Mate-terminal" << QStringList {};
        // Its windows belong to gnome-terminal-server, started on demand on
        // the session bus: a bus of its own (gone with the terminal), a UTF-8
        // locale (it refuses any other) and settings kept in memory.
        QTest::newRow("GNOME Terminal")
            << "gnome-terminal" << QStringList {"--wait", "--"} << false << "Gnome-terminal"
            << QStringList {"env", "LANG=C.UTF-8", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
                   "dbus-run-session", "--"};
    }
    void textArrivesInTheTerminal()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, commandAsOneString);
        QFETCH(QString, windowClass);
        QFETCH(QStringList, launcher);
        // The launcher's own programs too (env, dbus-run-session).
        QStringList needed {program};
        for (const QString &word : launcher) {
            if (!word.contains(QLatin1Char('=')) && !word.startsWith(QLatin1Char('-')))
                needed << word;
        }
        for (const QString &executable : needed) {
            if (QStandardPaths::findExecutable(executable).isEmpty())
                QSKIP(
                    qPrintable(executable + QStringLiteral(" is not installed (scripts/setup installs it)")));
        }

        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        const QString shell = dir.filePath(QStringLiteral("shell"));
        // The shell's process id first: ending it (exec makes it cat) closes
        // the terminal the way its user would, and the terminal takes along
        // whatever it started.
        const QString script
            = QStringLiteral("echo $$ > '%1'; stty raw -echo; exec cat > '%2'").arg(shell, received);
        if (commandAsOneString)
            arguments << QStringLiteral("sh -c \"%1\"").arg(script);
        else
            arguments << QStringLiteral("sh") << QStringLiteral("-c") << script;
        QProcess terminal;
        terminal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (launcher.isEmpty())
            terminal.start(program, arguments);
        else
            terminal.start(launcher.first(), launcher.mid(1) + QStringList {program} + arguments);
        QVERIFY2(terminal.waitForStarted(), qPrintable(terminal.errorString()));
        auto cleanup = qScopeGuard([&terminal, shell] {
            QFile pid(shell);
            if (pid.open(QIODevice::ReadOnly)) {
                const pid_t id = pid_t(pid.readAll().trimmed().toLongLong());
                if (id > 0)
                    ::kill(id, SIGTERM);
            }
            if (!terminal.waitForFinished(5000))
                terminal.kill();
            terminal.waitForFinished(3000);
        });

        // Focus it as a window manager would.
        Display *display = XOpenDisplay(nullptr);
        QVERIFY(display);
        auto closeDisplay = qScopeGuard([display] { XCloseDisplay(display); });
        Window window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = findWindowOfClass(display, windowClass)) != 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(received), 20000);
        std::shared_ptr<KeyEventPoster> poster = xtestPoster();
        QVERIFY2(poster->isTrusted(), "XTest is needed on this display");
        ClipboardTextOutput output(
            [poster](uint16_t code, uint64_t flags, bool down) { return poster->post(code, flags, down); });
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                XSync(display, False);
                return output.focusedWindowClass().contains(windowClass.toLower());
            }(),
            10000);
        // Let the terminal take in its focus before the keys come (a VTE
        // terminal on a loaded machine needs a while after it is mapped).
        QTest::qWait(1000);

        const QString text = QStringLiteral("echo voice-typed 42 && ls");
        QCOMPARE(output.paste(text), TextOutput::Result::Sent);
        QFile file(received);
        QByteArray bytes;
        const auto arrived = [&] {
            if (!file.open(QIODevice::ReadOnly))
                return false;
            bytes = file.readAll();
            file.close();
            return bytes.size() >= text.size();
        };
        if (!QTest::qWaitFor(arrived, 10000)) {
            // A terminal still settling in on a loaded machine can miss its
            // first paste key, and its user would press it again. A wrong key
            // leaves its control character behind either way, which the
            // comparison below sees.
            qWarning("%s: nothing arrived after the first paste, pasting once more", qPrintable(program));
            QCOMPARE(output.paste(text), TextOutput::Result::Sent);
            QVERIFY(QTest::qWaitFor(arrived, 10000));
        }
        // Anything a wrong keystroke leaves behind comes after the text or
        // instead of it; give it a moment to show.
        QTest::qWait(300);
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        QCOMPARE(QString::fromUtf8(bytes), text);
    }
};

QTEST_MAIN(tst_terminal_paste)
#include "tst_terminal_paste.moc"
