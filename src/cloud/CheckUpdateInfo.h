#pragma once

#include <QString>

#include <functional>

class QByteArray;

// Reads the review feed: a small XML document whose "underReview" element
// says "1" while this build is under store review. The home view asks it
// before it starts watching for the receiver.
class CheckUpdateInfo
{
public:
    static CheckUpdateInfo &sharedManager();

    // Fetches the feed without blocking and calls the block on the main
    // thread once the flag is known. Only an explicit "1" answers YES: a feed
    // that cannot be fetched in time, cannot be parsed or has no
    // "underReview" element answers NO, so the mouse keeps working offline.
    void checkVersion(std::function<void(bool underReview)> checkCallBack);

    QString underReview() const { return m_underReview; }
    bool ReviewBool() const { return m_ReviewBool; }

    // How long a fetch may take before it counts as failed.
    static int fetchTimeoutMs();
    static void setFetchTimeoutMsForTesting(int ms);

    // The "underReview" text of a feed document; found is false when the
    // document has no complete element of that name.
    static QString parseUnderReview(const QByteArray &xml, bool *found);

private:
    CheckUpdateInfo() = default;
    void finish(const std::function<void(bool)> &callback, bool fetched, const QByteArray &data,
        const QString &error);

    QString m_underReview;
    bool m_ReviewBool = false;
    std::function<void(bool)> m_checkCallBack;
};
