/*
 * Turns failure counts into pauses that double up to maxMs, and keeps a hold on new saves that
 * only moves later until cleared.
 */
#include "VelSavePauses.h"

#include <algorithm>

int VelSavePauses::backoffMs(int failures) const
{
    qint64 pause = m_backoff.firstMs;
    for (int i = 1; i < failures && pause < m_backoff.maxMs; ++i)
        pause *= 2;
    return int(std::min<qint64>(pause, m_backoff.maxMs));
}

int VelSavePauses::failed(int attempts, qint64 now)
{
    ++m_streak;
    // With streak 3 and firstMs 5000, backoffMs gives 5000, 10000, 20000, so the pause is at least
    // 20000 ms.
    const int pause = std::max(backoffMs(std::max(attempts, 1)), backoffMs(m_streak));
    m_holdUntil = std::max(m_holdUntil, now + backoffMs(m_streak));
    return pause;
}
