#pragma once
// What the rule parsers share: the error they report and the small scanners of hex digits and
// escapes, so that a match and an answer read the same way.
#include "platform/hexDigit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Marks the reasons for lupdate (this library knows no Qt); the windows and the headless runner
// show them translated.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace rules {

// Turns the UTF-8 of a rule's text into the bytes the peer reads (its code page). Only runs that
// hold a non-ASCII character are given: every code page we speak keeps ASCII as it is. Null: UTF-8.
using TextEncoder = std::string (*)(std::string_view utf8);

// Where a rule text stops parsing and why. position counts characters (not bytes) from 1, as the
// editor shows them; reason is the Japanese text shown after it.
struct ParseError {
    int position = 0;
    std::string reason;
    // A reason that carries a value: its text with "%1" (looked up for translation) and the value.
    std::string pattern;
    std::string value;
    // "3文字目: 16進数字が必要です"
    std::string Message() const;
};

// The character position (from 1) of the byte at offset in UTF-8 text.
// Fail with a reason that carries one value ("%1" in pattern).
bool FailWith(ParseError* error, std::string_view text, size_t offset, std::string_view pattern,
              std::string value);

int CharPosition(std::string_view text, size_t offset);

// Fills *error with the position of offset in text and reason; answers false for `return Fail(...)`.
bool Fail(ParseError* error, std::string_view text, size_t offset, std::string_view reason);

using platform::HexDigit;

// Reads the two hex digits of a byte at text[i]: answers the byte and moves i past them. When
// text[i] is no hex digit, fills *error with notHex there; when the second one is missing, with
// kHexDigitNeeded at it; answers -1 either way.
int ReadHexByte(std::string_view text, size_t& i, std::string_view notHex, ParseError* error);

bool IsSpace(char c);

// A capture number at text[at] == '$': `$N` (one digit) or `${NN}`. Answers it and sets *width to
// the characters it took; -1 when no number follows.
int ReadCaptureNumber(std::string_view text, size_t at, size_t* width);

// Reads the escape that starts at text[i] == '\\' (r, n, t, 0, \\, xNN and those in `literal`,
// which stand for themselves). Answers the byte and moves i past the escape; on a bad escape fills
// *error and answers -1.
int ReadEscape(std::string_view text, size_t& i, std::string_view literal, ParseError* error);

// Reasons shared by the parsers.
inline constexpr std::string_view kHexDigitNeeded = QT_TRANSLATE_NOOP("Rules", "16進数字が必要です");
inline constexpr std::string_view kUnknownEscape = QT_TRANSLATE_NOOP("Rules", "不明なエスケープです");
inline constexpr std::string_view kEscapeHexNeeded =
    QT_TRANSLATE_NOOP("Rules", "\\x の後に16進数字2桁が必要です");

} // namespace rules
