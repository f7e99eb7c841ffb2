// The presence state machine: which arrivals begin monitoring, which removals
// end it.
#include "settings/VelUserInfoData.h"
#include "device/VelDeviceIdentity.h"
#include "device/VelUsbInfoManager.h"
#include "platform/VelUserDefaults.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A watcher the test drives by hand, with devices present at start.
class ScriptedWatcher : public HidPresenceWatcher
{
public:
    // Devices reported as arrived as soon as start is called.
    QList<HidDeviceInfo> present;
    Handler arrived;
    Handler removed;
    // Keeps both handlers so the test can fire events later, then replays the present devices
    // synchronously. Those arrivals therefore happen while the manager is being constructed,
    // before make returns.
    bool start(Handler a, Handler r) override
    {
        arrived = std::move(a);
        removed = std::move(r);
        for (const HidDeviceInfo &d : present)
            arrived(d);
        return true;
    }
};

// Fields go in the order name, vendor id, product id, path.
HidDeviceInfo device(const QString &name, uint16_t vid, uint16_t pid, const QString &path)
{
    return {name, vid, pid, path};
}

// The first accepted name stands for a receiver in every test; constFirst needs the list to be
// non-empty.
const QString kName = VelDeviceIdentity::acceptedProductNames().constFirst();

// A function-local static, so the capture-less callbacks below can write to it. init clears it
// before each test.
QStringList &monitorLog()
{
    static QStringList log;
    return log;
}

// Logs each of the three callbacks. The ids are printed as unpadded lowercase hex, so 0xABC8 and
// 0xCA01 log as "begin abc8:ca01".
struct RecordingManager : VelUsbInfoManager {
    explicit RecordingManager(std::unique_ptr<HidPresenceWatcher> watcher)
        : VelUsbInfoManager(std::move(watcher),
                            {[](uint16_t vid, uint16_t pid) {
                                 monitorLog() << QStringLiteral("begin %1:%2").arg(vid, 0, 16).arg(pid, 0, 16);
                             },
                             [] { monitorLog() << QStringLiteral("end"); },
                             [](uint16_t vid, uint16_t pid) {
                                 monitorLog() << QStringLiteral("node %1:%2").arg(vid, 0, 16).arg(pid, 0, 16);
                             }})
    {
    }
};

} // namespace

class tst_VelUsbInfoManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_snNotifications = 0;

    // The manager owns the watcher. The raw pointer written to *watcher stays valid only as long
    // as the returned manager lives.
    std::unique_ptr<RecordingManager> make(ScriptedWatcher **watcher, QList<HidDeviceInfo> present = {})
    {
        auto w = std::make_unique<ScriptedWatcher>();
        w->present = std::move(present);
        *watcher = w.get();
        return std::make_unique<RecordingManager>(std::move(w));
    }

private slots:
    // Points the standard paths and the defaults file at a temporary directory, so the tests never
    // read or write real settings. Counts every serial-number notification.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification), this, [this] { ++m_snNotifications; });
    }

    void init()
    {
        monitorLog().clear();
        m_snNotifications = 0;
        // A known serial number lets a test see whether a removal cleared it.
        VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().setSn(QStringLiteral("velo120056789abc"));
    }

    // Every accepted name matches. An upper-cased name, a five-character prefix, a trailing space
    // and an empty name do not, so matching is exact and case-sensitive.
    void productNameMatchesExactly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("mine");
        for (const QString &name : VelDeviceIdentity::acceptedProductNames())
            QTest::newRow(qPrintable(name)) << name << true;
        QTest::newRow("other case") << kName.toUpper() << false;
        QTest::newRow("prefix") << kName.left(5) << false;
        QTest::newRow("longer") << kName + QLatin1Char(' ') << false;
        QTest::newRow("empty") << QString() << false;
    }

    void productNameMatchesExactly()
    {
        QFETCH(QString, name);
        QTEST(VelUsbInfoManager::isMyProduct(device(name, 0xABC8, 0xCA01, QStringLiteral("p"))), "mine");
    }

    // The keyboard present at start is ignored. The receiver starts monitoring once, and deviceRef
    // points at its path.
    void receiverPresentAtStartBeginsMonitoring()
    {
        ScriptedWatcher *w = nullptr;
        auto manager = make(&w, {device(QStringLiteral("Keyboard"), 0x1234, 0x5678, QStringLiteral("k")),
                                 device(kName, 0xABC8, 0xCA01, QStringLiteral("r"))});
        QCOMPARE(monitorLog(), QStringList{QStringLiteral("begin abc8:ca01")});
        QCOMPARE(manager->deviceRef()->path, QStringLiteral("r"));
    }

    void secondReceiverIgnoredAndEitherRemovalEnds_data()
    {
        QTest::addColumn<QString>("removedPath");
        QTest::newRow("the one in use leaves") << "r1";
        QTest::newRow("the ignored one leaves") << "r2";
    }

    // A second receiver with another product id starts nothing. The removal of either receiver
    // ends monitoring, clears the serial number and posts one notification.
    void secondReceiverIgnoredAndEitherRemovalEnds()
    {
        QFETCH(QString, removedPath);
        ScriptedWatcher *w = nullptr;
        auto manager = make(&w);
        w->arrived(device(kName, 0xABC8, 0xCA01, QStringLiteral("r1")));
        w->arrived(device(kName, 0xABC8, 0xCA08, QStringLiteral("r2")));
        QCOMPARE(monitorLog(), QStringList{QStringLiteral("begin abc8:ca01")});
        QCOMPARE(manager->deviceRef()->path, QStringLiteral("r1"));

        // The product id is chosen to match the path being removed.
        w->removed(device(kName, 0xABC8, removedPath == QLatin1String("r1") ? 0xCA01 : 0xCA08, removedPath));

        QCOMPARE(monitorLog(), (QStringList{QStringLiteral("begin abc8:ca01"), QStringLiteral("end")}));
        QVERIFY(!manager->deviceRef());
        QCOMPARE(VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().sn(), QString());
        // QTRY_COMPARE keeps processing events until the count matches, so a notification
        // delivered through the event loop still counts.
        QTRY_COMPARE(m_snNotifications, 1);

        // The other one leaving afterwards changes nothing.
        w->removed(device(kName, 0xABC8, 0xCA08, QStringLiteral("x")));
        QCOMPARE(monitorLog().size(), 2);
    }

    // The receiver's other nodes reach the report manager, which opens the
    // vendor interface if it was not there at the first.
    void laterNodeOfTheReceiverInUseIsPassedOn()
    {
        // Another node with the same ids and an accepted name is passed on as "node". A node with
        // the same ids but another name is not. deviceRef keeps the first path.
        ScriptedWatcher *w = nullptr;
        auto manager = make(&w, {device(kName, 0xABC8, 0xCA01, QStringLiteral("hidraw3"))});
        w->arrived(device(kName, 0xABC8, 0xCA01, QStringLiteral("hidraw4")));
        w->arrived(device(QStringLiteral("Keyboard"), 0xABC8, 0xCA01, QStringLiteral("hidraw5")));
        QCOMPARE(monitorLog(), (QStringList{QStringLiteral("begin abc8:ca01"), QStringLiteral("node abc8:ca01")}));
        QCOMPARE(manager->deviceRef()->path, QStringLiteral("hidraw3"));
    }

    void lowVendorIdRememberedNotMonitored()
    {
        // deviceRef is set here without a "begin", so holding a device and monitoring it are
        // separate states.
        ScriptedWatcher *w = nullptr;
        auto manager = make(&w);
        w->arrived(device(kName, 0x0050, 0xCA01, QStringLiteral("low")));
        QVERIFY(manager->deviceRef());
        QVERIFY(monitorLog().isEmpty());
        // Held, so a proper receiver is now ignored too.
        w->arrived(device(kName, 0xABC8, 0xCA01, QStringLiteral("r")));
        QVERIFY(monitorLog().isEmpty());
        // Its own removal is not accepted (ids too low): still held.
        w->removed(device(kName, 0x0050, 0xCA01, QStringLiteral("low")));
        QVERIFY(manager->deviceRef());
        QVERIFY(monitorLog().isEmpty());
    }

    // A removal with the held receiver's ids but a foreign name leaves the log at one entry, the
    // device held and the serial number in place.
    void foreignDevicesChangeNothing()
    {
        ScriptedWatcher *w = nullptr;
        auto manager = make(&w);
        w->arrived(device(kName, 0xABC8, 0xCA01, QStringLiteral("r")));
        w->removed(device(QStringLiteral("USB Keyboard"), 0xABC8, 0xCA01, QStringLiteral("k")));
        QCOMPARE(monitorLog().size(), 1);
        QVERIFY(manager->deviceRef());
        QCOMPARE(VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().sn(), QStringLiteral("velo120056789abc"));
    }
};

QTEST_GUILESS_MAIN(tst_VelUsbInfoManager)
#include "tst_VelUsbInfoManager.moc"
