// Stands in for a presentation: a full-screen window of one colour with a
// text field that holds the keyboard focus. Prints "ready" once it has the
// focus, "click X Y" for every mouse press that reaches it, "text <content>"
// whenever the field's text changes and "focus-lost" when the field loses the
// keyboard focus. With --white the slide is white with a red 20 × 20 square
// centred on the screen (a pattern the lens must show enlarged). With
// --color NAME the full-screen slide is all that colour; --title TITLE names
// the window (default "presentation"); --screen NAME puts it full screen on
// that screen (else the compositor's choice).
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cstdio>

class Slide : public QWidget
{
public:
    bool white = false;
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (color.isValid()) {
            painter.fillRect(rect(), color);
            return;
        }
        if (!white) {
            painter.fillRect(rect(), QColor(40, 160, 90));
            return;
        }
        painter.fillRect(rect(), Qt::white);
        painter.fillRect(QRect(rect().center() - QPoint(9, 9), QSize(20, 20)), Qt::red);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint p = event->globalPosition().toPoint();
        std::printf("click %d %d\n", p.x(), p.y());
        std::fflush(stdout);
    }
};

class Field : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    void focusOutEvent(QFocusEvent *event) override
    {
        std::printf("focus-lost\n");
        std::fflush(stdout);
        QLineEdit::focusOutEvent(event);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setCursorFlashTime(0);
    Slide slide;
    slide.white = app.arguments().contains(QStringLiteral("--white"));
    const auto option = [&](const QString &name) {
        const qsizetype at = app.arguments().indexOf(name);
        return at >= 0 && at + 1 < app.arguments().size() ? app.arguments().at(at + 1) : QString();
    };
    if (const QString color = option(QStringLiteral("--color")); !color.isEmpty())
        slide.color = QColor(color);
    slide.setWindowFlags(Qt::FramelessWindowHint);
    const QString title = option(QStringLiteral("--title"));
    slide.setWindowTitle(title.isEmpty() ? QStringLiteral("presentation") : title);
    slide.setGeometry(QGuiApplication::primaryScreen()->geometry());
    auto *edit = new Field(&slide);
    edit->setGeometry(10, 10, 200, 30);
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString &text) {
        std::printf("text %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    if (const QString name = option(QStringLiteral("--screen")); !name.isEmpty()) {
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen->name() == name) {
                slide.setScreen(screen);
                slide.setGeometry(screen->geometry());
            }
        }
    }
    if (slide.white || slide.color.isValid())
        slide.showFullScreen();
    else
        slide.show();
    slide.activateWindow();
    edit->setFocus();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!edit->hasFocus() || !slide.isActiveWindow()) {
            slide.activateWindow();
            edit->setFocus();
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
