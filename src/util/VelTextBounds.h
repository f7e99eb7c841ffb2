#pragma once

#include <QString>

// How much of a text from the cloud the app takes. A reply may carry any
// length; each text is cut where it enters, never rendered or logged whole.
namespace VelTextBounds {
constexpr qsizetype kTitle = 4 * 1024;
constexpr qsizetype kNotes = 64 * 1024;
constexpr qsizetype kVersion = 64;
constexpr qsizetype kShareCode = 1024;
constexpr qsizetype kFileName = 255;
// A reply or value written to the log.
constexpr qsizetype kLogExcerpt = 4 * 1024;

// Cuts the text to `limit` characters (never inside a surrogate pair); true
// when it was longer.
bool cut(QString &text, qsizetype limit);
// The text as a log line shows it: the first `limit` characters, and when
// it was longer, how long it was.
QString logExcerpt(const QString &text, qsizetype limit = kLogExcerpt);
} // namespace VelTextBounds
