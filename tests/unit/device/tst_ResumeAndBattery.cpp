// Resume and battery notices against stand-ins of the login manager and the
// notification service on a private session bus (run under dbus-run-session).
#include "FakeHidTransport.h"

#include "device/VelBatteryWatch.h"
#include "device/VelHidapiManager.h"
#include "platform/DesktopNotifier.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/LogindSleepWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct FreshManager : VelHidapiManager {
};

const QString kStandInConnection = QStringLiteral("stand-ins");

QDBusConnection standInBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kStandInConnection);
}

// A status report of a mouse that is on (or off) with this battery level.
void feedStatus(VelHidapiManager &hid, int level, bool on = true)
{
    const uint8_t report[6] = {0x02, uint8_t(on ? 1 : 0), 0x00, uint8_t(level), 0x00, 0x00};
    hid.handlePollReport(report, 6);
}

} // namespace

// The desktop's notification service, recording what it is asked to show.
class StandInNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QList<int> urgencies;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &,
        const QStringList &, const QVariantMap &hints, int)
    {
        summaries << summary;
        urgencies << int(hints.value(QStringLiteral("urgency")).value<uchar>());
        return uint(summaries.size());
    }
};

class tst_ResumeAndBattery : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(
            m_dir.filePath(QStringLiteral("defaults.ini")));
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    // Crossings of 20 % and 5 %, and when a notice may come again.
    void thresholds_data()
    {
        QTest::addColumn<QList<int>>("levels");
        QTest::addColumn<QString>("notices"); // L: low, C: critical

        QTest::newRow("the described sequence")
            << QList<int> {25, 19, 18, 4, 30, 19} << QStringLiteral("LCL");
        QTest::newRow("wavering at the threshold")
            << QList<int> {21, 19, 20, 21, 19, 22, 18} << QStringLiteral("L");
        QTest::newRow("charged clearly above") << QList<int> {19, 25, 19} << QStringLiteral("LL");
        QTest::newRow("first report already critical") << QList<int> {3, 2, 8, 4, 15, 19} << QStringLiteral("C");
        QTest::newRow("critical again after charging past 10")
            << QList<int> {4, 10, 4} << QStringLiteral("CC");
        QTest::newRow("full battery") << QList<int> {100, 80, 20} << QString();
    }

    void thresholds()
    {
        QFETCH(QList<int>, levels);
        QFETCH(QString, notices);
        QString shown;
        VelBatteryWatch watch([&shown](const QString &, const QString &, bool critical) {
            shown += critical ? QLatin1Char('C') : QLatin1Char('L');
        });
        for (int level : levels)
            watch.batteryLevel(level);
        QCOMPARE(shown, notices);
    }

    // No notification service on the bus: the notice takes the fallback.
    void fallbackWithoutService()
    {
        QStringList fallen;
        DesktopNotifier::setFallback([&fallen](const QString &title, const QString &) { fallen << title; });
        DesktopNotifier::notify(QStringLiteral("no service"), QStringLiteral("body"));
        QTRY_COMPARE(fallen, QStringList {QStringLiteral("no service")});
        DesktopNotifier::setFallback(nullptr);
    }

    // The mouse's status reports through the report manager: 25 → 19 → 18 →
    // 4 → 30 → 19 give three notifications (low, critical, low), and a mouse
    // that is switched off (level 0) none.
    void batteryReportsNotify()
    {
        StandInNotifications service;
        QDBusConnection bus = standInBus();
        QVERIFY(bus.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        int fallbacks = 0;
        DesktopNotifier::setFallback([&fallbacks](const QString &, const QString &) { ++fallbacks; });

        FreshManager hid;
        for (int level : {25, 19, 18})
            feedStatus(hid, level);
        feedStatus(hid, 0, false);
        for (int level : {4, 30, 19})
            feedStatus(hid, level);
        // Calls on one connection arrive in order: once this one is there,
        // every notice the reports caused is there too.
        DesktopNotifier::notify(QStringLiteral("marker"), QString());
        QTRY_COMPARE(service.summaries.size(), 4);
        QCOMPARE(service.summaries.last(), QStringLiteral("marker"));
        QCOMPARE(service.urgencies, (QList<int> {1, 2, 1, 1}));
        QCOMPARE(fallbacks, 0);

        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        DesktopNotifier::setFallback(nullptr);
    }

    // PrepareForSleep(false) from the login manager: the open receiver is
    // enumerated and opened again; going to sleep alone does not.
    void resumeReopensReceiver()
    {
        QDBusConnection bus = standInBus();
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.login1")));
        auto script = std::make_shared<FakeHidScript>();
        script->interfaces = {FakeHidTransport::interface(QStringLiteral("vendor"), 0xFF03, 0)};
        script->openable = {QStringLiteral("vendor")};
        FreshManager hid;
        hid.setTransport(std::make_unique<FakeHidTransport>(script));
        LogindSleepWatcher watcher(QDBusConnection::sessionBus());
        QVERIFY(watcher.isWatching());
        QObject::connect(&watcher, &LogindSleepWatcher::resumed, &hid, [&hid] { hid.hidRequestReopen(); });
        QSignalSpy sleeping(&watcher, &LogindSleepWatcher::aboutToSleep);

        hid.hidRequestReadMouseInfoVid(0xABC8, 0xCA01, [](qint64, qint64) {});
        QCOMPARE(script->opened.size(), 1);

        for (bool start : {true, false}) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
            signal << start;
            QVERIFY(bus.send(signal));
        }
        QTRY_COMPARE(script->opened.size(), 2);
        QCOMPARE(sleeping.size(), 1);
        QCOMPARE(script->written.size(), 2); // the reload command after each open
        QVERIFY(hid.isPolling());

        // Nothing open: a resume leaves the transport alone.
        hid.hidRequestClose();
        hid.hidRequestReopen();
        QCOMPARE(script->opened.size(), 2);
        bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    }
};

QTEST_GUILESS_MAIN(tst_ResumeAndBattery)
#include "tst_ResumeAndBattery.moc"
