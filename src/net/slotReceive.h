#pragma once
#include <cstdint>

// What one receive step got: length > 0 bytes received, 0 nothing (or peer closed), -1 failed.
struct SlotReceive {
    int32_t length = 0;
    uint8_t data[1024];
};
