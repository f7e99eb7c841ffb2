// What the app chooses from the session it starts in: the Qt platform of its
// windows (GNOME Wayland → XWayland, QT_QPA_PLATFORM always winning) and the
// paste and HUD backends of a GNOME session, whose compositor offers neither
// data-control, a virtual keyboard nor a layer shell.
#include "platform/DesktopSession.h"

#include <QTest>

// Each test calls DesktopSession with an environment built here, never the process's own. Results
// therefore do not depend on the machine the test runs on.
class tst_desktop_session : public QObject
{
    Q_OBJECT

    static QProcessEnvironment environment(const QStringList &pairs)
    {
        // Each "NAME=value" string is split at its first '='. Any further '=' stays in the value,
        // and "WAYLAND_DISPLAY=" yields an empty value, as a row below needs.
        QProcessEnvironment env;
        for (const QString &pair : pairs)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        return env;
    }

private slots:
    // The one test every part of the app asks: the device scan, the choice of
    // paste and HUD backends, the app's own compositor connection.
    void waylandSession_data()
    {
        // env holds the variables of the session. wayland is the answer expected from both
        // isWaylandSession and the kind chosen by detect.
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("WAYLAND_DISPLAY") << QStringList {QStringLiteral("WAYLAND_DISPLAY=wayland-0")} << true;
        // XDG_SESSION_TYPE=wayland is enough on its own, even with an X DISPLAY set and no
        // WAYLAND_DISPLAY.
        QTest::newRow("the login manager's word")
            << QStringList {QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("DISPLAY=:0")} << true;
        QTest::newRow("both") << QStringList {QStringLiteral("XDG_SESSION_TYPE=wayland"),
            QStringLiteral("WAYLAND_DISPLAY=wayland-1")}
                              << true;
        QTest::newRow("X11") << QStringList {QStringLiteral("XDG_SESSION_TYPE=x11"),
            QStringLiteral("DISPLAY=:0")}
                             << false;
        // An empty WAYLAND_DISPLAY does not make the session Wayland; with DISPLAY=:0 it counts as
        // X11.
        QTest::newRow("an empty WAYLAND_DISPLAY names no compositor")
            << QStringList {QStringLiteral("WAYLAND_DISPLAY="), QStringLiteral("DISPLAY=:0")} << false;
        // A session type other than wayland, here tty, gives false even with no DISPLAY.
        QTest::newRow("a text console") << QStringList {QStringLiteral("XDG_SESSION_TYPE=tty")} << false;
        QTest::newRow("nothing") << QStringList {} << false;
    }
    void waylandSession()
    {
        QFETCH(QStringList, env);
        QFETCH(bool, wayland);
        // detect gets no compositor globals and native=false. Only its kind is compared, so it
        // must decide Wayland the same way isWaylandSession does.
        QCOMPARE(DesktopSession::isWaylandSession(environment(env)), wayland);
        // The session kind the backends are chosen by follows the same test.
        QCOMPARE(DesktopSession::detect(environment(env), {}, false).kind == DesktopSession::Kind::Wayland,
            wayland);
    }

    void preferredPlatform_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("platform");
        // This GNOME session has both a Wayland socket and an X display, which is the one case
        // where xcb is expected.
        const QStringList gnome {QStringLiteral("WAYLAND_DISPLAY=wayland-0"), QStringLiteral("DISPLAY=:0"),
            QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")};
        QTest::newRow("GNOME Wayland") << gnome << QStringLiteral("xcb");
        // XDG_CURRENT_DESKTOP may be a colon-separated list. "ubuntu:GNOME" still counts as GNOME,
        // and XDG_SESSION_TYPE stands in for WAYLAND_DISPLAY.
        QTest::newRow("Ubuntu's GNOME") << QStringList {QStringLiteral("XDG_SESSION_TYPE=wayland"),
            QStringLiteral("DISPLAY=:0"), QStringLiteral("XDG_CURRENT_DESKTOP=ubuntu:GNOME")}
                                        << QStringLiteral("xcb");
        // A non-empty QT_QPA_PLATFORM gives an empty result, so the app presses no platform of its
        // own.
        QTest::newRow("the user's choice wins")
            << gnome + QStringList {QStringLiteral("QT_QPA_PLATFORM=wayland")} << QString();
        // An empty QT_QPA_PLATFORM is treated as unset, so xcb is still preferred.
        QTest::newRow("an empty one is no choice")
            << gnome + QStringList {QStringLiteral("QT_QPA_PLATFORM=")} << QStringLiteral("xcb");
        // Without DISPLAY there is no X server to reach, so no xcb preference is given.
        QTest::newRow("no XWayland") << QStringList {QStringLiteral("WAYLAND_DISPLAY=wayland-0"),
            QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")}
                                     << QString();
        // On GNOME under X11 the result is empty; xcb is expected only when the session is
        // Wayland.
        QTest::newRow("GNOME on X11")
            << QStringList {QStringLiteral("DISPLAY=:0"), QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")}
            << QString();
        // Other Wayland desktops, KDE here and sway next, get no preference even with XWayland
        // available.
        QTest::newRow("KDE Wayland") << QStringList {QStringLiteral("WAYLAND_DISPLAY=wayland-0"),
            QStringLiteral("DISPLAY=:0"), QStringLiteral("XDG_CURRENT_DESKTOP=KDE")}
                                     << QString();
        QTest::newRow("sway") << QStringList {QStringLiteral("WAYLAND_DISPLAY=wayland-1"),
            QStringLiteral("DISPLAY=:0"), QStringLiteral("XDG_CURRENT_DESKTOP=sway")}
                              << QString();
    }
    void preferredPlatform()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, platform);
        QCOMPARE(DesktopSession::preferredPlatform(environment(env)), platform);
    }

    void gnomeBackends_data()
    {
        // native tells detect whether the app is being forced to run as a native Wayland client.
        QTest::addColumn<bool>("native");
        QTest::addColumn<DesktopSession::Paste>("paste");
        QTest::addColumn<DesktopSession::Hud>("hud");
        QTest::addColumn<QString>("pasteText");
        QTest::newRow("through XWayland")
            << false << DesktopSession::Paste::XWaylandPortal << DesktopSession::Hud::XWaylandWindows
            << QStringLiteral("Paste: clipboard through XWayland, then Ctrl+V through "
                              "the desktop portal");
        // Forced native: Qt's Wayland clipboard needs the focus the app does
        // not have, so nothing claims a paste it cannot make.
        QTest::newRow("native") << true << DesktopSession::Paste::ClipboardOnly
                                << DesktopSession::Hud::PlainWindows
                                << QStringLiteral(
                                       "Paste: none while the app runs as a native Wayland client on GNOME");
    }
    void gnomeBackends()
    {
        QFETCH(bool, native);
        QFETCH(DesktopSession::Paste, paste);
        QFETCH(DesktopSession::Hud, hud);
        QFETCH(QString, pasteText);
        // The globals offered are the kind GNOME offers, with no data-control, virtual keyboard or
        // layer shell. Together with XDG_CURRENT_DESKTOP=GNOME, the compositor is expected to be
        // named GNOME Shell.
        const DesktopSession session = DesktopSession::detect(
            environment({QStringLiteral("WAYLAND_DISPLAY=wayland-0"), QStringLiteral("DISPLAY=:0"),
                QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")}),
            {QStringLiteral("wl_seat"), QStringLiteral("gtk_shell1"), QStringLiteral("xdg_wm_base")}, native);
        QCOMPARE(session.compositor, QStringLiteral("GNOME Shell"));
        QCOMPARE(session.paste(), paste);
        QCOMPARE(session.hud(), hud);
        // Only the start of the text is fixed, so detail may follow. On failure the actual text is
        // printed.
        QVERIFY2(session.pasteText().startsWith(pasteText), qPrintable(session.pasteText()));
        // Neither route mentions XTest in its paste description.
        QVERIFY(!session.pasteText().contains(QLatin1String("XTest")));
    }
};

QTEST_GUILESS_MAIN(tst_desktop_session)
#include "tst_desktop_session.moc"
