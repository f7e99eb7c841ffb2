#pragma once

#include <QString>
#include <QStringList>

#include <span>

// The paste keystroke a window binds by default, looked up by its WM_CLASS
// (name or class, lower case). Ctrl+V is the rule; terminals read Ctrl+V as a
// control character, so each pastes with its own binding: most take
// Ctrl+Shift+V (the clipboard); xterm, uxterm and urxvt take only
// Shift+Insert, which pastes the PRIMARY selection (the app owns both).
enum class PasteKeystroke { CtrlV, CtrlShiftV, ShiftInsert };

struct TerminalPasteKey {
    const char *windowClass;
    PasteKeystroke keystroke;
};

// Every terminal this app knows, with its default paste binding.
std::span<const TerminalPasteKey> terminalPasteKeys();

// The keystroke for a window of the given class. `userCtrlShiftV` and
// `userShiftInsert` are classes the user added in the settings file
// ("terminalWindowClasses", "terminalShiftInsertClasses").
PasteKeystroke pasteKeystrokeForWindow(const QStringList &windowClass, const QStringList &userCtrlShiftV = {},
    const QStringList &userShiftInsert = {});
