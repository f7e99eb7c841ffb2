#pragma once

#include <QtGlobal>

// The key codes the receiver reports (one byte of its key-event report). A
// voice session's kind is the code of the key that started it, so these
// numbers are also what `pressType` and the HUD icons are keyed by.
namespace VelKeyCode {
inline constexpr qint64 MKeyDoubleClick = 0x70; // 112
inline constexpr qint64 MKeyClick = 0x71; // 113
inline constexpr qint64 MKeyHoldStart = 0x72; // 114
inline constexpr qint64 MKeyHoldEnd = 0x73; // 115
// Two recording keys (and two caption keys) share one session kind each;
// either release code ends whichever of recording or captions runs.
inline constexpr qint64 RecordingStart = 0x74; // 116
inline constexpr qint64 RecordingEnd = 0x75; // 117
inline constexpr qint64 RecordingStartAlt = 0x76; // 118
inline constexpr qint64 RecordingEndAlt = 0x77; // 119
inline constexpr qint64 VolumeUp = 0x78; // 120
inline constexpr qint64 VolumeDown = 0x79; // 121
inline constexpr qint64 CaptionsStart = 0x7A; // 122
inline constexpr qint64 CaptionsEnd = 0x7B; // 123
inline constexpr qint64 CaptionsStartAlt = 0x7C; // 124
inline constexpr qint64 CaptionsEndAlt = 0x7D; // 125
inline constexpr qint64 VoiceTypingStart = 0x85; // 133
inline constexpr qint64 VoiceTypingEnd = 0x86; // 134
inline constexpr qint64 VoiceSearchStart = 0x87; // 135
inline constexpr qint64 VoiceSearchEnd = 0x88; // 136
inline constexpr qint64 VoiceTranslationStart = 0x89; // 137
inline constexpr qint64 VoiceTranslationEnd = 0x8A; // 138
} // namespace VelKeyCode
