#pragma once

#include <QtGlobal>

// The pauses of the save queue: after a failed step the save waits, longer
// after each failure of its own, and while failures follow each other
// (whichever save they hit) no new save starts either; the service or the
// network is the likely cause. A step that succeeds ends the run of failures.
class VelSavePauses
{
public:
    struct Backoff {
        int firstMs = 5000;
        int maxMs = 5 * 60 * 1000;
    };

    void setBackoff(const Backoff &backoff) { m_backoff = backoff; }
    // The pause that follows this many failures: doubling from the first, up
    // to the longest.
    int backoffMs(int failures) const;

    // A step failed at `now` (monotonic ms) for a save that has failed
    // `attempts` times: the pause before its next try. Every save is held
    // back meanwhile, for the pause the run of failures has reached.
    int failed(int attempts, qint64 now);
    // A step succeeded: the run of failures is over.
    void stepSucceeded() { m_streak = 0; }
    // A save completed, or everything is to be tried now: nothing is held back.
    void clear()
    {
        m_streak = 0;
        m_holdUntil = 0;
    }
    void releaseHold() { m_holdUntil = 0; }
    // No new save starts before then.
    qint64 holdUntil() const { return m_holdUntil; }

private:
    Backoff m_backoff;
    qint64 m_holdUntil = 0;
    int m_streak = 0; // failures in a row, over all saves
};
