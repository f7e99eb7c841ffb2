#pragma once

#include <QString>

#include <functional>

// The calls that reach the recording HUD and the caption window from the
// voice sessions. Until the windows exist the texts go to the log; the GUI
// (or a test) installs what actually draws them. Every call is made on the
// main thread.
class VelRecordingOverlayHook
{
public:
    struct Hooks {
        // Recording HUD: show with a text (the clock starts), then close with
        // a closing text.
        std::function<void(const QString &text, qint64 type)> showRecordView;
        std::function<void(const QString &text)> finishRecordView;
        // Caption window: show the texts (the window appears), update them
        // only while the window is visible, hide it after its short delay.
        std::function<void(const QString &text, const QString &translation)> showCaption;
        std::function<void(const QString &text, const QString &translation)> updateVisibleCaption;
        std::function<void()> dismissCaption;
    };

    static void showRecordView(const QString &text, qint64 type);
    static void finishRecordView(const QString &text);
    static void showCaption(const QString &text, const QString &translation);
    static void updateVisibleCaption(const QString &text, const QString &translation);
    static void dismissCaption();

    static void install(Hooks hooks);
};
