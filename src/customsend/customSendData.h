#pragma once
// What the custom send keeps between ticks and windows: the data page's block, the trigger
// pages and the per-channel marks. The session owns one; the project file saves and loads it.
#include "customsend/triggerData.h"
#include "customsend/triggerPages.h"
#include "data/byteBuffer.h"

#include <array>
#include <cstdint>
#include <vector>

struct CustomSendData {
    // The data page's block, as last taken from its editor or set by a copy, a drop or a load.
    ByteBuffer data;
    // One record per trigger tab, in tab order; never empty.
    std::vector<TRIGGERDATA> pages = std::vector<TRIGGERDATA>(1);
    // Per channel, how many bytes at the start of its buffer trigger matching has consumed.
    std::array<int32_t, kTriggerMarkCount> marks{};
    // The misses of earlier trigger checks, while nothing rewrote a buffer.
    TriggerCheckMemo memo;
};
