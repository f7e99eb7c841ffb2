// The yardstick for the start-up figures: the least a Qt tray application
// does (a tray icon with a menu and one window with a label). It prints
// "drawn <ms since the epoch>" once its window has been painted.

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {

class Window : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (!m_drawn) {
            m_drawn = true;
            std::printf("drawn %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fflush(stdout);
        }
    }

private:
    bool m_drawn = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QSystemTrayIcon tray(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.setContextMenu(&menu);
    tray.show();
    Window window(QStringLiteral("minimal tray application"));
    window.resize(960, 640);
    window.show();
    return app.exec();
}
