/*
 * Scripts a HID transport for tests. FakeHidScript holds what the fake answers and records what it
 * is asked; FakeHidTransport and its nested Device read and write that one script through a shared
 * pointer, so a test keeps its own pointer to steer and inspect it after handing the transport
 * over. Enumeration returns the scripted interfaces. An open succeeds only for listed paths, and
 * only once any scripted permission refusals are spent; each Device then pops reports from the
 * front of the shared queue. When canWait is set, a reader thread and the test share that queue
 * under the script's mutex, and the condition variable wakes waiters on queue() or cancelWait().
 */
#pragma once

#include "platform/HidTransport.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// A scripted HID transport: the interfaces enumeration returns, which paths
// open, the reports reads return (in order; an empty entry is a read error)
// and a record of what was written and opened.
struct FakeHidScript {
    bool initOk = true;
    QList<HidInterfaceInfo> interfaces;
    // openPath gives a Device only for these paths; any other path opens to nullptr without
    // counting as denied.
    QStringList openable;
    // Opens refused for lack of permission before paths open again (-1: always).
    int deniedOpens = 0;
    // receiverNodePaths returns these as they are, whatever ids it is given.
    QStringList nodePaths;
    std::deque<QByteArray> reports;
    // Each write() appends a copy of its bytes here, in call order.
    QList<QByteArray> written;
    // Every path passed to openPath is recorded here in call order, refused ones included.
    QStringList opened;
    int exits = 0;
    // A device a reader thread can wait on: `reports` is then shared with
    // that thread and taken under `mutex` (see queue()).
    bool canWait = false;
    std::mutex mutex;
    std::condition_variable changed;
    // cancelWait sets this and nothing here clears it, so from then on every waitRead returns 0 at
    // once.
    bool cancelled = false;

    // Pushes under the mutex so a reader thread never sees the deque while it changes, then wakes
    // any waitRead after the lock is released.
    void queue(const QByteArray &report)
    {
        {
            std::lock_guard lock(mutex);
            reports.push_back(report);
        }
        changed.notify_all();
    }
    // True once readers have taken every queued report, empty error entries included.
    bool drained()
    {
        std::lock_guard lock(mutex);
        return reports.empty();
    }
};

class FakeHidTransport : public HidTransport
{
public:
    explicit FakeHidTransport(std::shared_ptr<FakeHidScript> script)
        : m_script(std::move(script))
    {
    }
    bool init() override { return m_script->initOk; }
    void exit() override { ++m_script->exits; }
    QList<HidInterfaceInfo> enumerate(uint16_t, uint16_t) override { return m_script->interfaces; }
    std::unique_ptr<HidDevice> openPath(const QString &path) override
    {
        m_script->opened << path;
        // A negative count keeps deniedOpens nonzero, so every open is refused. A positive count
        // is spent one per call: 2 refuses two opens and the third is judged by openable. m_denied
        // is set on each call, so lastOpenDenied reflects only the latest open.
        m_denied = m_script->deniedOpens != 0;
        if (m_denied) {
            if (m_script->deniedOpens > 0)
                --m_script->deniedOpens;
            return nullptr;
        }
        if (!m_script->openable.contains(path))
            return nullptr;
        return std::make_unique<Device>(m_script);
    }
    QString errorText() const override { return QStringLiteral("fake"); }
    QStringList receiverNodePaths(uint16_t, uint16_t) override { return m_script->nodePaths; }
    bool lastOpenDenied() const override { return m_denied; }

    // The vendor and product ids are fixed, so a test varies only the path, usage page and usage.
    static HidInterfaceInfo interface(const QString &path, uint16_t usagePage, uint16_t usage)
    {
        HidInterfaceInfo info;
        info.path = path;
        info.vendorId = 0xABC8;
        info.productId = 0xCA01;
        info.usagePage = usagePage;
        info.usage = usage;
        return info;
    }

private:
    class Device : public HidDevice
    {
    public:
        explicit Device(std::shared_ptr<FakeHidScript> script)
            : m_script(std::move(script))
        {
        }
        bool canWait() const override { return m_script->canWait; }
        int waitRead(uint8_t *data, size_t length) override
        {
            std::unique_lock lock(m_script->mutex);
            // Waits at most 50 ms; the predicate absorbs spurious wakeups, and a timeout with
            // nothing queued returns 0, like an empty read.
            m_script->changed.wait_for(lock, std::chrono::milliseconds(50),
                [this] { return m_script->cancelled || !m_script->reports.empty(); });
            if (m_script->cancelled || m_script->reports.empty())
                return 0;
            return take(data, length);
        }
        void cancelWait() override
        {
            {
                std::lock_guard lock(m_script->mutex);
                m_script->cancelled = true;
            }
            m_script->changed.notify_all();
        }
        // The deque is shared with another thread only when canWait is set, so only then is the
        // lock taken.
        int read(uint8_t *data, size_t length) override
        {
            if (m_script->canWait) {
                std::lock_guard lock(m_script->mutex);
                return m_script->reports.empty() ? 0 : take(data, length);
            }
            return take(data, length);
        }
        // Callers hold the mutex whenever canWait is set. An empty entry is popped and returned as
        // the read error -1. A longer report is cut to length and its rest is lost: a 6-byte
        // report read into 4 bytes copies 4 and returns 4.
        int take(uint8_t *data, size_t length)
        {
            if (m_script->reports.empty())
                return 0;
            const QByteArray report = m_script->reports.front();
            m_script->reports.pop_front();
            if (report.isEmpty())
                return -1;
            const size_t n = std::min(length, size_t(report.size()));
            memcpy(data, report.constData(), n);
            return int(n);
        }
        int write(const uint8_t *data, size_t length) override
        {
            // Every write succeeds and reports its whole length as written.
            m_script->written << QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
            return int(length);
        }
        bool setNonblocking(bool) override { return true; }
        QString errorText() const override { return QStringLiteral("fake"); }

    private:
        std::shared_ptr<FakeHidScript> m_script;
    };

    std::shared_ptr<FakeHidScript> m_script;
    // The outcome of the latest openPath, which lastOpenDenied returns.
    bool m_denied = false;
};
