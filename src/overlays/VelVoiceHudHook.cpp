/*
 * Runs each voice HUD call on the main thread through whichever callbacks install() stored; with
 * none installed, only the log lines are left. Each callback sits in a function-local static that
 * install() overwrites.
 */
#include "VelVoiceHudHook.h"

#include "util/VelLog.h"
#include "util/VelMainThread.h"

namespace {
VelVoiceHudHook::Show &showHook()
{
    static VelVoiceHudHook::Show hook;
    return hook;
}
VelVoiceHudHook::Dismiss &dismissHook()
{
    static VelVoiceHudHook::Dismiss hook;
    return hook;
}
VelVoiceHudHook::Finish &finishHook()
{
    static VelVoiceHudHook::Finish hook;
    return hook;
}
} // namespace

void VelVoiceHudHook::showSpeechView(const QString &text, qint64 type, qint64 bleEvent)
{
    velLog(QStringLiteral("语音浮窗：%1").arg(text));
    // The text is captured by value, since the caller's string may be gone by the time the main
    // thread runs this.
    VelMainThread::run([text, type, bleEvent] {
        if (showHook())
            showHook()(text, type, bleEvent);
    });
}

void VelVoiceHudHook::dismissSpeechView(double afterSeconds)
{
    VelMainThread::run([afterSeconds] {
        if (dismissHook())
            dismissHook()(afterSeconds);
    });
}

void VelVoiceHudHook::dismissWithFinishString(const QString &text, double afterSeconds)
{
    velLog(QStringLiteral("语音浮窗结束：%1").arg(text));
    VelMainThread::run([text, afterSeconds] {
        // With no finish hook, it falls back to dismiss: an empty text hides at once (delay 0),
        // any other text waits afterSeconds.
        if (finishHook())
            finishHook()(text, afterSeconds);
        else if (dismissHook())
            dismissHook()(text.isEmpty() ? 0 : afterSeconds);
    });
}

// Replaces all three hooks; the default null finish clears any earlier one.
void VelVoiceHudHook::install(Show show, Dismiss dismiss, Finish finish)
{
    showHook() = std::move(show);
    dismissHook() = std::move(dismiss);
    finishHook() = std::move(finish);
}
