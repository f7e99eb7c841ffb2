#pragma once

#include <QPoint>

#include <functional>
#include <memory>

// Follows the global pointer while someone needs it (a presenter tool on
// screen), without a global event hook. The handler gets the pointer in Qt's
// global coordinates (top-left origin), on the main thread, only when it has
// moved.
class PointerTracker
{
public:
    using Handler = std::function<void(const QPoint &globalPosition)>;

    virtual ~PointerTracker() = default;

    virtual void start(Handler moved) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // For logs and measurements: "xi2-raw-motion" or "poll".
    virtual const char *method() const = 0;

    // The cheapest tracker this session offers: XInput2 raw motion on X11,
    // polling at the screen's refresh rate otherwise.
    static std::unique_ptr<PointerTracker> create();
    static std::unique_ptr<PointerTracker> createPolling();
    using Factory = std::function<std::unique_ptr<PointerTracker>()>;
    static void setFactory(Factory factory);

protected:
    // Takes the handler and the pointer's position at the start.
    void follow(Handler moved);
    void unfollow() { m_moved = nullptr; }
    // Reads the pointer and tells the handler when it has moved since last time.
    void reportIfMoved();
    QPoint lastPosition() const { return m_last; }

private:
    Handler m_moved;
    QPoint m_last;
};
