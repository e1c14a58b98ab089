#pragma once
// The custom send's module-wide objects. They live as long as the system runs, outlast the
// window, and are what the project file saves and loads.
#include "customsend/triggerData.h"
#include "data/byteBuffer.h"

#include <array>
#include <cstdint>
#include <vector>

// One trigger mark per entry of the engine's channel buffers (1000 server channels and the
// client-mode buffer).
inline constexpr int kTriggerMarkCount = 1001;

// The data page's block, as last taken from its editor or set by a copy, a drop or a load.
extern ByteBuffer customData;
// One record per trigger tab, in tab order; never empty.
extern std::vector<TRIGGERDATA> triggerPages;
// Per channel, how many bytes at the start of its buffer trigger matching has consumed.
extern std::array<int32_t, kTriggerMarkCount> triggerMarks;

// The start-up state: no custom data, one enabled page with empty blocks, every mark at 0.
void ResetCustomSendObjects();
