// The presenter tools' windows on a real X display: where the spotlight goes
// across screens, the size steps, what the screen shows under the veil, the
// dot and the lens, and the zoom backends switched for real.
#include "app/AppDelegate.h"
#include "overlays/MaskHighlightView.h"
#include "overlays/VelMagnifierInstructionsWindow.h"
#include "overlays/VelPartialZoomViewShow.h"
#include "overlays/VelPresenterNotice.h"
#include "overlays/VelPresenterTools.h"
#include "overlays/VelRedDotViewShow.h"
#include "overlays/VelScreenGeometry.h"
#include "overlays/VelSpeechViewShow.h"
#include "overlays/VelSpotlightView.h"
#include "platform/DesktopNotifier.h"
#include "platform/DisplayServer.h"
#include "platform/LensDesktopZoom.h"
#include "platform/MagnifierLensWindow.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/GSettingsDesktopZoom.h"
#include "platform/linux/KdeDesktopZoom.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "voice/VelAudioMonitorService.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

// Paints one colour, or a black field with a one-pixel white cross at `cross`.
class Backdrop : public QWidget
{
public:
    QColor color = QColor(40, 160, 90);
    QPoint cross {-1, -1};
    Backdrop()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (cross.x() < 0) {
            painter.fillRect(rect(), color);
            return;
        }
        painter.fillRect(rect(), Qt::black);
        painter.fillRect(QRect(cross.x(), 0, 1, height()), Qt::white);
        painter.fillRect(QRect(0, cross.y(), width(), 1), Qt::white);
    }
};

QImage screenShot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

bool near(QRgb a, QColor b, int tolerance = 6)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// A zoom that answers as told and counts what it was asked.
struct ScriptedZoom : DesktopZoom {
    bool accept = true;
    bool enabled = false;
    int offCalls = 0;
    Kind kind() const override { return Kind::DesktopSettings; }
    QString name() const override { return QStringLiteral("scripted"); }
    bool setEnabled(bool on) override
    {
        if (!on)
            ++offCalls;
        if (!accept)
            return false;
        enabled = on;
        return true;
    }
    bool isEnabled() const override { return enabled; }
    bool step(bool) override { return accept; }
};

struct Magnifier : VelPartialZoomViewShow {
    explicit Magnifier(std::unique_ptr<DesktopZoom> zoom)
        : VelPartialZoomViewShow(std::move(zoom))
    {
    }
};

// The global-shortcut service of the desktop, as far as the zoom uses it.
class ShortcutService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kglobalaccel.Component")
public:
    QStringList invoked;
public slots:
    void invokeShortcut(const QString &name)
    {
        if (answerAfterMs > 0)
            QThread::msleep(answerAfterMs);
        invoked << name;
    }

public:
    int answerAfterMs = 0;
};

} // namespace

class tst_presenter_overlays : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    Backdrop m_backdrop;
    VelLangugeMKey &settings() { return VelLangugeMKey::sharedVelLangugeMKey(); }

    void showBackdrop()
    {
        m_backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
        m_backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_backdrop));
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display (run under xvfb-run)");
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_home.filePath("defaults.ini"));
    }

    void cleanup()
    {
        VelSpotlightView::sharedVelSpotlightView().dismissView();
        VelRedDotViewShow::sharedVelRedDotViewShow().dismissView();
        VelScreenGeometry::setScreensForTesting({});
        m_backdrop.hide();
        m_backdrop.cross = {-1, -1};
    }

    // The spotlight follows onto another screen only when that screen's
    // origin shares a coordinate with the one it was shown on.
    void spotlightAcrossScreens_data()
    {
        QTest::addColumn<QRect>("second");
        QTest::addColumn<QRect>("expectedPanel");
        QTest::newRow("side by side: origins (0, 0) and (1920, 0)")
            << QRect(1920, 0, 1920, 1080) << QRect(1920, 0, 1920, 1080);
        QTest::newRow("second at origin (1920, 300): stays")
            << QRect(1920, 0, 1920, 780) << QRect(0, 0, 1920, 1080);
        QTest::newRow("second below: origins (0, 0) and (0, -1080)")
            << QRect(0, 1080, 1920, 1080) << QRect(0, 1080, 1920, 1080);
    }
    void spotlightAcrossScreens()
    {
        QFETCH(QRect, second);
        QFETCH(QRect, expectedPanel);
        VelScreenGeometry::setScreensForTesting({QRect(0, 0, 1920, 1080), second});
        QCursor::setPos(500, 300);
        QTRY_COMPARE(QCursor::pos(), QPoint(500, 300));
        VelSpotlightView &spotlight = VelSpotlightView::sharedVelSpotlightView();
        spotlight.showView();
        QCOMPARE(spotlight.mainWindow()->geometry(), QRect(0, 0, 1920, 1080));

        const QPoint onSecond = second.center();
        spotlight.setLightViewCenter(VelScreenGeometry::current().toSystem(onSecond));
        QCOMPARE(spotlight.mainWindow()->geometry(), expectedPanel);
        if (expectedPanel == second) {
            const QRectF hole
                = VelScreenGeometry::viewRectToQt(spotlight.higlightView()->highlightRect(), second.height());
            QCOMPARE(hole.center(), QPointF(onSecond - second.topLeft()));
        }
    }

    // A volume step re-shows the tool at the new size, stores the step and
    // tells the presenter-key list; at either end the step stays.
    void sizeSteps_data()
    {
        QTest::addColumn<bool>("spotlight");
        QTest::addColumn<quint64>("from");
        QTest::addColumn<bool>("add");
        QTest::addColumn<quint64>("to");
        for (bool spotlight : {true, false}) {
            const char *tool = spotlight ? "spotlight" : "dot";
            QTest::addRow("%s 0 up", tool) << spotlight << quint64(0) << true << quint64(1);
            QTest::addRow("%s 2 up stays", tool) << spotlight << quint64(2) << true << quint64(2);
            QTest::addRow("%s 0 down stays", tool) << spotlight << quint64(0) << false << quint64(0);
        }
    }
    void sizeSteps()
    {
        QFETCH(bool, spotlight);
        QFETCH(quint64, from);
        QFETCH(bool, add);
        QFETCH(quint64, to);
        spotlight ? settings().setIndexOfJuguangdeng(from) : settings().setIndexOfShumaguang(from);
        QCursor::setPos(800, 500);
        QTRY_COMPARE(QCursor::pos(), QPoint(800, 500));
        VelPresenterTool &tool = spotlight
            ? static_cast<VelPresenterTool &>(VelSpotlightView::sharedVelSpotlightView())
            : VelRedDotViewShow::sharedVelRedDotViewShow();
        tool.showView();
        int reloads = 0;
        QObject context;
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::HadReloadMkeyListNoti), &context, [&] { ++reloads; });
        tool.changeDisplayRadiusWithAdd(add);
        QTRY_COMPARE(reloads, 1);

        VelUserDefaults::standardUserDefaults().reloadForTesting(m_home.filePath("defaults.ini"));
        const QString key
            = spotlight ? QStringLiteral("indexOfJuguangdengKey") : QStringLiteral("indexOfShumaguangKey");
        QCOMPARE(VelUserDefaults::standardUserDefaults().stringForKey(key).toULongLong(), to);
        if (spotlight) {
            auto &view = VelSpotlightView::sharedVelSpotlightView();
            QVERIFY(view.mainWindow() && view.mainWindow()->isVisible());
            QCOMPARE(
                view.higlightView()->highlightRect().width(), 2 * VelPresenterGeometry::spotlightRadius(to));
        } else {
            auto &dot = VelRedDotViewShow::sharedVelRedDotViewShow();
            QVERIFY(dot.speechWindow()->isVisible());
            const int side = int(2 * VelPresenterGeometry::laserDotRadius(to));
            QCOMPARE(dot.speechWindow()->geometry(), QRect(800 - side / 2, 500 - side / 2, side, side));
        }
    }

    // What the screen shows: the veil darkens to 15 % outside the circle,
    // the desktop is untouched inside it, the dot has the user's colour.
    void screenUnderTheTools()
    {
        if (!DisplayServer::compositingActive())
            QSKIP("needs a compositor (scripts/with-desktop starts one)");
        showBackdrop();
        settings().setIndexOfJuguangdeng(0);
        QCursor::setPos(600, 400);
        QTRY_COMPARE(QCursor::pos(), QPoint(600, 400));
        VelSpotlightView::sharedVelSpotlightView().showView();
        const QColor dark(m_backdrop.color.red() * 15 / 100, m_backdrop.color.green() * 15 / 100,
            m_backdrop.color.blue() * 15 / 100);
        QTRY_VERIFY(near(screenShot().pixel(1500, 900), dark));
        QImage shot = screenShot();
        QVERIFY(near(shot.pixel(600, 400), m_backdrop.color));
        QVERIFY(near(shot.pixel(600 + 190, 400), m_backdrop.color)); // just inside the radius 200
        QVERIFY(near(shot.pixel(600 + 210, 400), dark)); // just outside
        VelSpotlightView::sharedVelSpotlightView().dismissView();
        QTRY_VERIFY(near(screenShot().pixel(1500, 900), m_backdrop.color));

        const QColor violet(150, 40, 220);
        settings().setElecMouseColor(violet);
        VelRedDotViewShow::sharedVelRedDotViewShow().showView();
        QTRY_VERIFY(near(screenShot().pixel(600, 400), violet));
        shot = screenShot();
        QVERIFY(near(shot.pixel(600 + 20, 400), m_backdrop.color)); // radius 15 at step 0
        VelRedDotViewShow::sharedVelRedDotViewShow().dismissView();
        QTRY_VERIFY(near(screenShot().pixel(600, 400), m_backdrop.color));
    }

    // The lens shows the pixels around the pointer enlarged: a one-pixel
    // line becomes as wide as the zoom factor.
    void lensEnlargesTheScreen()
    {
        m_backdrop.cross = QPoint(640, 360);
        showBackdrop();
        QCursor::setPos(640, 360);
        QTRY_COMPARE(QCursor::pos(), QPoint(640, 360));
        LensDesktopZoom lens;
        QVERIFY(lens.setEnabled(true));
        MagnifierLensWindow *window = lens.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect source = MagnifierLensWindow::sourceRect(QPoint(640, 360), m_backdrop.geometry(), 2);
        QCOMPARE(window->geometry(), MagnifierLensWindow::lensRect(source, m_backdrop.geometry()));
        QVERIFY(!window->geometry().intersects(source));

        for (int factor : {2, 3}) {
            const auto whiteRun = [&] {
                const QImage shot = screenShot();
                const int y = window->y() + 10; // a row of the lens away from the horizontal line
                int run = 0;
                for (int x = window->x() + 4; x < window->x() + window->width() - 4; ++x)
                    run += qRed(shot.pixel(x, y)) > 200 ? 1 : 0;
                return run;
            };
            QTRY_COMPARE(whiteRun(), factor);
            lens.step(true);
        }
        QVERIFY(lens.setEnabled(false));
        QVERIFY(!window->isVisible());
    }

    // The lens copies the screen only when something under it changes or the
    // pointer moves: with everything still it copies nothing, a change
    // elsewhere on the screen is not copied, a change under it shows.
    void lensCopiesOnlyWhatChanged()
    {
        m_backdrop.cross = QPoint(640, 360);
        showBackdrop();
        QWidget elsewhere;
        elsewhere.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        elsewhere.setAttribute(Qt::WA_ShowWithoutActivating);
        elsewhere.setGeometry(40, 600, 40, 40);
        elsewhere.setAutoFillBackground(true);
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
        QCursor::setPos(640, 360);
        QTRY_COMPARE(QCursor::pos(), QPoint(640, 360));
        LensDesktopZoom lens;
        QVERIFY(lens.setEnabled(true));
        MagnifierLensWindow *window = lens.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(300);
        const int settled = window->framesCopied();
        QTest::qWait(500);
        QCOMPARE(window->framesCopied(), settled);

        QPalette palette = elsewhere.palette();
        palette.setColor(QPalette::Window, Qt::yellow);
        elsewhere.setPalette(palette);
        elsewhere.repaint();
        QTest::qWait(300);
        QCOMPARE(window->framesCopied(), settled);

        // The vertical line moves 5 pixels right under the lens: at 2× it
        // shows 10 pixels further right.
        const auto whiteAt = [&](int lensX) {
            const QImage shot = screenShot();
            return qRed(shot.pixel(window->x() + lensX, window->y() + 10)) > 200;
        };
        const QRect source = MagnifierLensWindow::sourceRect(QPoint(640, 360), m_backdrop.geometry(), 2);
        const int before = 2 * (640 - source.x());
        QTRY_VERIFY(whiteAt(before) && !whiteAt(before + 10));
        m_backdrop.cross = QPoint(645, 360);
        m_backdrop.update();
        QTRY_VERIFY(whiteAt(before + 10) && !whiteAt(before));
        QVERIFY(window->framesCopied() > settled);
        QVERIFY(lens.setEnabled(false));
    }

    // A tool that cannot work says so once, by a notice that takes no focus:
    // where the session has no notification service, on the speech HUD. The
    // presentation keeps the focus, no other window shows, and a second
    // press of the same tool says nothing more.
    void refusalIsANoticeThatTakesNoFocus()
    {
        DesktopNotifier::setBus(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-notification-service")));
        VelPresenterNotice::resetForTesting();
        QLineEdit presentation;
        presentation.show();
        presentation.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&presentation));
        const auto shownWindows = [] {
            QStringList names;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->isVisible())
                    names << w->objectName();
            }
            names.sort();
            return names;
        };
        const QStringList before = shownWindows();
        VelSpeechViewShow &hud = VelSpeechViewShow::sharedVelSpeechViewShow();

        VelPresenterNotice::refuse(QStringLiteral("FS数码光"), QStringLiteral("知道了"));
        QTRY_VERIFY(hud.isVisible());
        QVERIFY(hud.text().contains(RakLocalizedString::rakAppLocalizedString(QStringLiteral("FS数码光"))));
        QVERIFY(QTest::qWaitForWindowExposed(hud.window()));
        QTest::qWait(200);
        QVERIFY(presentation.isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), &presentation);
        QCOMPARE(shownWindows(), QStringList(before + QStringList {hud.window()->objectName()}));

        hud.dismissSpeechView();
        QTRY_VERIFY(!hud.isVisible());
        VelPresenterNotice::refuse(QStringLiteral("FS数码光"), QStringLiteral("知道了"));
        QTest::qWait(200);
        QVERIFY(!hud.isVisible());
        DesktopNotifier::setBus(QDBusConnection::sessionBus());
    }

    // The flag says whether zoom is on, which is what the desktop did, not
    // what was asked.
    void magnifierFlagFollowsTheDesktop_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("desktop switches") << true;
        QTest::newRow("desktop refuses") << false;
    }
    void magnifierFlagFollowsTheDesktop()
    {
        QFETCH(bool, accept);
        settings().setMagnifierSwitch(false);
        settings().setFangdajingKai(false);
        auto zoom = std::make_unique<ScriptedZoom>();
        zoom->accept = accept;
        Magnifier magnifier(std::move(zoom));
        magnifier.showView();
        QCOMPARE(settings().fangdajingKai(), accept);
        QVERIFY(!magnifier.modeWindow()); // the instructions are switched off
        magnifier.dismissView();
        QCOMPARE(settings().fangdajingKai(), false);
    }

    void instructionsUntilTheUserDeclines()
    {
        settings().setMagnifierSwitch(true);
        Magnifier magnifier(std::make_unique<ScriptedZoom>());
        magnifier.showView();
        VelMagnifierInstructionsWindow *window = magnifier.modeWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(!window->titleLabel()->text().isEmpty());
        int changes = 0;
        QObject context;
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::HadMagnifierSwitchChangeNotifation), &context,
            [&] { ++changes; });
        window->noMoreBtn()->click();
        QVERIFY(!settings().magnifierSwitch());
        QTRY_COMPARE(changes, 1);
        window->okButton()->click();
        QVERIFY(!window->isVisible());
        magnifier.dismissView();
    }

    // Quitting with the M key held on the magnifier switches zoom off once:
    // a second switch would turn a toggle back on.
    void quitWhileZoomedSwitchesOffOnce()
    {
        settings().setMagnifierSwitch(false);
        settings().setIndexOfFunction(VelLangugeMKey::FunctionMagnifier);
        auto owned = std::make_unique<ScriptedZoom>();
        ScriptedZoom *zoom = owned.get();
        Magnifier magnifier(std::move(owned));
        VelPresenterTools::install(nullptr, nullptr, &magnifier);
        VelAudioMonitorService &controller = VelAudioMonitorService::sharedVelAudioMonitorService();
        controller.hidCallbackType(0x72);
        QVERIFY(settings().fangdajingKai());

        AppDelegate delegate;
        delegate.applicationWillTerminate();
        QCOMPARE(zoom->offCalls, 1);
        QVERIFY(!zoom->enabled);
        QVERIFY(!controller.MKeyIsON());
        VelPresenterTools::install(nullptr, nullptr, nullptr);
    }

    // GNOME's own magnifier through a real settings store (memory backend).
    void gsettingsSwitchesTheDesktopMagnifier()
    {
        auto zoom = GSettingsDesktopZoom::open(
            QStringLiteral("org.gnome.desktop.a11y"), QStringLiteral("GNOME"), {});
        if (!zoom)
            QSKIP("the GNOME schemas (gsettings-desktop-schemas) are not installed");
        QVERIFY(!zoom->isEnabled());
        QVERIFY(zoom->setEnabled(true));
        QVERIFY(zoom->isEnabled());
        const double before = zoom->magFactor();
        QVERIFY(zoom->step(true));
        QCOMPARE(zoom->magFactor(), before + 1.0);
        QVERIFY(zoom->step(false));
        QVERIFY(zoom->step(false));
        QCOMPARE(zoom->magFactor(), std::max(1.0, before - 1.0));
        QVERIFY(zoom->setEnabled(false));
        QVERIFY(!zoom->isEnabled());
        QVERIFY(!GSettingsDesktopZoom::open(QStringLiteral("org.example.missing"), QStringLiteral("X"), {}));
    }

    // KDE's zoom actions through a stand-in shortcut service on a private bus.
    void kdeZoomThroughTheShortcutService()
    {
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus.waitForStarted())
            QSKIP("dbus-daemon is not installed");
        QTRY_VERIFY(bus.canReadLine());
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();

        // The service answers from its own thread: the zoom's calls block.
        QThread serviceThread;
        serviceThread.start();
        ShortcutService service;
        service.moveToThread(&serviceThread);
        QDBusConnection serviceBus = QDBusConnection::connectToBus(address, QStringLiteral("stand-in"));
        QDBusConnection appBus = QDBusConnection::connectToBus(address, QStringLiteral("app"));
        QVERIFY(serviceBus.isConnected() && appBus.isConnected());
        QVERIFY(!KdeDesktopZoom::open(appBus)); // nobody offers the service yet

        QVERIFY(serviceBus.registerObject(KdeDesktopZoom::kPath, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(serviceBus.registerService(KdeDesktopZoom::kService));
        auto zoom = KdeDesktopZoom::open(appBus);
        QVERIFY(zoom);
        QVERIFY(zoom->setEnabled(true));
        QVERIFY(zoom->step(true));
        QVERIFY(zoom->step(false));
        QVERIFY(zoom->setEnabled(false));
        QVERIFY(!zoom->isEnabled());
        QMetaObject::invokeMethod(
            &service, [&] {}, Qt::BlockingQueuedConnection);
        QCOMPARE(service.invoked,
            (QStringList {"view_zoom_in", "view_zoom_in", "view_zoom_out", "view_actual_size"}));

        // A slow desktop: the M key's switch does not wait for it. The event
        // loop keeps turning while the answer is under way, and the flag
        // follows the answer when it comes.
        service.answerAfterMs = 300;
        settings().setMagnifierSwitch(false);
        settings().setFangdajingKai(false);
        {
            Magnifier magnifier(std::move(zoom));
            QElapsedTimer clock;
            clock.start();
            magnifier.showView();
            QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(!settings().fangdajingKai()); // not before the desktop said so
            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            ticker.start(10);
            QTRY_VERIFY_WITH_TIMEOUT(settings().fangdajingKai(), 2000);
            QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
            QVERIFY(magnifier.zoom()->isEnabled());
            magnifier.changeDisplayRadiusWithAdd(true);
            magnifier.dismissView();
            QVERIFY(settings().fangdajingKai());
            magnifier.finishZoom(); // what a quit does: the answers land
            QVERIFY(!settings().fangdajingKai());
            QVERIFY(!magnifier.zoom()->isEnabled());
            service.answerAfterMs = 0;

            // A desktop that went away: the refusal arrives, the flag stays.
            serviceBus.unregisterService(KdeDesktopZoom::kService);
            magnifier.showView();
            magnifier.finishZoom();
            QVERIFY(!settings().fangdajingKai());
            QVERIFY(!magnifier.zoom()->isEnabled());
        }

        zoom.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        serviceThread.quit();
        serviceThread.wait();
        bus.kill();
        bus.waitForFinished();
    }
};

QTEST_MAIN(tst_presenter_overlays)
#include "tst_presenter_overlays.moc"
