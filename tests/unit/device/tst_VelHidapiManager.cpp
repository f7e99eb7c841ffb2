// Report handling of the receiver link, pinned by tables of report bytes.
#include "FakeHidTransport.h"

#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "cloud/checkUpdateUtil.h"
#include "device/VelHidapiManager.h"
#include "device/VelUsbInfoManager.h"
#include "platform/VelUserDefaults.h"
#include "sim/VelSbcEncoder.h"
#include "sim/VelSimulatedReceiver.h"

#include <cstring>
#include <new>
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <cmath>

namespace {

// An empty subclass of the manager; init() builds a new one before every test, so no test sees
// state left in the manager by another.
struct FreshManager : VelHidapiManager {
};

// Turns a spaced hex string into raw report bytes: the spaces are stripped first, so "02 01 5a"
// gives the three bytes 0x02, 0x01 and 0x5a.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// The mouse record is one shared object for the whole run, which is why init() resets the fields
// the tests read.
VelMouseInfoItem &mouse()
{
    return VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
}

// Describes one HID interface of the fake receiver by its path, usage page and usage; the manager
// picks which one to open from these three values.
HidInterfaceInfo iface(const char *path, uint16_t page, uint16_t usage)
{
    return FakeHidTransport::interface(QString::fromLatin1(path), page, usage);
}

// Encodes `count` frames of a sine tone: the buffer holds kSamplesPerFrame 16-bit samples per
// frame, two bytes each, and the 8000 amplitude stays inside the qint16 range.
// pollDrainsQueueBounded expects exactly `count` frames back from the encoder.
QList<QByteArray> toneFrames(int count)
{
    VelSbcEncoder encoder;
    QByteArray pcm(VelSbcEncoder::kSamplesPerFrame * 2 * count, '\0');
    for (int i = 0; i < pcm.size() / 2; ++i) {
        const qint16 s = qint16(8000 * std::sin(i * 0.2));
        memcpy(pcm.data() + 2 * i, &s, 2);
    }
    return encoder.encode(pcm);
}

// The presence watcher wired to a report manager as the app wires them.
struct WiredPresence : VelUsbInfoManager {
    // Passes the watcher three callbacks: arrival opens the receiver with `keys`, removal closes
    // it, and a further node of a present receiver goes to hidReceiverNodeArrived. `hid` is
    // captured by reference, so the manager must outlive this object.
    WiredPresence(VelSimulatedReceiver &receiver, VelHidapiManager &hid, VelHidapiManager::KeyEventBlock keys)
        : VelUsbInfoManager(receiver.createWatcher(),
                            {[&hid, keys](uint16_t vid, uint16_t pid) { hid.hidRequestReadMouseInfoVid(vid, pid, keys); },
                             [&hid] { hid.hidRequestClose(); },
                             [&hid](uint16_t vid, uint16_t pid) { hid.hidReceiverNodeArrived(vid, pid); }})
    {
    }
};

// Records every (status, code) pair that the manager hands to a key block, in call order.
struct KeyRecord {
    QList<QPair<qint64, qint64>> calls;
    VelHidapiManager::KeyEventBlock block()
    {
        // The block captures `this`, so the record must outlive every block it hands out. init()
        // assigns to the same member rather than replacing it, so blocks from an earlier test
        // still write into the live list.
        return [this](qint64 status, qint64 code) { calls.append({status, code}); };
    }
};

} // namespace

class tst_VelHidapiManager : public QObject
{
    Q_OBJECT

private:
    // Holds the defaults file that initTestCase points the user defaults at.
    QTemporaryDir m_dir;
    // Shared with the FakeHidTransport built in init(), so a test can change interfaces, openable
    // paths and queued reports after the manager already owns the transport.
    std::shared_ptr<FakeHidScript> m_script;
    std::unique_ptr<FreshManager> m_hid;
    KeyRecord m_keys;
    // Counts serial-number notifications; the observer is registered once for the run and this is
    // reset to zero before each test.
    int m_snNotifications = 0;

    // Opens the fake receiver with one vendor interface and nothing queued.
    void openFake()
    {
        // The mouse interface comes first, so the open has to pass over it to reach the vendor
        // page; only the vendor path is openable.
        m_script->interfaces = {iface("mouse", 0x0001, 2), iface("vendor", 0xFF03, 0)};
        m_script->openable = {QStringLiteral("vendor")};
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        // Polling is the state in which handlePollReport delivers keys; closeStopsPollingAndKeys
        // shows that a closed manager drops them.
        QVERIFY(m_hid->isPolling());
    }

private slots:
    void initTestCase()
    {
        // Test mode sends QStandardPaths to test-only locations, keeping the run away from the
        // user's real files.
        QStandardPaths::setTestModeEnabled(true);
        // Reloads the defaults from a file in the temporary directory, so settings written during
        // the tests land there.
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification), this, [this] { ++m_snNotifications; });
    }

    void init()
    {
        m_script = std::make_shared<FakeHidScript>();
        m_hid = std::make_unique<FreshManager>();
        m_hid->setTransport(std::make_unique<FakeHidTransport>(m_script));
        m_keys = {};
        m_snNotifications = 0;
        // An empty serial lets an information report take a new one; serialNumberIsTakenOnlyOnce
        // sets a serial first to check the opposite case.
        mouse().setSn(QString());
        // Seeds the battery at 11. Poll rows that must leave the battery alone expect exactly
        // 11.0, so a change to this value means changing those rows too.
        mouse().setPower(11);
        mouse().setMousePowerOFF(false);
        mouse().setDevieType(0);
        checkUpdateUtil::sharedcheckUpdateUtil().setMustToUpdate(false);
    }

    void cleanup()
    {
        // Closes the device while the manager and its transport still exist, and only then
        // destroys the manager.
        m_hid->hidRequestClose();
        m_hid.reset();
    }

    void informationReport_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("powerOff");
        QTest::addColumn<double>("battery");
        QTest::addColumn<qint64>("dpi");
        QTest::addColumn<bool>("led");
        QTest::addColumn<qint64>("sensor");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("sn");

        // Each row pairs an information report with the fields it must leave in the mouse record;
        // sensor -1 means the type is not checked, and an empty sn means no serial notification is
        // expected.
        QTest::newRow("full report") << bytes("02 01 5a 50 03 00 01 12 07 00 12 34 56 78 9a bc") << true << false
                                     << 80.0 << qint64(3) << true << qint64(2) << "7" << "velo120056789abc";
        QTest::newRow("mouse off, LED 0x0a reads as 0") << bytes("02 00 00 1e 01 00 0a 07 0b 00 00 11 22 33 44 55")
                                                        << true << true << 30.0 << qint64(1) << false << qint64(7)
                                                        << "11" << "velo000022334455";
        QTest::newRow("LED 0x10 reads as 10, on") << bytes("02 01 00 64 02 00 10 31 01 00 aa bb cc dd ee ff") << true
                                                  << false << 100.0 << qint64(2) << true << qint64(1) << "1"
                                                  << "veloaa00ccddeeff";
        QTest::newRow("LED 0xa1 starts with a letter, off") << bytes("02 01 00 64 02 00 a1 06 01 00 00 00 00 00 00 00")
                                                            << true << false << 100.0 << qint64(2) << false
                                                            << qint64(6) << "1" << "velo000000000000";
        // A seven-byte report is not complete, yet the row still expects battery, DPI and LED to
        // change from their reset values while the firmware and serial stay empty.
        QTest::newRow("seven bytes: not yet the information") << bytes("02 01 00 2d 04 00 01") << false << false
                                                              << 45.0 << qint64(4) << true << qint64(-1) << ""
                                                              << "";
    }

    void informationReport()
    {
        QFETCH(QByteArray, report);
        QFETCH(bool, complete);
        // Puts the type and firmware into known blank states, so a row that does not set them
        // compares against -1 and an empty string.
        mouse().setType(-1);
        mouse().setSoftwareVersion(QString());

        // The return value tells whether the report counted as the full information; the row's
        // `complete` column pins it.
        QCOMPARE(m_hid->handleInformationReport(reinterpret_cast<const uint8_t *>(report.constData()), int(report.size())),
                 complete);
        QTEST(mouse().mousePowerOFF(), "powerOff");
        QTEST(mouse().power(), "battery");
        QTEST(mouse().dpi(), "dpi");
        QTEST(mouse().led(), "led");
        QFETCH(qint64, sensor);
        if (sensor >= 0)
            QCOMPARE(mouse().type(), sensor);
        QTEST(mouse().softwareVersion(), "firmware");
        QTEST(mouse().sn(), "sn");
        QFETCH(QString, sn);
        // A notification may arrive through the event loop, so the count is waited for; rows
        // without a serial expect 0, which holds at once.
        QTRY_COMPARE(m_snNotifications, sn.isEmpty() ? 0 : 1);
    }

    void serialNumberIsTakenOnlyOnce()
    {
        // A serial is already known, so the one in the report must be ignored.
        mouse().setSn(QStringLiteral("velo000000000001"));
        const QByteArray report = bytes("02 01 5a 50 03 00 01 12 07 00 12 34 56 78 9a bc");
        m_hid->handleInformationReport(reinterpret_cast<const uint8_t *>(report.constData()), 16);
        QCOMPARE(mouse().sn(), QStringLiteral("velo000000000001"));
        // Flushing posted events before the check makes a queued notification show up as a nonzero
        // count instead of being missed.
        QCoreApplication::sendPostedEvents(); // a notification queued to the main thread would be delivered now
        QCOMPARE(m_snNotifications, 0);
    }

    void pollReport_data()
    {
        QTest::addColumn<QByteArray>("buffer"); // the 32-byte poll buffer as read
        // Only the first `length` bytes count as read; the rest of the padded buffer must be
        // ignored.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("powerOff");
        QTest::addColumn<double>("battery");
        QTest::addColumn<qint64>("key"); // 0: none delivered

        QTest::newRow("status, mouse off, 80 %") << bytes("00 00 00 50 00 00") << 6 << true << 80.0 << qint64(0);
        QTest::newRow("status with key 0x85") << bytes("01 01 00 64 00 85") << 6 << false << 100.0 << qint64(0x85);
        // With four bytes read, the key byte beyond the length is never delivered, but the power
        // state and battery still change.
        QTest::newRow("four bytes never read byte 5") << bytes("01 00 00 37 00 85") << 4 << true << 55.0 << qint64(0);
        // Two bytes set only the power state; the battery stays at the 11 seeded by init().
        QTest::newRow("two bytes: power only") << bytes("01 00 00 37 00 85") << 2 << true << 11.0 << qint64(0);
        // A report whose first byte is 0x9c is audio, so neither the power state nor the battery
        // changes from the init() values.
        QTest::newRow("audio frame is no status") << bytes("9c 00 00 00 00 85") << 6 << false << 11.0 << qint64(0);
        QTest::newRow("short audio frame is no status") << bytes("9c 00 00 00") << 2 << false << 11.0 << qint64(0);
    }

    void pollReport()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, length);
        QFETCH(qint64, key);
        // The manager has to be open, otherwise the poll report's key is dropped.
        openFake();
        // Pads the buffer to the full poll size, so reading past `length` stays inside it.
        buffer.resize(VelHidapiManager::kPollReportSize, '\0');

        m_hid->handlePollReport(reinterpret_cast<const uint8_t *>(buffer.constData()), length);

        QTEST(mouse().mousePowerOFF(), "powerOff");
        QTEST(mouse().power(), "battery");
        if (key) {
            // A delivered key arrives with status 1 and its code, and the manager also keeps the
            // code as its press type.
            QCOMPARE(m_keys.calls, (QList<QPair<qint64, qint64>>{{1, key}}));
            QCOMPARE(m_hid->pressType(), key);
        } else {
            QVERIFY(m_keys.calls.isEmpty());
        }
    }

    void openChoosesInterface_data()
    {
        QTest::addColumn<QList<HidInterfaceInfo>>("interfaces");
        QTest::addColumn<QStringList>("nodePaths");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("connected");

        // Vendor pages count only with usage 0: the first qualifying interface is opened and the
        // link reports connected.
        QTest::newRow("vendor page after the mouse") << QList<HidInterfaceInfo>{iface("m", 0x0001, 2), iface("v", 0xFF03, 0)}
                                                     << QStringList() << "v" << true;
        QTest::newRow("first of two vendor pages") << QList<HidInterfaceInfo>{iface("f", 0xFF0F, 0), iface("g", 0xFF01, 0)}
                                                   << QStringList() << "f" << true;
        // When no interface qualifies, another one is opened but the device is not reported as
        // connected.
        QTest::newRow("vendor page with usage 1 does not count")
            << QList<HidInterfaceInfo>{iface("a", 0xFF02, 1), iface("b", 0x000C, 1)} << QStringList() << "b" << false;
        // With no interfaces listed, the paths from the device-node look-up are used, and the last
        // one is opened.
        QTest::newRow("empty list: device node look-up, last path")
            << QList<HidInterfaceInfo>{} << QStringList{QStringLiteral("n1"), QStringLiteral("n2")} << "n2" << false;
    }

    void openChoosesInterface()
    {
        QFETCH(QList<HidInterfaceInfo>, interfaces);
        QFETCH(QString, opened);
        QFETCH(bool, connected);
        m_script->interfaces = interfaces;
        QFETCH(QStringList, nodePaths);
        m_script->nodePaths = nodePaths;
        // Only the expected path can be opened, so the last opened path shows which interface the
        // manager settled on.
        m_script->openable = {opened};

        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());

        QCOMPARE(m_script->opened.last(), opened);
        QCOMPARE(m_hid->hidDeviceConnected(), connected);
        // A connected device sets the device type to 2; otherwise it stays at the 0 set by init().
        QCOMPARE(mouse().devieType(), connected ? qint64(2) : qint64(0));
        // Polling starts whether or not the vendor interface was found, and no key block call
        // happens on a successful open.
        QVERIFY(m_hid->isPolling());
        QVERIFY(m_keys.calls.isEmpty());
        // The reload command goes out right after the open.
        QByteArray reload(16, '\0');
        reload[0] = 0x0F;
        reload[1] = 0x04;
        reload[2] = char(0xA0);
        // Exactly one write follows the open: a 16-byte report with its first three bytes set and
        // all others zero.
        QCOMPARE(m_script->written, QList<QByteArray>{reload});
    }

    void openFailureCallsBlockWithZero_data()
    {
        QTest::addColumn<bool>("initOk");
        QTest::addColumn<bool>("anyOpenable");
        QTest::newRow("library init fails") << false << true;
        QTest::newRow("nothing opens") << true << false;
    }

    // Both failures have to be reported through the key block as one (0, 0) call, with no polling
    // and nothing written.
    void openFailureCallsBlockWithZero()
    {
        QFETCH(bool, initOk);
        QFETCH(bool, anyOpenable);
        m_script->initOk = initOk;
        m_script->interfaces = {iface("v", 0xFF03, 0)};
        if (anyOpenable)
            m_script->openable = {QStringLiteral("v")};

        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());

        QCOMPARE(m_keys.calls, (QList<QPair<qint64, qint64>>{{0, 0}}));
        QVERIFY(!m_hid->isPolling());
        QVERIFY(m_script->written.isEmpty());
    }

    void pollDrainsQueueBounded()
    {
        const QList<QByteArray> frames = toneFrames(40);
        QCOMPARE(frames.size(), 40);
        openFake();
        // Drops anything queued by the open, so the count starts from the audio frames alone.
        m_script->reports.clear(); // nothing answers the open here
        int metered = 0;
        // The meter counts only frames that decode to 256 bytes, the size the PCM callback checks
        // as well.
        m_hid->setLevelMeter([&](const std::optional<QByteArray> &pcm) {
            if (pcm && pcm->size() == 256)
                ++metered;
            return 0;
        });
        int pcmChunks = 0;
        m_hid->rowdataPcmAudioCallBack([&](const QByteArray &chunk, qint64 second) {
            QCOMPARE(chunk.size(), 256);
            QCOMPARE(second, 0);
            ++pcmChunks;
        });
        for (const QByteArray &frame : frames)
            m_script->reports.push_back(frame);

        // One poll handles at most kMaxReportsPerPoll reports, and the second poll takes the rest
        // of the 40.
        m_hid->timerRun();
        QCOMPARE(pcmChunks, VelHidapiManager::kMaxReportsPerPoll);
        m_hid->timerRun();
        QCOMPARE(pcmChunks, 40);
        // The installed level meter sees every decoded frame.
        QCOMPARE(metered, 40);

        // A read error ends that poll; the next one goes on.
        m_script->reports = {frames[0], QByteArray(), frames[1]};
        m_hid->timerRun();
        QCOMPARE(pcmChunks, 41);
        m_hid->timerRun();
        QCOMPARE(pcmChunks, 42);
        // A read error does not stop polling.
        QVERIFY(m_hid->isPolling());
    }

    void informationReadRetriesUntilLongReport()
    {
        m_script->interfaces = {iface("v", 0xFF03, 0)};
        m_script->openable = {QStringLiteral("v")};
        // The four-byte report is too short to be the information, so the manager has to keep
        // reading until the 16-byte one comes.
        m_script->reports = {bytes("01 01 00 50"), bytes("02 01 5a 50 03 00 01 12 07 00 12 34 56 78 9a bc")};
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        // The retry runs from the event loop, so the serial is waited for rather than checked at
        // once.
        QTRY_COMPARE(mouse().sn(), QStringLiteral("velo120056789abc"));
    }

    // A receiver that says nothing costs no poll: its reports wake the main
    // thread when they come, keys and audio alike, and nothing in between.
    // A watcher that outlives its receiver (the app's manager lives until
    // the process ends, a test's receiver does not) lets go of it without
    // touching the receiver's memory: the memory is overwritten here first.
    void watcherOutlivesItsReceiver()
    {
        // Storage sized and aligned for the receiver, so placement new can build it here and the
        // test can overwrite the memory after destroying it.
        alignas(VelSimulatedReceiver) unsigned char storage[sizeof(VelSimulatedReceiver)];
        auto *receiver = new (storage) VelSimulatedReceiver(2);
        std::unique_ptr<HidPresenceWatcher> watcher = receiver->createWatcher();
        // The watcher must start; its arrival and removal callbacks do nothing here.
        QVERIFY(watcher->start([](const HidDeviceInfo &) {},
            [](const HidDeviceInfo &) {}));
        // An explicit destructor call pairs with the placement new; the storage is never deleted.
        receiver->~VelSimulatedReceiver();
        std::memset(storage, 0xA5, sizeof storage);
        watcher.reset();
    }

    void attachedReceiverIsReadWithoutPolling()
    {
        VelSimulatedReceiver receiver(2);
        receiver.plug();
        // Replaces the fake transport with the simulated receiver's own transport, which gives the
        // manager a reader.
        m_hid->setTransport(receiver.createTransport());
        QList<QByteArray> pcm;
        m_hid->rowdataPcmAudioCallBack([&](const QByteArray &chunk, qint64) { pcm << chunk; });
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        QVERIFY(m_hid->hasReader());
        QTRY_COMPARE(mouse().sn(), QStringLiteral("velo120056789abc"));
        QTRY_COMPARE(receiver.queuedReports(), 0); // the reload's answer too
        // Once the reader serves reports, polling ends.
        QTRY_VERIFY(!m_hid->isPolling());

        // The status set here must reach the mouse record with the key press: the battery then
        // reads 42.
        receiver.setStatus(0, 42);
        receiver.pressKey(0x85);
        QTRY_COMPARE(m_keys.calls, (QList<QPair<qint64, qint64>>{{1, 0x85}}));
        QCOMPARE(mouse().power(), 42.0);

        const QList<QByteArray> frames = toneFrames(60);
        QString error;
        QVERIFY2(receiver.streamAudioFrames(frames, &error), qPrintable(error));
        QTRY_COMPARE(pcm.size(), frames.size());
        // None of the 60 streamed frames may be dropped on the way to the PCM callback.
        QCOMPARE(receiver.reportsDropped(), quint64(0));
        QTRY_VERIFY(!m_hid->isPolling());

        // Unplugged under an open reader: reads fail until the removal
        // closes, and the receiver may go before the reader does.
        receiver.unplug();
        // Every frame streamed before the unplug is counted, even though reads fail from this
        // point.
        QTRY_VERIFY(m_hid->audioFramesReceived() == quint64(frames.size()));
        m_hid->hidRequestClose();
        // Closing releases the reader, though the receiver is still alive.
        QVERIFY(!m_hid->hasReader());
    }

    // While the main thread stalls, the reader keeps what arrives: beyond
    // its bound audio reports go, never a key report, wherever it stands.
    void keyReportsSurviveAStalledMainThread_data()
    {
        QTest::addColumn<int>("audioBefore");
        QTest::addColumn<int>("audioAfter");
        // Each row puts the one key release at a different place among the audio reports; the
        // total is at least 2,000.
        QTest::newRow("release behind 2,000 audio reports") << 2000 << 0;
        QTest::newRow("release before 2,000 audio reports") << 0 << 2000;
        QTest::newRow("release amid 3,000 audio reports") << 1500 << 1500;
    }
    void keyReportsSurviveAStalledMainThread()
    {
        QFETCH(int, audioBefore);
        QFETCH(int, audioAfter);
        m_script->canWait = true;
        m_script->interfaces = {iface("vendor", 0xFF03, 0)};
        m_script->openable = {QStringLiteral("vendor")};
        // The information report is queued before the open, so the serial can arrive as soon as
        // the reader starts.
        m_script->queue(QByteArray::fromHex("0f01325005010012030000aabbccddeeff")); // the information report
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        QVERIFY(m_hid->hasReader());
        QTRY_VERIFY(!mouse().sn().isEmpty());

        // No event loop from here until every report is with the reader.
        QByteArray audio(32, '\0');
        // A 32-byte report whose first byte is 0x9C, the audio marker from the poll rows above.
        audio[0] = char(0x9C);
        // The release must come out as the single key call (1, 0x73) checked below.
        const QByteArray release = QByteArray::fromHex("013200500073");
        for (int i = 0; i < audioBefore; ++i)
            m_script->queue(audio);
        m_script->queue(release);
        for (int i = 0; i < audioAfter; ++i)
            m_script->queue(audio);
        QElapsedTimer waited;
        waited.start();
        // Sleeps in a loop for up to 10 seconds without running the event loop, so the main thread
        // handles nothing until the reader has taken every queued report.
        while (!m_script->drained() && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(m_script->drained());

        QTRY_COMPARE(m_keys.calls, (QList<QPair<qint64, qint64>> {{1, 0x73}}));
        const quint64 total = quint64(audioBefore + audioAfter);
        QTRY_VERIFY(!m_hid->isPolling());
        // Audio may be dropped, but no more arrive than were queued, and at least min(total,
        // kMaxHandedOverReports - 1) get through: for 2,000 reports, the smaller of 2,000 and that
        // bound minus one.
        QVERIFY(m_hid->audioFramesReceived() <= total);
        QVERIFY(m_hid->audioFramesReceived()
            >= quint64(std::min<int>(int(total), VelHidapiManager::kMaxHandedOverReports - 1)));
    }

    // The key block may end monitoring from inside the poll that delivered
    // the key; the poll and its timer must survive that.
    void closingFromKeyBlockDuringPoll_data()
    {
        QTest::addColumn<bool>("simulated"); // a device with a reader, else a polled one
        QTest::newRow("polled device") << false;
        QTest::newRow("device with a reader") << true;
    }

    void closingFromKeyBlockDuringPoll()
    {
        QFETCH(bool, simulated);
        VelSimulatedReceiver receiver(2);
        receiver.plug();
        if (simulated)
            m_hid->setTransport(receiver.createTransport());
        int keys = 0;
        // Closes the manager from inside the key block, that is, in the middle of the poll that
        // delivered the key.
        const auto closeOnKey = [&](qint64, qint64) {
            ++keys;
            m_hid->hidRequestClose();
        };
        const QByteArray key = bytes("01 01 00 64 00 85");
        const QByteArray information = bytes("02 01 5a 50 03 00 01 12 07 00 12 34 56 78 9a bc");
        if (simulated) {
            m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, closeOnKey);
            QTRY_COMPARE(mouse().sn(), QStringLiteral("velo120056789abc"));
            receiver.pressKey(0x85);
            // The second key falls in the same poll, after the close, and must not reach the
            // block.
            receiver.pressKey(0x86); // taken in the same poll, after the close
        } else {
            m_script->interfaces = {iface("vendor", 0xFF03, 0)};
            m_script->openable = {QStringLiteral("vendor")};
            m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, closeOnKey);
            // Information first, then two keys; the second key must not be delivered once the
            // first has closed the link.
            m_script->reports = {information, key, key};
        }

        QTRY_COMPARE(keys, 1);
        QVERIFY(!m_hid->isPolling());
        QVERIFY(!m_hid->hidDeviceConnected());
        // The deferred deletion of the timer runs here.
        QTest::qWait(30);
        // After the timer's deferred deletion has run, still only one key has been delivered.
        QCOMPARE(keys, 1);
        if (simulated)
            QTRY_VERIFY(!receiver.isOpen());

        // A new open after that polls again.
        m_script->interfaces = {iface("vendor", 0xFF03, 0)};
        m_script->openable = {QStringLiteral("vendor")};
        // A new fake transport replaces the simulated one; the reports are queued after the open
        // and must still produce one key.
        m_hid->setTransport(std::make_unique<FakeHidTransport>(m_script));
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        m_script->reports = {information, key};
        QTRY_COMPARE(m_keys.calls.size(), 1);
    }

    // A receiver's hidraw nodes come up one by one: when the vendor
    // interface is not among the first, it is opened when its node arrives.
    void vendorInterfaceOpenedWhenItsNodeArrives()
    {
        m_script->interfaces = {iface("mouse", 0x0001, 2)};
        m_script->openable = {QStringLiteral("mouse"), QStringLiteral("vendor")};
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        // With no vendor interface, the mouse interface is opened as a fallback, and the link is
        // not reported as connected.
        QCOMPARE(m_script->opened, QStringList{QStringLiteral("mouse")});
        QVERIFY(!m_hid->hidDeviceConnected());

        // Another node of the receiver, still without the vendor interface:
        // the fallback stays.
        m_hid->hidReceiverNodeArrived(0xABC8, 0xCA01);
        QCOMPARE(m_script->opened.size(), 1);

        m_script->interfaces = {iface("mouse", 0x0001, 2), iface("vendor", 0xFF03, 0)};
        // A node of a receiver with another product ID must not trigger a reopen.
        m_hid->hidReceiverNodeArrived(0xABC8, 0xCA08); // another receiver
        QCOMPARE(m_script->opened.size(), 1);
        m_hid->hidReceiverNodeArrived(0xABC8, 0xCA01);
        QCOMPARE(m_script->opened.last(), QStringLiteral("vendor"));
        QVERIFY(m_hid->hidDeviceConnected());
        QCOMPARE(mouse().devieType(), qint64(2));
        // Information first, then a key: the reopened vendor interface has to be polled and
        // deliver the key.
        m_script->reports = {bytes("02 01 5a 50 03 00 01 12 07 00 12 34 56 78 9a bc"), bytes("01 01 00 64 00 85")};
        QTRY_COMPARE(m_keys.calls, (QList<QPair<qint64, qint64>>{{1, 0x85}}));

        // Once on the vendor interface, later nodes change nothing.
        const int opens = int(m_script->opened.size());
        m_hid->hidReceiverNodeArrived(0xABC8, 0xCA01);
        QCOMPARE(m_script->opened.size(), opens);
    }

    // The same through the presence watcher, as the app wires it.
    void vendorNodeArrivingAfterTheReceiverIsOpened()
    {
        VelSimulatedReceiver receiver(2);
        receiver.setVendorNodeMissing(true);
        receiver.plug();
        m_hid->setTransport(receiver.createTransport());
        WiredPresence presence(receiver, *m_hid, m_keys.block());
        // The watcher found the plugged receiver, but without the vendor node the link is not
        // connected.
        QVERIFY(presence.deviceRef());
        QVERIFY(!m_hid->hidDeviceConnected());

        receiver.setVendorNodeMissing(false);
        // Checked at once, with no waiting: the node arrival reopens the receiver on the vendor
        // interface synchronously.
        QVERIFY(m_hid->hidDeviceConnected());
        QTRY_COMPARE(mouse().sn(), QStringLiteral("velo120056789abc"));
        receiver.pressKey(0x85);
        QTRY_COMPARE(m_keys.calls, (QList<QPair<qint64, qint64>>{{1, 0x85}}));
    }

    void closeStopsPollingAndKeys()
    {
        openFake();
        m_hid->hidRequestClose();
        QVERIFY(!m_hid->isPolling());
        QVERIFY(!m_hid->hidDeviceConnected());
        // Closing ends the transport exactly once.
        QCOMPARE(m_script->exits, 1);
        QByteArray report = bytes("01 01 00 64 00 85");
        report.resize(32, '\0');
        // Even a valid key report is dropped after the close.
        m_hid->handlePollReport(reinterpret_cast<const uint8_t *>(report.constData()), 6);
        QVERIFY(m_keys.calls.isEmpty());
        // A pending information retry after the close reads nothing.
        m_hid->getHidInfo();
    }

    // The receiver's node refuses this user at first (the udev rule is still
    // applying): the open is tried again and succeeds without a replug, and
    // no alert is shown.
    void permissionDeniedThenGranted()
    {
        // Short retry delays keep the test fast.
        VelReceiverAccessRetry::setDelaysForTesting({10, 10, 10, 10}, 10);
        int alerts = 0;
        VelReceiverAccessRetry::setAlertHook([&alerts] { ++alerts; });
        m_script->interfaces = {iface("vendor", 0xFF03, 0)};
        m_script->openable = {QStringLiteral("vendor")};
        // The first two opens are refused and the third succeeds, which makes the three opens
        // counted below.
        m_script->deniedOpens = 2;
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        QVERIFY(m_script->written.isEmpty());
        QVERIFY(m_hid->isRetryingAccess());
        // The reload write is the sign that the open finally went through.
        QTRY_VERIFY(!m_script->written.isEmpty()); // the reload command: open at last
        QCOMPARE(m_script->opened.size(), 3);
        QVERIFY(!m_hid->isRetryingAccess());
        QCOMPARE(alerts, 0);
        // The key block of the first open is the one served.
        m_hid->handlePollReport(reinterpret_cast<const uint8_t *>(bytes("02 01 00 50 00 85").constData()), 6);
        QCOMPARE(m_keys.calls.last(), qMakePair(qint64(1), qint64(0x85)));
        // Removes the hook so later tests do not touch the captured local counter.
        VelReceiverAccessRetry::setAlertHook(nullptr);
    }

    // Refused for good: one alert after the retries, however long the node
    // is watched; once the rule is in place the receiver opens by itself. A
    // removal ends the watching.
    void permissionDeniedForGood()
    {
        VelReceiverAccessRetry::setDelaysForTesting({10, 10, 10, 10}, 10);
        int alerts = 0;
        VelReceiverAccessRetry::setAlertHook([&alerts] { ++alerts; });
        m_script->interfaces = {iface("vendor", 0xFF03, 0)};
        m_script->openable = {QStringLiteral("vendor")};
        // A count of -1 refuses every open until the test sets it back to 0.
        m_script->deniedOpens = -1;
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        QTRY_COMPARE(alerts, 1);
        const qsizetype atAlert = m_script->opened.size();
        // At least five more tries after the alert show the node is still being watched, and still
        // without a second alert.
        QTRY_VERIFY(m_script->opened.size() >= atAlert + 5); // still watching
        QCOMPARE(alerts, 1);
        QVERIFY(m_script->written.isEmpty());

        // Once opens are allowed, the receiver opens and the reload write goes out without a new
        // request.
        m_script->deniedOpens = 0; // the rule applied
        QTRY_VERIFY(!m_script->written.isEmpty());
        QVERIFY(!m_hid->isRetryingAccess());
        QCOMPARE(alerts, 1);

        // After a removal a refused receiver alerts again, and the watching
        // of the one that went away stops.
        m_hid->hidRequestClose();
        m_script->deniedOpens = -1;
        m_hid->hidRequestReadMouseInfoVid(0xABC8, 0xCA01, m_keys.block());
        // A new request after a removal can raise the alert again, bringing the count to 2.
        QTRY_COMPARE(alerts, 2);
        m_hid->hidRequestClose();
        // Closing ends the retries for the receiver that went away.
        QVERIFY(!m_hid->isRetryingAccess());
        VelReceiverAccessRetry::setAlertHook(nullptr);
    }
};

// Runs the tests under a core application with no GUI, whose event loop drives the QTRY waits and
// the posted notifications.
QTEST_GUILESS_MAIN(tst_VelHidapiManager)
#include "tst_VelHidapiManager.moc"
