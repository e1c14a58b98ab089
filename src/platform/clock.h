#pragma once
// The millisecond clock (a 32-bit counter that wraps after 2^32 ms) and the short sleep.
#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds from a monotonic source, wrapping; the stand-in for timeGetTime.
uint32_t TickCount();

// Sleeps for the given milliseconds; the stand-in for Sleep.
void SleepMs(unsigned ms);

// Tests replace the clock; an empty function restores the real one.
void SetTestClock(std::function<uint32_t()> clock);

} // namespace platform
