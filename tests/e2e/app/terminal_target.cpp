// Stands in for a terminal without bracketed paste: a window of class "xterm"
// whose Shift+Insert writes the primary selection's text (and Ctrl+Shift+V the
// clipboard's, as other terminals do), as it stands, to a `dash`
// reading from a pipe, exactly as a terminal hands typed bytes to its shell.
// Prints "ready" once dash answers and the window has the focus, "pasted
// <percent-encoded text>" on every paste and "shell <line>" for every line dash
// prints. Runs dash in the folder given as the first argument; closes, like a
// terminal window, when its own standard input ends.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <unistd.h>

#include <cstdio>

namespace {
void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

class Terminal : public QWidget
{
public:
    QProcess shell;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool fromSelection = event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier;
        const bool fromClipboard
            = event->key() == Qt::Key_V && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
        if (!fromSelection && !fromClipboard)
            return;
        const QString text = QGuiApplication::clipboard()->text(
            fromSelection ? QClipboard::Selection : QClipboard::Clipboard);
        say("pasted " + QUrl::toPercentEncoding(text));
        shell.write(text.toUtf8());
    }
};
} // namespace

int main(int argc, char **argv)
{
    qputenv("RESOURCE_NAME", "xterm");
    QApplication app(argc, argv);
    Terminal terminal;
    terminal.shell.setWorkingDirectory(QString::fromLocal8Bit(argc > 1 ? argv[1] : "."));
    QObject::connect(&terminal.shell, &QProcess::readyReadStandardOutput, [&] {
        while (terminal.shell.canReadLine())
            say("shell " + terminal.shell.readLine().trimmed());
    });
    terminal.shell.start(QStringLiteral("dash"), {});
    terminal.shell.write("echo dash-ready\n");
    terminal.setWindowTitle(QStringLiteral("terminal"));
    terminal.setGeometry(100, 100, 600, 300);
    terminal.show();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!terminal.isActiveWindow()) {
            terminal.activateWindow();
            return;
        }
        ready.stop();
        say("ready");
    });
    ready.start(50);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    const int code = app.exec();
    // A terminal closed with an unfinished line does not run it.
    terminal.shell.kill();
    terminal.shell.waitForFinished(2000);
    return code;
}
