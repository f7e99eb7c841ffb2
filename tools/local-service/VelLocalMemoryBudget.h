#pragma once

#include <QtGlobal>

#include <atomic>

// One budget for what clients make the service hold: request bodies being
// received, replies waiting to be sent and speech audio waiting for the
// decoder, over all connections together. Whoever holds bytes adds them and
// takes them back; a new body or more audio is refused while the total is over
// the limit, so many clients together cannot take more than one may.
namespace VelLocalMemoryBudget {

// Changed from the main thread and the offline recognizer's thread.
inline std::atomic<qint64> &heldBytes()
{
    static std::atomic<qint64> held {0};
    return held;
}

inline qint64 &limitBytes()
{
    static qint64 limit = qint64(96) * 1024 * 1024;
    return limit;
}

inline void change(qint64 delta)
{
    heldBytes() += delta;
}

inline bool over()
{
    return heldBytes() > limitBytes();
}

} // namespace VelLocalMemoryBudget
