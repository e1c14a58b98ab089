/*
 * Defines the custom send's shared state and the reset that restores its starting values.
 */
#include "customsend/customSendObjects.h"

ByteBuffer customData;
std::vector<TRIGGERDATA> triggerPages(1);
std::array<int32_t, kTriggerMarkCount> triggerMarks{};

void ResetCustomSendObjects() {
    customData.clear();
    triggerPages.assign(1, TRIGGERDATA{});
    triggerMarks.fill(0);
}
