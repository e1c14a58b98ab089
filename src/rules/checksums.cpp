/*
 * Computes sums and CRCs over a span of bytes, keeping no state between calls. The CRC functions
 * go byte by byte through 256-entry tables worked out at compile time, so a table and its loop
 * must agree on direction: reflected tables go with right shifts.
 */
#include "rules/checksums.h"

#include <array>

namespace rules {

namespace {

// Entry i is what eight single-bit steps make of byte i alone. A reflected CRC starts it in the
// low byte and shifts right; otherwise it starts in the top byte and shifts left.
template <typename T, T poly, bool reflected> constexpr std::array<T, 256> CrcTable() {
    std::array<T, 256> table{};
    constexpr int bits = int(sizeof(T) * 8);
    for (unsigned i = 0; i < 256; ++i) {
        T c;
        if constexpr (reflected) {
            c = T(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? T((c >> 1) ^ poly) : T(c >> 1);
        } else {
            c = T(T(i) << (bits - 8));
            for (int k = 0; k < 8; ++k)
                c = (c >> (bits - 1)) & 1 ? T(T(c << 1) ^ poly) : T(c << 1);
        }
        table[i] = c;
    }
    return table;
}

constexpr auto kModbus = CrcTable<uint16_t, 0xA001, true>();
constexpr auto kCcitt = CrcTable<uint16_t, 0x1021, false>();
constexpr auto kCrc32 = CrcTable<uint32_t, 0xEDB88320u, true>();

} // namespace

uint8_t Sum8(std::span<const uint8_t> bytes) {
    uint8_t s = 0;
    for (uint8_t b : bytes)
        s = uint8_t(s + b);
    return s;
}

uint8_t Xor8(std::span<const uint8_t> bytes) {
    uint8_t s = 0;
    for (uint8_t b : bytes)
        s ^= b;
    return s;
}

uint8_t Lrc8(std::span<const uint8_t> bytes) {
    // For 01 03 the sum is 04 and the result FC.
    return uint8_t(-Sum8(bytes));
}

uint16_t Crc16Modbus(std::span<const uint8_t> bytes) {
    uint16_t c = 0xFFFF;
    for (uint8_t b : bytes)
        c = uint16_t((c >> 8) ^ kModbus[(c ^ b) & 0xFF]);
    return c;
}

uint16_t Crc16CcittFalse(std::span<const uint8_t> bytes) {
    uint16_t c = 0xFFFF;
    for (uint8_t b : bytes)
        c = uint16_t((c << 8) ^ kCcitt[((c >> 8) ^ b) & 0xFF]);
    return c;
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes)
        c = (c >> 8) ^ kCrc32[(c ^ b) & 0xFF];
    return c ^ 0xFFFFFFFFu;
}

} // namespace rules
