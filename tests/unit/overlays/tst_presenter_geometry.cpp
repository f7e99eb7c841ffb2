// Where the spotlight's hole and the laser dot go, and how the size steps
// move: the system's lower-left coordinates against Qt's top-left ones.
#include "overlays/VelScreenGeometry.h"

#include <QTest>

using namespace VelPresenterGeometry;

class tst_presenter_geometry : public QObject
{
    Q_OBJECT
private slots:
    // The expected rect is a square of side twice the radius, centred on the pointer and relative
    // to the frame's origin. For step 0 the radius is 200 and the pointer is (80, 500) within its
    // frame, giving (-120, 300, 400, 400). The square may extend past the frame.
    void highlightRectAroundThePointer_data()
    {
        QTest::addColumn<quint64>("step");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("step 1 at (500, 300)") << quint64(1) << QPointF(500, 300) << QRectF(0, 0, 1920, 1080)
                                              << QRectF(100, -100, 800, 800);
        QTest::newRow("step 0 on a second screen") << quint64(0) << QPointF(2000, 500) << QRectF(1920, 0, 1920, 1080)
                                                   << QRectF(-120, 300, 400, 400);
        QTest::newRow("step 2, screen above the primary") << quint64(2) << QPointF(100, 1500)
                                                          << QRectF(0, 1080, 1920, 1080)
                                                          << QRectF(-500, -180, 1200, 1200);
    }
    void highlightRectAroundThePointer()
    {
        QFETCH(quint64, step);
        QFETCH(QPointF, pointer);
        QFETCH(QRectF, frame);
        QFETCH(QRectF, expected);
        QCOMPARE(highlightRect(pointer, frame, spotlightRadius(step)), expected);
    }

    void sizesPerStep_data()
    {
        QTest::addColumn<quint64>("step");
        QTest::addColumn<double>("spotlight");
        QTest::addColumn<double>("dot");
        // Both sizes grow linearly with the step: the spotlight by 200 per step from 200, the dot
        // by 15 per step from 15.
        QTest::newRow("0") << quint64(0) << 200.0 << 15.0;
        QTest::newRow("1") << quint64(1) << 400.0 << 30.0;
        QTest::newRow("2") << quint64(2) << 600.0 << 45.0;
    }
    void sizesPerStep()
    {
        QFETCH(quint64, step);
        QFETCH(double, spotlight);
        QFETCH(double, dot);
        QCOMPARE(spotlightRadius(step), spotlight);
        QCOMPARE(laserDotRadius(step), dot);
    }

    void stepsStayWithinZeroToTwo_data()
    {
        QTest::addColumn<quint64>("step");
        QTest::addColumn<bool>("add");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("0 up") << quint64(0) << true << quint64(1);
        QTest::newRow("1 up") << quint64(1) << true << quint64(2);
        QTest::newRow("2 up stays") << quint64(2) << true << quint64(2);
        QTest::newRow("2 down") << quint64(2) << false << quint64(1);
        QTest::newRow("0 down stays") << quint64(0) << false << quint64(0);
        // A stored value outside 0 to 2 still yields an index in range, here 2.
        QTest::newRow("damaged 7 down") << quint64(7) << false << quint64(2);
    }
    void stepsStayWithinZeroToTwo()
    {
        QFETCH(quint64, step);
        QFETCH(bool, add);
        QFETCH(quint64, expected);
        QCOMPARE(steppedIndex(step, add), expected);
    }

    // The hole, computed in system terms and drawn in Qt terms, is centred
    // on the pointer's pixel on every screen, also one not at the origin.
    void holeIsCentredOnThePointerInQt_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("pointer");
        QTest::newRow("primary") << QRect(0, 0, 1920, 1080) << QPoint(700, 500);
        QTest::newRow("top-left pixel") << QRect(0, 0, 1920, 1080) << QPoint(0, 0);
        QTest::newRow("right of primary, shorter") << QRect(1920, 0, 1280, 780) << QPoint(2500, 100);
        QTest::newRow("below primary") << QRect(0, 1080, 1920, 1080) << QPoint(10, 2000);
    }
    // The screen and the pointer go into system terms, and the frame must contain the pointer and
    // convert back unchanged. The hole is computed there and brought into the view's Qt
    // coordinates using the screen height. Its centre must equal the pointer's offset from the
    // screen's top-left, for example (580, 100) on the screen at x 1920.
    void holeIsCentredOnThePointerInQt()
    {
        QFETCH(QRect, screen);
        QFETCH(QPoint, pointer);
        // 1080 matches the height of the "primary" rows.
        const VelScreenGeometry geometry(1080);
        const QRectF frame = geometry.toSystem(screen);
        const QPointF p = geometry.toSystem(pointer);
        QVERIFY(geometry.contains(frame, p));
        QCOMPARE(geometry.toQt(frame), screen);
        const QRectF hole = VelScreenGeometry::viewRectToQt(highlightRect(p, frame, 200), screen.height());
        QCOMPARE(hole.center(), QPointF(pointer - screen.topLeft()));
    }

    void frameOriginsInSystemTerms()
    {
        const VelScreenGeometry geometry(1080);
        // Side by side with equal height: the same y origin.
        QCOMPARE(geometry.toSystem(QRect(1920, 0, 1920, 1080)).topLeft(), QPointF(1920, 0));
        // Aligned at the top but 300 shorter: its origin is 300 higher.
        QCOMPARE(geometry.toSystem(QRect(1920, 0, 1920, 780)).topLeft(), QPointF(1920, 300));
        // x 1920 lies just past a 1920-wide screen at the origin, so contains treats the right
        // edge as outside.
        QVERIFY(!geometry.contains(geometry.toSystem(QRect(0, 0, 1920, 1080)), geometry.toSystem(QPoint(1920, 5))));
    }
};

QTEST_APPLESS_MAIN(tst_presenter_geometry)
#include "tst_presenter_geometry.moc"
