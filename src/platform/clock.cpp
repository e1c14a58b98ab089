/*
 * Returns milliseconds from the steady clock cut to 32 bits, or whatever an installed test
 * function answers; SleepMs sleeps for real even then.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>
#include <utility>

namespace platform {
namespace {
// Built on first use, so it is ready even for a call during static initialisation.
std::function<uint32_t()>& TestClock() {
    static std::function<uint32_t()> clock;
    return clock;
}
} // namespace

uint32_t TickCount() {
    if (TestClock())
        return TestClock()();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint32_t>(ms);
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SetTestClock(std::function<uint32_t()> clock) { TestClock() = std::move(clock); }

} // namespace platform
