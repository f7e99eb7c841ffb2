// A bare loop that sleeps 8 ms at a time beside a measurement: how far it
// oversleeps is the machine's own stall, not the app's. Benchmarks report it
// next to their latencies.
#pragma once

#include <QList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class StallProbe
{
public:
    StallProbe()
    {
        m_thread = std::thread([this] {
            while (m_running) {
                const auto before = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
                const double over
                    = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before)
                          .count()
                    - 8000.0;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_oversleepUs << std::max(0.0, over);
            }
        });
    }
    ~StallProbe() { stop(); }
    StallProbe(const StallProbe &) = delete;
    StallProbe &operator=(const StallProbe &) = delete;

    // Ends the loop; each oversleep in µs.
    QList<double> stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_oversleepUs;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_running {true};
    std::mutex m_mutex;
    QList<double> m_oversleepUs;
};
