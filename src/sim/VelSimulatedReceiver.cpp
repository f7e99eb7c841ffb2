/*
 * Stands in for the USB receiver behind the app's HID layer: installAsPlatform replaces the
 * watcher and transport factories, so the app finds, opens and reads two simulated interfaces.
 * State touched by reader threads (plug flag, report queue, power, battery, open count, drop
 * count) lives in one Shared object under one mutex, held through shared_ptr by the receiver, each
 * transport and each open device. Main-thread calls such as plug, setStatus, pressKey and audio
 * streaming queue reports and notify watchers, and SimDevice::read and waitRead take them. Audio
 * frames leave on a 2 ms precise timer, paced by an elapsed clock at one frame per
 * kFrameIntervalUs.
 */
#include "VelSimulatedReceiver.h"

#include "device/VelDeviceIdentity.h"
#include "sim/VelSbcEncoder.h"
#include "util/VelLog.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace {
// Reported as the device path on arrival; the two interface paths below are what enumerate lists
// and openPath accepts.
const QString kNodePath = QStringLiteral("sim:receiver");
// Announced when the vendor node appears after having been missing.
const QString kVendorNodePath = QStringLiteral("sim:receiver-vendor");
const QString kMouseInterfacePath = QStringLiteral("sim:receiver/0");
const QString kVendorInterfacePath = QStringLiteral("sim:receiver/1");

// Only power and battery vary; every other byte is fixed.
QByteArray informationReportFor(int power, int battery)
{
    // 0: report id, 1 power, 2 random code, 3 battery, 4 DPI code, 6 LED
    // switch, 7 model (high nibble) and sensor (low nibble), 8 firmware,
    // 10-15 serial number.
    const uint8_t bytes[16] = {0x02, uint8_t(power), 0x5A, uint8_t(battery), 0x02, 0x00, 0x01, 0x12,
                               0x07, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}
} // namespace

// Everything a device's reader thread touches, behind one lock.
struct VelSimulatedReceiver::Shared {
    std::mutex mutex;
    // Signalled on a new report, on unplug and on cancel; waitRead sleeps on it.
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    bool plugged = false;
    // When true, only interface 0 is listed and opening interface 1 fails.
    bool vendorNodeMissing = false;
    // The number of SimDevice objects alive; the first one opened queues an information report.
    int openDevices = 0;
    int power = 1;
    int battery = 80;
    quint64 dropped = 0;

    // Callers hold the lock.
    void queueLocked(const QByteArray &report)
    {
        // Reports made while unplugged are discarded and not counted as dropped.
        if (!plugged)
            return;
        // When the queue is full, the oldest report goes and is counted, so the newest always gets
        // in: at capacity the size stays the same and dropped grows by one.
        if (int(queue.size()) >= kQueueCapacity) {
            queue.pop_front();
            ++dropped;
        }
        queue.push_back(report);
        changed.notify_all();
    }
};

class VelSimulatedReceiver::Watcher : public HidPresenceWatcher
{
public:
    explicit Watcher(VelSimulatedReceiver *receiver)
        : m_receiver(receiver)
    {
    }
    // Unregisters itself unless the receiver was destroyed first and detached it.
    ~Watcher() override
    {
        if (m_receiver)
            m_receiver->m_watchers.removeAll(this);
    }
    bool start(Handler arrived, Handler removed) override
    {
        if (!m_receiver)
            return false;
        arrivedHandler = std::move(arrived);
        removedHandler = std::move(removed);
        m_receiver->m_watchers.append(this);
        // A watcher started while the receiver is plugged still sees an arrival at once.
        if (m_receiver->isPlugged() && arrivedHandler)
            arrivedHandler(m_receiver->deviceInfo());
        return true;
    }
    // The receiver is going first (a watcher kept by an object that lives
    // until the process ends): the watcher forgets it.
    void detach()
    {
        // Clears the handlers and the receiver pointer so the destructor does not touch the
        // destroyed receiver.
        arrivedHandler = removedHandler = nullptr;
        m_receiver = nullptr;
    }
    Handler arrivedHandler;
    Handler removedHandler;

private:
    VelSimulatedReceiver *m_receiver;
};

namespace {

using Shared = VelSimulatedReceiver::Shared;

class SimDevice : public HidDevice
{
public:
    explicit SimDevice(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
        // The receiver reports its information as soon as the interface opens.
        std::lock_guard lock(m_shared->mutex);
        // Post-increment against 0: only the first device open at a time queues the report, so
        // opening interface 0 and then 1 queues one.
        if (m_shared->openDevices++ == 0)
            m_shared->queueLocked(informationReportFor(m_shared->power, m_shared->battery));
    }
    ~SimDevice() override
    {
        std::lock_guard lock(m_shared->mutex);
        --m_shared->openDevices;
    }
    // Never blocks: -1 when unplugged, 0 when the queue is empty, otherwise the number of bytes
    // copied.
    int read(uint8_t *data, size_t length) override
    {
        std::lock_guard lock(m_shared->mutex);
        return takeLocked(data, length);
    }
    int write(const uint8_t *data, size_t length) override
    {
        std::lock_guard lock(m_shared->mutex);
        // While plugged, every write is accepted as fully written; only the reload command has an
        // effect.
        if (!m_shared->plugged)
            return -1;
        // The reload command: the device reports its information again.
        if (length >= 3 && data[0] == 0x0F && data[1] == 0x04 && data[2] == 0xA0)
            m_shared->queueLocked(informationReportFor(m_shared->power, m_shared->battery));
        return int(length);
    }
    // Accepted and ignored; read never blocks anyway.
    bool setNonblocking(bool) override { return true; }
    QString errorText() const override
    {
        std::lock_guard lock(m_shared->mutex);
        // The text goes with the -1 that read and write return while unplugged.
        return m_shared->plugged ? QString() : QStringLiteral("No such device");
    }
    bool canWait() const override { return true; }
    int waitRead(uint8_t *data, size_t length) override
    {
        std::unique_lock lock(m_shared->mutex);
        // Wakes on cancel, unplug or a queued report. Cancel wins and returns 0 even with reports
        // waiting, while unplug yields -1 through takeLocked.
        m_shared->changed.wait(lock, [&] { return m_cancelled || !m_shared->plugged || !m_shared->queue.empty(); });
        if (m_cancelled)
            return 0;
        return takeLocked(data, length);
    }
    void cancelWait() override
    {
        {
            // The flag is set under the lock so a waiter cannot miss it between checking its
            // condition and going to sleep.
            std::lock_guard lock(m_shared->mutex);
            m_cancelled = true;
        }
        m_shared->changed.notify_all();
    }

private:
    int takeLocked(uint8_t *data, size_t length)
    {
        if (!m_shared->plugged)
            return -1;
        if (m_shared->queue.empty())
            return 0;
        const QByteArray report = std::move(m_shared->queue.front());
        m_shared->queue.pop_front();
        // A report longer than the buffer is cut short and the rest is lost: a 32-byte frame read
        // into 16 bytes returns 16.
        const size_t n = std::min(length, size_t(report.size()));
        std::memcpy(data, report.constData(), n);
        return int(n);
    }

    std::shared_ptr<Shared> m_shared;
    bool m_cancelled = false; // under the shared lock
};

class SimTransport : public HidTransport
{
public:
    // The device identity is copied at creation; later changes to the receiver do not reach this
    // transport.
    SimTransport(std::shared_ptr<Shared> shared, const HidDeviceInfo &device)
        : m_shared(std::move(shared))
        , m_device(device)
    {
    }
    bool init() override { return true; }
    void exit() override {}
    QList<HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        bool plugged, vendorNodeMissing;
        {
            std::lock_guard lock(m_shared->mutex);
            plugged = m_shared->plugged;
            vendorNodeMissing = m_shared->vendorNodeMissing;
        }
        // A zero vendor or product ID matches any device; any other mismatch lists nothing.
        if (!plugged || (vendorId && vendorId != m_device.vendorId) || (productId && productId != m_device.productId))
            return {};
        HidInterfaceInfo mouse;
        mouse.path = kMouseInterfacePath;
        mouse.vendorId = m_device.vendorId;
        mouse.productId = m_device.productId;
        mouse.manufacturer = QStringLiteral("Travik");
        mouse.product = m_device.productName;
        mouse.releaseNumber = 0x0100;
        mouse.interfaceNumber = 0;
        // Usage page 1 with usage 2 is the HID generic desktop mouse; 0xFF03 below lies in the
        // vendor-defined page range.
        mouse.usagePage = 0x0001;
        mouse.usage = 0x0002;
        if (vendorNodeMissing)
            return {mouse};
        HidInterfaceInfo vendor = mouse;
        vendor.path = kVendorInterfacePath;
        vendor.interfaceNumber = 1;
        vendor.usagePage = 0xFF03;
        vendor.usage = 0;
        return {mouse, vendor};
    }
    std::unique_ptr<HidDevice> openPath(const QString &path) override
    {
        {
            std::lock_guard lock(m_shared->mutex);
            if (!m_shared->plugged || (path != kVendorInterfacePath && path != kMouseInterfacePath)
                || (path == kVendorInterfacePath && m_shared->vendorNodeMissing))
                return nullptr;
        }
        // Built after the lock is released, because the SimDevice constructor takes the same
        // non-recursive mutex.
        return std::make_unique<SimDevice>(m_shared);
    }
    QString errorText() const override { return QString(); }
    QStringList receiverNodePaths(uint16_t vendorId, uint16_t productId) override
    {
        std::lock_guard lock(m_shared->mutex);
        // Unlike enumerate, both IDs must match exactly, and only the vendor path is returned.
        if (m_shared->plugged && !m_shared->vendorNodeMissing && vendorId == m_device.vendorId
            && productId == m_device.productId)
            return {kVendorInterfacePath};
        return {};
    }

private:
    std::shared_ptr<Shared> m_shared;
    HidDeviceInfo m_device;
};

} // namespace

QString VelSimulatedReceiver::productName()
{
    // Requires the accepted-names list to be non-empty.
    return VelDeviceIdentity::acceptedProductNames().constFirst();
}

VelSimulatedReceiver::VelSimulatedReceiver(int deviceKind, QObject *parent)
    : QObject(parent)
    , m_deviceKind(deviceKind == 1 ? 1 : 2)
    , m_shared(std::make_shared<Shared>())
{
    m_clock.start();
    m_audioTimer.setTimerType(Qt::PreciseTimer);
    m_audioTimer.setInterval(2);
    connect(&m_audioTimer, &QTimer::timeout, this, &VelSimulatedReceiver::pumpAudio);
}

VelSimulatedReceiver::~VelSimulatedReceiver()
{
    // Watchers may outlive the receiver; detaching them keeps their destructors and handlers away
    // from it.
    for (Watcher *watcher : std::as_const(m_watchers))
        watcher->detach();
}

void VelSimulatedReceiver::installAsPlatform()
{
    // Both factories capture this, so the receiver must outlive every later factory call.
    HidPresenceWatcher::setFactory([this] { return createWatcher(); });
    HidTransport::setFactory([this] { return createTransport(); });
}

std::unique_ptr<HidPresenceWatcher> VelSimulatedReceiver::createWatcher()
{
    return std::make_unique<Watcher>(this);
}

std::unique_ptr<HidTransport> VelSimulatedReceiver::createTransport()
{
    return std::make_unique<SimTransport>(m_shared, deviceInfo());
}

HidDeviceInfo VelSimulatedReceiver::deviceInfo() const
{
    HidDeviceInfo info;
    info.productName = productName();
    info.vendorId = VelDeviceIdentity::kVendorId;
    // The kind alone decides which product ID is reported.
    info.productId = m_deviceKind == 1 ? VelDeviceIdentity::kProductIdKind1 : VelDeviceIdentity::kProductIdKind2;
    info.path = kNodePath;
    return info;
}

bool VelSimulatedReceiver::isPlugged() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->plugged;
}

bool VelSimulatedReceiver::isOpen() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->openDevices > 0;
}

int VelSimulatedReceiver::power() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->power;
}

int VelSimulatedReceiver::battery() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->battery;
}

quint64 VelSimulatedReceiver::reportsDropped() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->dropped;
}

int VelSimulatedReceiver::queuedReports() const
{
    std::lock_guard lock(m_shared->mutex);
    return int(m_shared->queue.size());
}

void VelSimulatedReceiver::setVendorNodeMissing(bool missing)
{
    bool arrived;
    {
        std::lock_guard lock(m_shared->mutex);
        // Only a change from missing to present while plugged is announced; marking the node
        // missing announces nothing.
        arrived = m_shared->vendorNodeMissing && !missing && m_shared->plugged;
        m_shared->vendorNodeMissing = missing;
    }
    if (!arrived)
        return;
    // The receiver's second node, as the system announces it.
    HidDeviceInfo info = deviceInfo();
    info.path = kVendorNodePath;
    // Handlers run outside the lock and over a copy of the list, since a handler may add or remove
    // watchers.
    for (Watcher *watcher : QList<Watcher *>(m_watchers))
        if (watcher->arrivedHandler)
            watcher->arrivedHandler(info);
}

void VelSimulatedReceiver::plug()
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->plugged)
            return;
        // Plugging queues no report; the information report comes when the first device is opened.
        m_shared->plugged = true;
    }
    velLog(QStringLiteral("模拟接收器：已插入（设备类型 %1）").arg(m_deviceKind));
    const HidDeviceInfo info = deviceInfo();
    for (Watcher *watcher : QList<Watcher *>(m_watchers))
        if (watcher->arrivedHandler)
            watcher->arrivedHandler(info);
}

void VelSimulatedReceiver::unplug()
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->plugged)
            return;
        m_shared->plugged = false;
        // Clears queued reports and wakes every waiting reader, which then returns -1.
        m_shared->queue.clear();
        m_shared->changed.notify_all();
    }
    // Any running audio stream is dropped.
    m_audioTimer.stop();
    m_stream.clear();
    m_streamIndex = 0;
    velLog(QStringLiteral("模拟接收器：已拔出"));
    const HidDeviceInfo info = deviceInfo();
    for (Watcher *watcher : QList<Watcher *>(m_watchers))
        if (watcher->removedHandler)
            watcher->removedHandler(info);
}

QByteArray VelSimulatedReceiver::informationReport() const
{
    std::lock_guard lock(m_shared->mutex);
    return informationReportFor(m_shared->power, m_shared->battery);
}

void VelSimulatedReceiver::queueReport(const QByteArray &report)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->queueLocked(report);
}

void VelSimulatedReceiver::setStatus(int power, int battery)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->power = power;
        m_shared->battery = battery;
    }
    // 0: report id, 1 power, 3 battery, 5 key code (none).
    const uint8_t bytes[6] = {0x01, uint8_t(power), 0x00, uint8_t(battery), 0x00, 0x00};
    queueReport(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes));
}

void VelSimulatedReceiver::pressKey(uint8_t code)
{
    // Uses the current power and battery, each read under its own lock; a release is simply
    // another press with a different code.
    const uint8_t bytes[6] = {0x01, uint8_t(power()), 0x00, uint8_t(battery()), 0x00, code};
    queueReport(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes));
}

bool VelSimulatedReceiver::streamAudioFrames(const QList<QByteArray> &frames, QString *error)
{
    // Kind 1 is refused first, before the plug and streaming checks.
    if (m_deviceKind == 1) {
        if (error)
            *error = QStringLiteral("device kind 1 has no microphone of its own");
        return false;
    }
    if (!isPlugged()) {
        if (error)
            *error = QStringLiteral("the receiver is unplugged");
        return false;
    }
    if (isStreaming()) {
        if (error)
            *error = QStringLiteral("audio is already streaming");
        return false;
    }
    m_stream = frames;
    m_streamIndex = 0;
    // Frame timing is measured from this moment.
    m_streamStartNs = m_clock.nsecsElapsed();
    // The first frame goes out at once, because due is 1 at time zero; the timer then sends the
    // rest.
    pumpAudio();
    m_audioTimer.start();
    return true;
}

bool VelSimulatedReceiver::streamAudioFile(const QString &wavPath, QString *error, int *frameCount)
{
    const QByteArray pcm = VelSbcEncoder::readWavAs16kMono(wavPath, error);
    if (pcm.isEmpty()) {
        if (error && error->isEmpty())
            *error = QStringLiteral("%1 holds no audio").arg(wavPath);
        return false;
    }
    VelSbcEncoder encoder;
    const QList<QByteArray> frames = encoder.encode(pcm);
    // Set even when streaming is then refused.
    if (frameCount)
        *frameCount = int(frames.size());
    return streamAudioFrames(frames, error);
}

void VelSimulatedReceiver::pumpAudio()
{
    // Frames leave on the mouse's clock, whatever the timer's jitter.
    const qint64 due = (m_clock.nsecsElapsed() - m_streamStartNs) / (kFrameIntervalUs * 1000LL) + 1;
    while (m_streamIndex < m_stream.size() && m_streamIndex < due) {
        queueReport(m_stream.at(m_streamIndex++));
        ++m_audioFramesSent;
    }
    // The direct call from streamAudioFrames runs before the timer is active, so even a one-frame
    // or empty stream is only finished on the timer's first tick.
    if (m_streamIndex >= m_stream.size() && m_audioTimer.isActive()) {
        m_audioTimer.stop();
        velLog(QStringLiteral("模拟接收器：音频发送完毕，共 %1 帧").arg(m_stream.size()));
        m_stream.clear();
        m_streamIndex = 0;
    }
}
