/*
 * Holds the byte width and byte order of the binary formats and the names of the time formats as
 * compile-time tables. A template piece carries a small number in its format, and the renderer
 * uses it directly as an index, so rows and enum values have to stay in step.
 */
#pragma once
// The named formats of template fields, shared by the parser and the renderer.
#include <array>
#include <cstdint>
#include <string_view>

namespace rules::formats {

struct Binary {
    std::string_view name;
    uint8_t size;
    bool bigEndian;
};

// len8 len16be … and counter:8 16be …: index = format.
inline constexpr std::array<Binary, 5> kWidths{
    {{"8", 1, true}, {"16be", 2, true}, {"16le", 2, false}, {"32be", 4, true}, {"32le", 4, false}}};
// One past the last row of kWidths, so it must move if a width is added. It has no row because a
// decimal counter's size depends on its digits.
inline constexpr uint8_t kCounterDecimal = 5;

enum Checksum : uint8_t {
    Sum8,
    Xor8,
    Lrc8,
    Crc16Modbus,
    Crc16ModbusBe,
    Crc16Ccitt,
    Crc16CcittLe,
    Crc32,
    Crc32Le
};
// Row n belongs to enum value n: Crc16Modbus is 3, and row 3 says two bytes, low byte first. A new
// checksum also needs its own case in Render, where the default computes Crc32.
inline constexpr std::array<Binary, 9> kChecksums{{{"sum8", 1, true},
                                                   {"xor8", 1, true},
                                                   {"lrc8", 1, true},
                                                   {"crc16modbus", 2, false},
                                                   {"crc16modbusbe", 2, true},
                                                   {"crc16ccitt", 2, true},
                                                   {"crc16ccittle", 2, false},
                                                   {"crc32", 4, true},
                                                   {"crc32le", 4, false}}};

// The last two are four raw bytes; the others are rendered as text.
enum Time : uint8_t { Iso, Hms, Date, Http, Unix32Be, Unix32Le };
inline constexpr std::array<std::string_view, 6> kTimes{"iso", "hms", "date", "http", "unix32be", "unix32le"};

} // namespace rules::formats
