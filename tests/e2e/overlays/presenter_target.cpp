// Stands in for a presentation: a full-screen window of one colour with a
// text field that holds the keyboard focus. Prints "ready" once it has the
// focus and "click X Y" for every mouse press that reaches it.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cstdio>

class Slide : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(40, 160, 90)); }
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint p = event->globalPosition().toPoint();
        std::printf("click %d %d\n", p.x(), p.y());
        std::fflush(stdout);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Slide slide;
    slide.setWindowFlags(Qt::FramelessWindowHint);
    slide.setWindowTitle(QStringLiteral("presentation"));
    slide.setGeometry(QGuiApplication::primaryScreen()->geometry());
    auto *edit = new QLineEdit(&slide);
    edit->setGeometry(10, 10, 200, 30);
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
