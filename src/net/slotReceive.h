#pragma once
#include <cstdint>

// What one receive step got: length > 0 bytes received, 0 nothing (or peer closed), -1 failed.
struct SlotReceive {
    int32_t length = 0;
    int64_t timeUs = 0; // when its bytes were read (wall clock, microseconds); 0 unknown
    uint8_t data[1024];
};
