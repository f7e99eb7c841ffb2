#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// Puts text into the application that has the keyboard focus: the clipboard
// (this app keeps owning it, so the target can read it), then that window's
// paste keystroke.
class TextOutput
{
public:
    enum class Result {
        Pasted, // on the clipboard and the paste keystroke posted
        ClipboardOnly, // on the clipboard, but this session has no way to paste
        Failed, // not even the clipboard took it
        // On the clipboard and the paste keystroke posted, on a desktop that
        // gives no evidence whether the focused window read it (X11: the
        // keystroke goes out through XTest, and nothing tells a clipboard
        // manager's read from the window's)
        Sent,
    };
    // Posts one key event with the app's key code and modifier flags (see
    // KeyEventPoster); false when it could not.
    using KeyPoster = std::function<bool(uint16_t keyCode, uint64_t modifierFlags, bool keyDown)>;

    using Done = std::function<void(Result)>;

    virtual ~TextOutput() = default;
    virtual Result paste(const QString &text) = 0;
    // The same, the result handed to `done` (on the main thread) once it is
    // known. An output that must wait for the desktop (a consent dialog, the
    // target reading the clipboard) answers later without blocking; the
    // others answer at once.
    virtual void pasteThen(const QString &text, Done done)
    {
        const Result result = paste(text);
        if (done)
            done(result);
    }

    // Window classes whose paste keystroke is Ctrl+Shift+V (most terminals), all
    // lower case; `extra` adds the user's own.
    static QStringList terminalWindowClasses(const QStringList &extra = {});

    static std::unique_ptr<TextOutput> create(KeyPoster poster);
    using Factory = std::function<std::unique_ptr<TextOutput>(KeyPoster poster)>;
    static void setFactory(Factory factory);
};
