/*
 * Refusals collect in m_waiting and reach the user as one notice at most once per kGapMs. The
 * first refusal after a quiet spell is shown at once; later ones wait on the single-shot timer
 * until the gap has passed, then go out together. A dropped entry is logged by name up to
 * kDroppedLinesLogged times; after that it is only counted, and the count is logged in one line
 * two seconds after the first unlogged drop. Either way it then joins the refusals as a kept file.
 */
#include "VelSaveNotices.h"

#include "platform/DesktopNotifier.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelSanboxFileManager.h"
#include "util/VelLog.h"

#include <QElapsedTimer>

namespace {

qint64 now()
{
    // The clock starts at its first use, so its values are only ever compared with each other,
    // never with wall time.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

VelSaveNotices::VelSaveNotices(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &VelSaveNotices::show);
    m_droppedSummary.setSingleShot(true);
    connect(&m_droppedSummary, &QTimer::timeout, this, [this] {
        if (m_droppedQuiet > 0)
            velLog(QStringLiteral("另有 %1 个待保存录音不是本应用的录音文件，已丢弃").arg(m_droppedQuiet));
        m_droppedQuiet = 0;
    });
}

void VelSaveNotices::dropped(const QString &filePath, const QString &reason)
{
    if (m_droppedLogged < kDroppedLinesLogged) {
        ++m_droppedLogged;
        velLog(QStringLiteral("待保存录音不是本应用的录音文件，已丢弃（%1）：%2").arg(reason, filePath));
    } else {
        ++m_droppedQuiet;
        // The summary timer is not restarted while active, so a burst of drops is counted into the
        // single line it will log.
        if (!m_droppedSummary.isActive())
            m_droppedSummary.start(2000);
    }
    refused(filePath, true);
}

void VelSaveNotices::refused(const QString &filePath, bool fileKept)
{
    m_waiting.append({filePath, fileKept});
    // While the timer runs, the new refusal only joins the batch that the timer's show will tell.
    if (m_timer.isActive())
        return;
    // A m_lastNotice of -1 means no notice yet and counts as a full gap, so the first refusal is
    // shown at once. With the last notice 3000 ms ago, the timer starts for 7000 ms.
    const qint64 since = m_lastNotice < 0 ? kGapMs : now() - m_lastNotice;
    if (since >= kGapMs)
        show();
    else
        m_timer.start(int(kGapMs - since));
}

void VelSaveNotices::show()
{
    if (m_waiting.isEmpty())
        return;
    QString body;
    // A single refusal names its file and says whether it still exists; several give only their
    // count and the recordings folder.
    if (m_waiting.size() == 1) {
        const Refusal &refusal = m_waiting.first();
        body = refusal.fileKept ? RakLocalizedString::rakAppLocalizedString(
                   QStringLiteral("录音未能保存到云端，已保存在本地：%1"))
                                      .arg(refusal.filePath)
                                : RakLocalizedString::rakAppLocalizedString(
                                    QStringLiteral("录音未能保存到云端，录音文件已不存在：%1"))
                                      .arg(refusal.filePath);
    } else {
        body = RakLocalizedString::rakAppLocalizedString(
            QStringLiteral("%1 个录音未能保存到云端，已保存在本地：%2"))
                   .arg(m_waiting.size())
                   .arg(VelSanboxFileManager::sharedManager().recordingsDirectory());
    }
    m_waiting.clear();
    m_lastNotice = now();
    const QString title = QStringLiteral("Travik Vazade");
    if (m_notify)
        m_notify(title, body);
    else
        DesktopNotifier::notify(title, body);
}
