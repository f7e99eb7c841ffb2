#pragma once

#include <QString>

#include <functional>
#include <memory>

// The screen magnifier of the session, switched explicitly where the desktop
// allows it. Chosen once at start-up (create()); every call reports whether
// the desktop really did what was asked, so the app's "zoom is on" flag
// follows what happened, never what was requested.
class DesktopZoom
{
public:
    enum class Kind {
        DesktopSettings, // GNOME, Cinnamon: the magnifier settings through GSettings
        GlobalShortcuts, // KDE Plasma: the zoom actions of its global-shortcut service
        Lens, // no desktop zoom: a magnifying lens window of our own
        ShortcutToggle, // only the desktop's toggle shortcut is known
    };

    virtual ~DesktopZoom() = default;

    virtual Kind kind() const = 0;
    // Shown in logs: "GNOME (GSettings)", "KDE Plasma (D-Bus)", …
    virtual QString name() const = 0;

    // Turns zoom on or off; false when the desktop refused (logged once, in
    // words that say why).
    virtual bool setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;
    // One zoom step in (true) or out (false) while zoom is on.
    virtual bool step(bool zoomIn) = 0;

    // The same switch without waiting for the desktop: `answer` runs later on
    // the calling thread with what the desktop did (at once where the answer
    // is at hand). Never blocks the caller; what the app's flag follows.
    using Answer = std::function<void(bool done)>;
    virtual void requestEnabled(bool on, Answer answer)
    {
        const bool done = setEnabled(on);
        if (answer)
            answer(done);
    }
    // One zoom step without waiting; a refusal is logged when it comes.
    virtual void requestStep(bool zoomIn) { step(zoomIn); }
    // At quit: waits (briefly, bounded) until what was asked has reached the
    // desktop.
    virtual void finish() { }
    // Opens the desktop's own accessibility (zoom) settings; false where the
    // desktop has none.
    virtual bool openSettings() { return false; }

    // The zoom of this session: GSettings on GNOME and Cinnamon, the global
    // shortcuts on KDE Plasma, the lens on any other X11 desktop, the toggle
    // shortcut where a desktop is named whose settings cannot be reached.
    static std::unique_ptr<DesktopZoom> create();
    using Factory = std::function<std::unique_ptr<DesktopZoom>()>;
    static void setFactory(Factory factory);
};
