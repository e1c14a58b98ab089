#pragma once
// Helpers of the pcapng tests: captures of known traffic and a minimal block reader of our own,
// so the writer is checked against the format, not against itself.
#include "capture/captureStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pcaptest {

inline CaptureConnection Connection(int channel, const char* local, uint16_t localPort, const char* peer,
                                    uint16_t peerPort, bool weConnected = false) {
    CaptureConnection c;
    c.channel = channel;
    EXPECT_TRUE(ParseCaptureAddress(local, c.local.address));
    EXPECT_TRUE(ParseCaptureAddress(peer, c.peer.address));
    c.local.port = localPort;
    c.peer.port = peerPort;
    c.weConnected = weConnected;
    return c;
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed * 31 + i * 13 + (i >> 8));
    return b;
}

inline std::vector<uint8_t> Text(const char* s) {
    return {s, s + std::strlen(s)};
}

// One block of a pcapng file as read back.
struct Block {
    uint32_t type = 0;
    std::vector<uint8_t> body; // between the length fields
};

inline uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(Be16(p)) << 16 | Be16(p + 2);
}

// Splits a file into blocks, checking each block's two length fields agree.
inline std::vector<Block> ReadBlocks(const std::vector<uint8_t>& f) {
    std::vector<Block> out;
    size_t at = 0;
    while (at + 12 <= f.size()) {
        const uint32_t length = Le32(&f[at + 4]);
        EXPECT_EQ(length % 4, 0u);
        EXPECT_GE(length, 12u);
        if (length < 12 || at + length > f.size()) {
            ADD_FAILURE() << "block at " << at << " runs past the end";
            break;
        }
        EXPECT_EQ(Le32(&f[at + length - 4]), length) << "trailing length of block at " << at;
        out.push_back({Le32(&f[at]), std::vector<uint8_t>(f.begin() + at + 8, f.begin() + at + length - 4)});
        at += length;
    }
    EXPECT_EQ(at, f.size());
    return out;
}

// The internet checksum over bytes: 0 when a header holds its right checksum.
inline uint16_t Checksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i < n; i += 2)
        sum += uint32_t(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

} // namespace pcaptest
