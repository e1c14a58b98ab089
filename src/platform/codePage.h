#pragma once
// The system's ANSI code page. On Linux we stand in CP932 (Windows Shift_JIS), the code
// page of the Japanese Windows systems our users' peers and files come from.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What an unmappable character becomes, in both directions.
inline constexpr char kAnsiSubstitute = '?';
inline constexpr char16_t kWideSubstitute = u'?';

// UTF-16 text to CP932 bytes; characters CP932 cannot hold become kAnsiSubstitute.
std::string WideToAnsi(std::u16string_view text);

// CP932 bytes to UTF-16; invalid or incomplete sequences become kWideSubstitute per byte.
std::u16string AnsiToWide(std::string_view bytes);

// UTF-8 text to CP932 bytes, as WideToAnsi; invalid UTF-8 becomes kAnsiSubstitute per byte.
std::string Utf8ToAnsi(std::string_view utf8);

// The code page of what a peer sees as text (rule and script texts, the log's characters):
// CP932 as the send window, or UTF-8 for devices that speak it, one choice per project.
enum class TextCode : uint8_t { Cp932, Utf8 };
// How rule texts (UTF-8) become that code page's bytes: null where they are already.
using TextEncoderFn = std::string (*)(std::string_view utf8);
inline TextEncoderFn EncoderOf(TextCode code) { return code == TextCode::Cp932 ? &Utf8ToAnsi : nullptr; }
// A peer's bytes read in that code page; what does not decode becomes kWideSubstitute.
std::u16string DecodeText(TextCode code, std::string_view bytes);

// Whether the byte starts a double-byte character in CP932.
bool IsDBCSLeadByte(uint8_t byte);

} // namespace platform
