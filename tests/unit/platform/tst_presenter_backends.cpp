// What the presenter tools use in each kind of session, and what the device
// scan says about it: a table of sessions (as the compositor's globals and
// the environment describe them) against the overlay, the lens and the zoom.
#include "platform/DesktopSession.h"
#include "platform/PresenterBackends.h"

#include <QTest>

namespace {
const QStringList kSway
    = {QStringLiteral("wl_compositor"), QStringLiteral("wl_shm"), QStringLiteral("wl_seat"),
        QStringLiteral("zwlr_layer_shell_v1"), QStringLiteral("zwlr_screencopy_manager_v1"),
        QStringLiteral("zwlr_data_control_manager_v1"), QStringLiteral("zwp_virtual_keyboard_manager_v1")};
const QStringList kKWin
    = {QStringLiteral("wl_compositor"), QStringLiteral("wl_shm"), QStringLiteral("wl_seat"),
        QStringLiteral("zwlr_layer_shell_v1"), QStringLiteral("org_kde_kwin_fake_input")};
const QStringList kGnome = {QStringLiteral("wl_compositor"), QStringLiteral("wl_shm"),
    QStringLiteral("wl_seat"), QStringLiteral("gtk_shell1")};

DesktopSession session(const QString &kind, const QStringList &globals)
{
    QProcessEnvironment env;
    if (kind != QLatin1String("x11"))
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    if (kind != QLatin1String("native"))
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":1"));
    return DesktopSession::detect(
        env, kind == QLatin1String("x11") ? QStringList {} : globals, kind == QLatin1String("native"));
}
} // namespace

class tst_presenter_backends : public QObject
{
    Q_OBJECT

private slots:
    void perSession_data()
    {
        QTest::addColumn<QString>("kind"); // x11, native, xwayland
        QTest::addColumn<QStringList>("globals");
        QTest::addColumn<int>("overlay");
        QTest::addColumn<int>("lens");
        QTest::addColumn<int>("pointer");
        QTest::addColumn<QString>("spotlightLine");
        QTest::addColumn<QString>("lensZoomLine");

        using O = PresenterBackends::Overlay;
        using L = PresenterBackends::Lens;
        using P = PresenterBackends::Pointer;
        QTest::newRow("X11") << "x11" << QStringList {} << int(O::X11Windows) << int(L::X11Screen)
                             << int(P::OverlayInput) << "Spotlight: X11 overlay window"
                             << "Zoom: lens (the app's own, copied from the X screen";
        QTest::newRow("sway, native")
            << "native" << kSway << int(O::LayerShell) << int(L::ScreenCopy) << int(P::OverlayInput)
            << "Spotlight: layer-shell surface of the app's own Wayland "
               "connection, never focused; while the M key is held it takes "
               "the pointer"
            << "Zoom: lens (the app's own, fed by the compositor's screen copy)";
        // The app's windows on XWayland: the overlays still go through the
        // app's own connection; the X root would give the lens a black square.
        QTest::newRow("sway, app on XWayland")
            << "xwayland" << kSway << int(O::LayerShell) << int(L::ScreenCopy) << int(P::OverlayInput)
            << "Spotlight: layer-shell surface"
            << "Zoom: lens (the app's own, fed by the compositor's screen copy)";
        // KWin tells the pointer through its script: the overlay takes no
        // input, whether the app's windows are native or on XWayland.
        for (const QString &kind : {QStringLiteral("native"), QStringLiteral("xwayland")})
            QTest::addRow("KWin, %s", qPrintable(kind))
                << kind << kKWin << int(O::LayerShell) << int(L::Unavailable) << int(P::KwinScript)
                << "Spotlight: layer-shell surface of the app's own Wayland connection, never focused and "
                   "taking no input (clicks and keys reach the window below); the pointer is reported by a "
                   "KWin script"
                << "Zoom: unavailable";
        QTest::newRow("GNOME, native")
            << "native" << kGnome << int(O::Unavailable) << int(L::Unavailable) << int(P::OverlayInput)
            << "Spotlight: unavailable while the app runs as a native Wayland "
               "client on GNOME"
            << "Zoom: unavailable";
        // XWayland sees the pointer only over its own windows: a full-screen
        // one that takes it while shown, never the stale X pointer.
        QTest::newRow("GNOME, app on XWayland")
            << "xwayland" << kGnome << int(O::XWaylandWindows) << int(L::Unavailable) << int(P::OverlayInput)
            << "Spotlight: full-screen XWayland override-redirect window"
            << "Zoom: unavailable";
    }
    void perSession()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, globals);
        QFETCH(int, overlay);
        QFETCH(int, lens);
        QFETCH(int, pointer);
        QFETCH(QString, spotlightLine);
        QFETCH(QString, lensZoomLine);
        const DesktopSession s = session(kind, globals);
        QCOMPARE(int(PresenterBackends::overlay(s)), overlay);
        QCOMPARE(int(PresenterBackends::lens(s)), lens);
        QCOMPARE(int(PresenterBackends::pointer(s)), pointer);
        QVERIFY2(PresenterBackends::spotlightText(s).startsWith(spotlightLine),
            qPrintable(PresenterBackends::spotlightText(s)));
        QVERIFY2(
            PresenterBackends::laserDotText(s).startsWith(
                QString(spotlightLine).replace(QStringLiteral("Spotlight"), QStringLiteral("Laser dot"))),
            qPrintable(PresenterBackends::laserDotText(s)));
        const QString lensLine
            = PresenterBackends::zoomText(s, DesktopZoom::Kind::Lens, QStringLiteral("lens"));
        QVERIFY2(lensLine.startsWith(lensZoomLine), qPrintable(lensLine));
        // The desktop's own zoom works in every session; its toggle
        // shortcut (typed through XTest) only on X11.
        QVERIFY(PresenterBackends::zoomWorks(s, DesktopZoom::Kind::DesktopSettings));
        QVERIFY(PresenterBackends::zoomWorks(s, DesktopZoom::Kind::GlobalShortcuts));
        QCOMPARE(
            PresenterBackends::zoomWorks(s, DesktopZoom::Kind::ShortcutToggle), kind == QLatin1String("x11"));
        QCOMPARE(PresenterBackends::zoomWorks(s, DesktopZoom::Kind::Lens),
            lens != int(PresenterBackends::Lens::Unavailable));
    }

    // A refusal tells what would make the tool work, never to leave the
    // Wayland session.
    void refusalsNameWhatWorks()
    {
        const DesktopSession gnome = session(QStringLiteral("native"), kGnome);
        const DesktopSession other = session(QStringLiteral("native"), {QStringLiteral("wl_compositor")});
        for (const QString &text :
            {PresenterBackends::overlayRefusalKey(gnome), PresenterBackends::overlayRefusalKey(other),
                PresenterBackends::zoomRefusalKey(gnome, DesktopZoom::Kind::Lens),
                PresenterBackends::zoomRefusalKey(gnome, DesktopZoom::Kind::ShortcutToggle)}) {
            QVERIFY(!text.contains(QLatin1String("QT_QPA_PLATFORM")));
            QVERIFY(!text.contains(QLatin1String("X11")));
        }
        QVERIFY(PresenterBackends::overlayRefusalKey(other).contains(QLatin1String("layer-shell")));
        // On GNOME the way that works is the app's default one, through XWayland.
        QVERIFY(PresenterBackends::overlayRefusalKey(gnome).contains(QLatin1String("XWayland")));
    }
};

QTEST_GUILESS_MAIN(tst_presenter_backends)
#include "tst_presenter_backends.moc"
