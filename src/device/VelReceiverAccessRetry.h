#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QFileSystemWatcher;
class QTimer;

// What follows an open of the receiver refused for lack of permission. The
// udev rule may still be applying when the receiver arrives, so the open is
// tried again a few times over about 6 s; then the user is told once how to
// install the rule, and the node is watched so that the receiver opens by
// itself once this user may read it, without plugging it in again.
class VelReceiverAccessRetry : public QObject
{
    Q_OBJECT
public:
    // Tries the open again; true when it succeeded.
    using Attempt = std::function<bool()>;

    explicit VelReceiverAccessRetry(QObject *parent = nullptr);
    ~VelReceiverAccessRetry() override;

    // An open of `node` was refused. Starts the retries unless they already
    // run (an attempt that is refused again lands here too).
    void denied(const QString &node, Attempt attempt);
    // The receiver opened or went away: no more attempts, and the next
    // refusal may alert again.
    void cancel();

    bool isActive() const { return bool(m_attempt); }
    bool isWatching() const { return m_watching; }

    // The pauses before each retry, then the pause between checks while
    // watching. Tests shorten them.
    static std::vector<int> retryDelaysMs();
    static int watchIntervalMs();
    static void setDelaysForTesting(std::vector<int> retryDelaysMs, int watchIntervalMs);

    // Shows the alert (the standard alert by default; tests count it).
    using AlertHook = std::function<void()>;
    static void setAlertHook(AlertHook hook);
    static void showPermissionAlert();

private:
    void scheduleNext();
    void tryAgain();
    void startWatching();

    Attempt m_attempt;
    QString m_node;
    size_t m_retriesDone = 0;
    bool m_watching = false;
    bool m_alerted = false;
    QPointer<QTimer> m_timer;
    QPointer<QFileSystemWatcher> m_watcher;
};
