// The largest main-thread stall while the M key drives the desktop zoom (on,
// a step in, a step out, off), against stand-ins of the KDE and GNOME
// desktops on a private session bus, beside a bare loop that only sleeps
// 8 ms. The KDE stand-in answers each shortcut after 500 ms. "waiting" is
// the old way (the switch waits for the desktop: a blocking call, or a sync
// of the settings store after each write), "M key" what the magnifier does.
// Plain main: run it under a display (xvfb-run), like the other benchmarks.
#include "overlays/VelPartialZoomViewShow.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/GSettingsDesktopZoom.h"
#include "platform/linux/KdeDesktopZoom.h"
#include "settings/VelLangugeMKey.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

// GLib's headers use "signals" as a plain identifier, which Qt defines away.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kTickMs = 8;
constexpr int kAnswerMs = 500;
constexpr int kPresses = 3;

class SlowShortcutService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kglobalaccel.Component")
public slots:
    void invokeShortcut(const QString &) { QThread::msleep(kAnswerMs); }
};

struct Magnifier : VelPartialZoomViewShow {
    explicit Magnifier(std::unique_ptr<DesktopZoom> zoom)
        : VelPartialZoomViewShow(std::move(zoom))
    {
    }
};

// Largest gap between two ticks of an 8 ms timer (8 ms when nothing stalls), while
// `presses` run one after another from the event loop, 50 ms apart, and the
// loop turns on until `settled` says everything has answered (at most 10 s).
double stallMs(const std::vector<std::function<void()>> &presses, const std::function<bool()> &settled)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    ticker.start(kTickMs);
    last = clock.nsecsElapsed();
    int next = 0;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (next < int(presses.size()))
            presses[next++]();
    });
    presser.start(50);
    while ((next < int(presses.size()) || !settled()) && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return worst / 1e6;
}

double bareSleepLoopMs()
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    while (clock.elapsed() < 2000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    }
    return worst / 1e6;
}

std::vector<std::function<void()>> mKeyPresses(VelPartialZoomViewShow &magnifier)
{
    std::vector<std::function<void()>> presses;
    for (int i = 0; i < kPresses; ++i) {
        presses.push_back([&] { magnifier.showView(); });
        presses.push_back([&] { magnifier.changeDisplayRadiusWithAdd(true); });
        presses.push_back([&] { magnifier.changeDisplayRadiusWithAdd(false); });
        presses.push_back([&] { magnifier.dismissView(); });
    }
    return presses;
}

std::vector<std::function<void()>> waitingPresses(DesktopZoom &zoom, bool finishEach)
{
    std::vector<std::function<void()>> presses;
    auto wait = [&zoom, finishEach] {
        if (finishEach)
            zoom.finish();
    };
    for (int i = 0; i < kPresses; ++i) {
        presses.push_back([&zoom, wait] {
            zoom.setEnabled(true);
            wait();
        });
        presses.push_back([&zoom, wait] {
            zoom.step(true);
            wait();
        });
        presses.push_back([&zoom, wait] {
            zoom.step(false);
            wait();
        });
        presses.push_back([&zoom, wait] {
            zoom.setEnabled(false);
            wait();
        });
    }
    return presses;
}

void report(const char *what, double ms)
{
    std::printf("%-44s largest gap between ticks %8.1f ms\n", what, ms);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    // A private session bus: the stand-ins, and the settings store (dconf,
    // started by the bus) writing under the temporary folder.
    QProcess bus;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    bus.setProcessEnvironment(env);
    bus.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(5000)) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    const QByteArray address = bus.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("GSETTINGS_BACKEND", "dconf");

    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    VelUserDefaults::standardUserDefaults().reloadForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    VelLangugeMKey::sharedVelLangugeMKey().setMagnifierSwitch(false);

    std::printf(
        "%d rounds of M-key on, step in, step out, off; an 8 ms timer on the main thread\n", kPresses);
    report("bare 8 ms sleep loop", bareSleepLoopMs());

    // KDE: the shortcut service answers from its own thread, slowly.
    QThread serviceThread;
    serviceThread.start();
    SlowShortcutService service;
    service.moveToThread(&serviceThread);
    QDBusConnection serviceBus
        = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("stand-in"));
    serviceBus.registerObject(KdeDesktopZoom::kPath, &service, QDBusConnection::ExportAllSlots);
    serviceBus.registerService(KdeDesktopZoom::kService);
    {
        auto zoom = KdeDesktopZoom::open();
        if (!zoom)
            return 1;
        report("KDE stand-in (500 ms answers), waiting",
            stallMs(waitingPresses(*zoom, false), [] { return true; }));
        Magnifier magnifier(std::move(zoom));
        int settledAt = 0;
        report("KDE stand-in (500 ms answers), M key", stallMs(mKeyPresses(magnifier), [&] {
            // Every answer in: the last one switches the flag off.
            return ++settledAt > 1 && !VelLangugeMKey::sharedVelLangugeMKey().fangdajingKai()
                && !magnifier.zoom()->isEnabled();
        }));
        magnifier.finishZoom();
    }
    serviceBus.unregisterService(KdeDesktopZoom::kService);
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
    serviceThread.quit();
    serviceThread.wait();

    // GNOME: its magnifier settings in a dconf store on the private bus.
    if (auto zoom
        = GSettingsDesktopZoom::open(QStringLiteral("org.gnome.desktop.a11y"), QStringLiteral("GNOME"), {})) {
        report("GNOME stand-in (dconf), sync after each",
            stallMs(waitingPresses(*zoom, true), [] { return true; }));
        Magnifier magnifier(std::move(zoom));
        report("GNOME stand-in (dconf), M key", stallMs(mKeyPresses(magnifier), [] { return true; }));
        magnifier.finishZoom();
    } else {
        std::printf("GNOME stand-in: the schemas are not installed, skipped\n");
    }

    // The settings store's bus connection would end the process when the
    // private bus goes.
    if (GDBusConnection *gbus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(gbus, FALSE);
        g_object_unref(gbus);
    }
    bus.kill();
    bus.waitForFinished();
    return 0;
}

#include "bench_zoom_stall.moc"
