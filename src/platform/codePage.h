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

// Whether the byte starts a double-byte character in CP932.
bool IsDBCSLeadByte(uint8_t byte);

} // namespace platform
