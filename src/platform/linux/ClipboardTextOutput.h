#pragma once

#include "platform/TextOutput.h"

// Clipboard (and the PRIMARY selection) plus a synthesized paste keystroke on
// X11: Ctrl+V, or the focused terminal's own paste binding (a terminal takes
// Ctrl+V as a control character and inserts nothing); see TerminalPasteKeys.
class ClipboardTextOutput : public TextOutput
{
public:
    // Reads the class of the window that has the input focus (lower case).
    using FocusClassProbe = std::function<QStringList()>;

    explicit ClipboardTextOutput(KeyPoster poster, FocusClassProbe probe = nullptr);
    ~ClipboardTextOutput() override;
    Result paste(const QString &text) override;

    // The focused window's WM_CLASS name and class, lower case; empty when
    // there is no X display.
    QStringList focusedWindowClass();

private:
    struct _XDisplay *display();
    void letTheTerminalSeeTheClipboard();

    // Opened on the first paste and kept: opening a connection costs more
    // than the rest of a paste together.
    struct _XDisplay *m_display = nullptr;
    bool m_triedDisplay = false;
    KeyPoster m_poster;
    FocusClassProbe m_probe;
    bool m_toldNoPaste = false;
    // Counts the pastes begun; one that waits learns whether another took
    // the clipboard meanwhile.
    quint64 m_generation = 0;
};
