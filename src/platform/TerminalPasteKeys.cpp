#include "TerminalPasteKeys.h"

#include <algorithm>
#include <array>

namespace {
// Checked against each terminal's default key bindings; the ones Debian
// packages are driven end to end by the terminal paste test.
constexpr std::array kTerminalPasteKeys {
    TerminalPasteKey {"xterm", PasteKeystroke::ShiftInsert},
    TerminalPasteKey {"uxterm", PasteKeystroke::ShiftInsert},
    // Ctrl+Shift in urxvt starts its keysym entry mode.
    TerminalPasteKey {"urxvt", PasteKeystroke::ShiftInsert},
    TerminalPasteKey {"rxvt", PasteKeystroke::ShiftInsert},
    TerminalPasteKey {"st-256color", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"gnome-terminal", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"gnome-terminal-server", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"konsole", PasteKeystroke::CtrlShiftV},
    // Konsole and Yakuake as KWin's window list names them on Wayland.
    TerminalPasteKey {"org.kde.konsole", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"org.kde.yakuake", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"xfce4-terminal", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"mate-terminal", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"lxterminal", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"qterminal", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"terminator", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"tilix", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"guake", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"yakuake", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"alacritty", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"kitty", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"foot", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"footclient", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"wezterm", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"org.wezfurlong.wezterm", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"terminology", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"kgx", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"org.gnome.console", PasteKeystroke::CtrlShiftV},
    TerminalPasteKey {"ptyxis", PasteKeystroke::CtrlShiftV},
};

bool listed(const QStringList &classes, const QString &name)
{
    return std::any_of(classes.begin(), classes.end(),
        [&](const QString &entry) { return entry.trimmed().compare(name, Qt::CaseInsensitive) == 0; });
}
} // namespace

std::span<const TerminalPasteKey> terminalPasteKeys()
{
    return kTerminalPasteKeys;
}

PasteKeystroke pasteKeystrokeForWindow(
    const QStringList &windowClass, const QStringList &userCtrlShiftV, const QStringList &userShiftInsert)
{
    // The user's own entries win over the built-in table.
    for (const QString &name : windowClass) {
        if (listed(userShiftInsert, name))
            return PasteKeystroke::ShiftInsert;
        if (listed(userCtrlShiftV, name))
            return PasteKeystroke::CtrlShiftV;
    }
    // The class (second entry) names the program more reliably than the
    // instance name (uxterm runs as "xterm" of class "UXTerm").
    for (auto it = windowClass.rbegin(); it != windowClass.rend(); ++it) {
        for (const TerminalPasteKey &entry : kTerminalPasteKeys) {
            if (it->compare(QLatin1String(entry.windowClass), Qt::CaseInsensitive) == 0)
                return entry.keystroke;
        }
    }
    return PasteKeystroke::CtrlV;
}
