/*
 * Retries a refused receiver open on a single-shot timer. denied stores the attempt and schedules
 * tryAgain after each pause in g_retryDelaysMs. After the last pause, startWatching alerts once,
 * watches the device node and keeps checking at g_watchIntervalMs. A success or cancel() tears
 * down the timer, the watcher and the state. The delays and the alert hook are file statics shared
 * by every instance.
 */
#include "VelReceiverAccessRetry.h"

#include "device/VelDeviceScan.h"
#include "device/VelMyUtils.h"
#include "settings/RakLocalizedString.h"
#include "util/VelLog.h"

#include <QFileSystemWatcher>
#include <QTimer>

namespace {
// 0.5 + 1 + 1.5 + 3 s: about 6 s in all, which covers a rule that udev is
// still applying as the receiver arrives.
std::vector<int> g_retryDelaysMs = {500, 1000, 1500, 3000};
// Pause between checks once the retries are used up and the node is watched.
int g_watchIntervalMs = 10000;
// Empty means showPermissionAlert presents the standard alert.
VelReceiverAccessRetry::AlertHook g_alertHook;

} // namespace

VelReceiverAccessRetry::VelReceiverAccessRetry(QObject *parent)
    : QObject(parent)
{
}

VelReceiverAccessRetry::~VelReceiverAccessRetry() = default;

std::vector<int> VelReceiverAccessRetry::retryDelaysMs()
{
    // Returned by value: a caller gets a copy, not the shared list.
    return g_retryDelaysMs;
}

int VelReceiverAccessRetry::watchIntervalMs()
{
    return g_watchIntervalMs;
}

// Affects every instance, but only for timers started after the call.
void VelReceiverAccessRetry::setDelaysForTesting(std::vector<int> retryDelaysMs, int watchIntervalMs)
{
    g_retryDelaysMs = std::move(retryDelaysMs);
    g_watchIntervalMs = watchIntervalMs;
}

void VelReceiverAccessRetry::setAlertHook(AlertHook hook)
{
    g_alertHook = std::move(hook);
}

void VelReceiverAccessRetry::showPermissionAlert()
{
    // A hook replaces the alert completely.
    if (g_alertHook) {
        g_alertHook();
        return;
    }
    VelMyUtils::Alert alert;
    alert.style = VelMyUtils::Alert::Warning;
    alert.messageText = localized("没有权限打开接收器");
    alert.informativeText
        = localized("请在终端中运行以下命令安装接收器的 udev 规则，接收器随后会自动打开，无需重新插入：")
        + QStringLiteral("\n\n") + VelDeviceScan::udevRuleInstallCommand();
    alert.buttons << localized("知道了");
    // The single button needs no answer, so the response is ignored.
    VelMyUtils::presentAlert(alert, [](qint64) {});
}

void VelReceiverAccessRetry::denied(const QString &node, Attempt attempt)
{
    // A refusal while retries run changes nothing: not the count, and not the node, even if it
    // differs.
    if (m_attempt)
        return;
    m_attempt = std::move(attempt);
    m_node = node;
    m_retriesDone = 0;
    velLog(QStringLiteral("没有权限打开接收器 %1：稍后重试").arg(node));
    scheduleNext();
}

void VelReceiverAccessRetry::cancel()
{
    // Clearing m_attempt first makes any tryAgain still in flight return at once. Clearing
    // m_alerted lets the next cycle alert again.
    m_attempt = nullptr;
    m_watching = false;
    m_alerted = false;
    // Gone later: this may run inside the timer's or the watcher's own signal.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer.clear();
    }
    if (m_watcher) {
        // Disconnected before deleteLater so a pending fileChanged cannot call tryAgain on the
        // torn-down state.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher.clear();
    }
}

void VelReceiverAccessRetry::scheduleNext()
{
    // One timer is created and reused for every pause.
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &VelReceiverAccessRetry::tryAgain);
    }
    const std::vector<int> delays = retryDelaysMs();
    // With the default list, m_retriesDone 0, 1, 2, 3 picks 500, 1000, 1500 and 3000 ms; at 4 or
    // while watching it picks watchIntervalMs. start() on a running timer restarts it, so a
    // watcher-triggered check pushes the slow check back.
    m_timer->start(m_watching || m_retriesDone >= delays.size() ? watchIntervalMs() : delays[m_retriesDone]);
}

void VelReceiverAccessRetry::tryAgain()
{
    if (!m_attempt)
        return;
    // Copied because the attempt may call cancel(), which would destroy m_attempt while it is
    // still running.
    const Attempt attempt = m_attempt;
    // Only the initial retries are counted; watching checks are unlimited.
    if (!m_watching)
        ++m_retriesDone;
    if (attempt()) {
        velLog(QStringLiteral("接收器已可打开：%1").arg(m_node));
        cancel();
        return;
    }
    // The attempt may have ended everything (the receiver went away).
    if (!m_attempt)
        return;
    // Once the fourth default retry fails, the class switches to watching; the slow timer keeps
    // running alongside.
    if (!m_watching && m_retriesDone >= retryDelaysMs().size())
        startWatching();
    scheduleNext();
}

void VelReceiverAccessRetry::startWatching()
{
    m_watching = true;
    // The alert is shown once per cycle from denied to cancel.
    if (!m_alerted) {
        m_alerted = true;
        velLog(QStringLiteral("接收器仍无法打开：请安装 udev 规则（%1）")
                   .arg(VelDeviceScan::udevRuleInstallCommand()));
        showPermissionAlert();
    }
    // A rule that is applied changes the node's mode or access list, which
    // the watcher sees at once; the slow timer covers what it cannot see.
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
            if (m_watching)
                tryAgain();
        });
    }
    // An empty node leaves only the slow timer; the contains check avoids adding the same path
    // twice.
    if (!m_node.isEmpty() && !m_watcher->files().contains(m_node))
        m_watcher->addPath(m_node);
}
