#pragma once
// The checksums an answer template can compute over a part of the answer.
#include <cstdint>
#include <span>

namespace rules {

uint8_t Sum8(std::span<const uint8_t> bytes);
uint8_t Xor8(std::span<const uint8_t> bytes);
// Two's complement of the 8-bit sum: the bytes plus it sum to zero.
uint8_t Lrc8(std::span<const uint8_t> bytes);
// CRC-16/MODBUS: polynomial 8005 reflected (A001), initial FFFF; sent low byte first.
uint16_t Crc16Modbus(std::span<const uint8_t> bytes);
// CRC-16/CCITT-FALSE: polynomial 1021, initial FFFF, not reflected, no final XOR.
uint16_t Crc16CcittFalse(std::span<const uint8_t> bytes);
// CRC-32 (ISO-HDLC, as zlib and Ethernet): polynomial 04C11DB7 reflected, initial and final XOR FFFFFFFF.
uint32_t Crc32(std::span<const uint8_t> bytes);

} // namespace rules
