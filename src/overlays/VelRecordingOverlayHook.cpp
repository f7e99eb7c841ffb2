/*
 * Forwards the voice sessions' HUD and caption calls to callbacks held in one function-local Hooks
 * value. Each call posts a lambda through VelMainThread::run; the lambda reads the hooks when it
 * runs and skips any that is empty, so calls made before install do nothing beyond logging. The
 * two record-view calls log their text at call time, and the caption calls do not log. install
 * replaces all five callbacks at once.
 */
#include "VelRecordingOverlayHook.h"

#include "util/VelLog.h"
#include "util/VelMainThread.h"

namespace {
VelRecordingOverlayHook::Hooks &hooks()
{
    static VelRecordingOverlayHook::Hooks installed;
    return installed;
}
} // namespace

void VelRecordingOverlayHook::showRecordView(const QString &text, qint64 type)
{
    velLog(QStringLiteral("录音浮窗：%1").arg(text));
    VelMainThread::run([text, type] {
        if (hooks().showRecordView)
            hooks().showRecordView(text, type);
    });
}

void VelRecordingOverlayHook::finishRecordView(const QString &text)
{
    velLog(QStringLiteral("录音浮窗结束：%1").arg(text));
    VelMainThread::run([text] {
        if (hooks().finishRecordView)
            hooks().finishRecordView(text);
    });
}

void VelRecordingOverlayHook::showCaption(const QString &text, const QString &translation)
{
    VelMainThread::run([text, translation] {
        if (hooks().showCaption)
            hooks().showCaption(text, translation);
    });
}

void VelRecordingOverlayHook::updateVisibleCaption(const QString &text, const QString &translation)
{
    VelMainThread::run([text, translation] {
        if (hooks().updateVisibleCaption)
            hooks().updateVisibleCaption(text, translation);
    });
}

void VelRecordingOverlayHook::dismissCaption()
{
    VelMainThread::run([] {
        if (hooks().dismissCaption)
            hooks().dismissCaption();
    });
}

void VelRecordingOverlayHook::install(Hooks installed)
{
    // A Hooks value with some members left empty turns those calls into no-ops.
    hooks() = std::move(installed);
}
