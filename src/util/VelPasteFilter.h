#pragma once

#include <QString>

// What may be typed into another application. Speech never produces control
// characters, but a reply of the cloud may carry them, and a terminal runs
// what follows a newline (or an escape sequence) as if the user had typed it.
class VelPasteFilter
{
public:
    struct Result {
        QString text; // the text without control characters
        int removed = 0; // how many were taken out
        QString removedCodes; // the distinct ones, "U+000A U+001B", for the log
    };
    // Takes out every C0 control (U+0000–U+001F, newline, CR and tab
    // included), DEL and every C1 control (U+0080–U+009F). Everything else
    // stays: CJK, emoji, right-to-left marks, spaces.
    static Result clean(const QString &text);
    static bool isControl(char32_t code);
};
