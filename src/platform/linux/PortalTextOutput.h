#pragma once

#include "platform/TextOutput.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>

class PortalRemoteDesktop;
class QTimer;

// Text output of a GNOME Wayland session, whose compositor offers no
// data-control and no virtual keyboard. The app's windows are on XWayland
// there, and the clipboard an X client owns reaches native windows whether
// or not the app has the focus; the paste key is typed through the desktop
// portal's remote-desktop session (the user is asked at the first paste).
// The paste counts as made only when the focused window then reads the
// clipboard; the answer comes later (pasteThen), the main thread never
// waiting for the portal or the user.
class PortalTextOutput : public QObject, public TextOutput
{
    Q_OBJECT
public:
    // How long the focused window may take to read the clipboard after the
    // keystroke before the paste counts as not made.
    static constexpr int kReadTimeoutMs = 500;
    // How long the paste key waits, after the consent dialog handed the
    // focus to one of the app's own windows, for that window to give it up.
    static constexpr int kFocusBackTimeoutMs = 1500;
    // How many more times the first paste key of a new session is typed
    // while no window reads the clipboard (the desktop may still drop keys
    // of a session that has just started, or the focus be on its way back
    // from the consent dialog).
    static constexpr int kFirstKeyRetries = 3;
    // How long the paste key waits for the desktop's own read of a new
    // clipboard, where the desktop reads each one (GNOME).
    static constexpr int kDesktopReadWaitMs = 150;

    explicit PortalTextOutput(std::unique_ptr<PortalRemoteDesktop> keys);
    ~PortalTextOutput() override;

    // Sets the clipboard and types the key, but cannot know yet whether it
    // landed: ClipboardOnly. Callers that report the paste use pasteThen().
    Result paste(const QString &text) override;
    void pasteThen(const QString &text, Done done) override;

    PortalRemoteDesktop &keys() { return *m_keys; }
    // Reads of the current clipboard text served so far.
    int readsServed() const { return m_reads; }

private:
    bool setClipboard(const QString &text);
    void start(const QString &text, Done done);
    void startQueuedLater();
    void keyTyped(quint64 generation, bool typed);
    void finish(Result result);
    void sendKey();
    void typing();
    void read(quint64 generation);
    void giveFocusBack(std::function<void(bool)> ready);

    std::unique_ptr<PortalRemoteDesktop> m_keys;
    quint64 m_generation = 0;
    int m_reads = 0;
    // The paste waiting for its answer: the keystroke, then the read.
    struct Waiting {
        quint64 generation = 0;
        int readsBefore = 0;
        int readsNeeded = 1;
        bool typed = false;
        bool holdingKey = false; // waiting for the desktop's own read
        bool appHadFocus = false; // one of the app's windows, when asked
        int keyAgain = 0; // how many more times an unread key is typed
        Done done;
    };
    std::unique_ptr<Waiting> m_waiting;
    // Pastes that came while one was waiting (for the consent dialog, the
    // key or the read), in order: each gets the clipboard in turn.
    struct Queued {
        QString text;
        Done done;
    };
    std::deque<Queued> m_queue;
    QTimer *m_readTimer = nullptr;
    QTimer *m_keyHold = nullptr;
    bool m_toldNoKeys = false;
    // The desktop reads each new clipboard by itself (GNOME's clipboard
    // manager), learnt from a read before the paste key.
    bool m_desktopReadsFirst = false;
};
