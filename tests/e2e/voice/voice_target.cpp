// Stands in for the application the user dictates into: a window with one
// text field that holds the keyboard focus. Prints "ready" once it has the
// focus, "text <content>" on every change and "focus-lost" whenever the field
// or its window loses the keyboard focus. A line "clear" on standard input
// empties the field. With --class NAME the window
// carries that WM_CLASS (a terminal's, for example), and on Wayland that app
// id. With --terminal it behaves like a terminal: Ctrl+Shift+V pastes and
// Ctrl+V inserts nothing. With --copy-on-paste TEXT the user copies TEXT
// just as the paste key arrives, before the field reads the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

class Field : public QLineEdit
{
public:
    bool terminal = false;
    QString copyOnPaste;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!copyOnPaste.isEmpty() && event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier))
            QGuiApplication::clipboard()->setText(copyOnPaste);
        if (terminal && event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier)) {
            if (event->modifiers() & Qt::ShiftModifier)
                paste();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        std::printf("focus-lost\n");
        std::fflush(stdout);
        QLineEdit::focusOutEvent(event);
    }
};

int main(int argc, char **argv)
{
    QByteArray windowClass;
    bool terminal = false;
    QString copyOnPaste;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            windowClass = argv[i + 1];
            qputenv("RESOURCE_NAME", windowClass);
        }
        terminal = terminal || qstrcmp(argv[i], "--terminal") == 0;
        if (qstrcmp(argv[i], "--copy-on-paste") == 0 && i + 1 < argc)
            copyOnPaste = QString::fromUtf8(argv[i + 1]);
    }
    QApplication app(argc, argv);
    // A steady cursor: screenshots taken a moment apart differ only in what
    // the app under test drew.
    QApplication::setCursorFlashTime(0);
    if (!windowClass.isEmpty())
        QGuiApplication::setDesktopFileName(QString::fromLatin1(windowClass));
    Field field;
    field.terminal = terminal;
    field.copyOnPaste = copyOnPaste;
    field.setWindowTitle(QStringLiteral("dictation target"));
    field.setGeometry(100, 100, 600, 40);
    field.show();
    field.activateWindow();
    field.setFocus();
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString &text) {
        std::printf("text %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QTimer ready;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        if (QByteArray(buffer, int(n)).contains("clear"))
            field.clear();
        if (QByteArray(buffer, int(n)).contains("focus"))
            ready.start(50); // take the focus back and say "ready" again
    });
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!field.hasFocus() || !field.isActiveWindow()) {
            field.activateWindow();
            field.setFocus();
            return;
        }
        ready.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    ready.start(50);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    return app.exec();
}
