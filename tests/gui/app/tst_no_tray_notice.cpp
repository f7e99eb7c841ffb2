// Closing the main window where no tray host exists says once that the app
// keeps running.
#include "app/VelNoTrayNotice.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

namespace {
// Counts only visible top-level widgets with this object name, so a notice that was made and then
// closed is not counted.
int noticesShown()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("noTrayNotice") && widget->isVisible())
            ++count;
    }
    return count;
}
} // namespace

class tst_no_tray_notice : public QObject
{
    Q_OBJECT

private slots:
    void onceWithoutTray_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<int>("notices");
        // Each row gives the tray answer and the visible notices expected after three closes: one
        // without a tray host, none with one.
        QTest::newRow("no tray host") << false << 1;
        QTest::newRow("tray host") << true << 0;
    }

    void onceWithoutTray()
    {
        QFETCH(bool, trayAvailable);
        QFETCH(int, notices);
        QWidget window;
        VelNoTrayNotice notice(&window, [trayAvailable] { return trayAvailable; });
        // Three show-and-close rounds prove the notice comes at most once; waiting for exposure
        // makes each close that of a really shown window.
        for (int i = 0; i < 3; ++i) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.close();
        }
        QCOMPARE(noticesShown(), notices);
        QCOMPARE(notice.told(), !trayAvailable);
        // Closing the notice keeps it out of the next row's count.
        if (notice.notice())
            notice.notice()->close();
    }
};

QTEST_MAIN(tst_no_tray_notice)
#include "tst_no_tray_notice.moc"
