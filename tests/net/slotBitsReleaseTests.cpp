// The slot set as a release build has it: a slot number outside the set is refused, not
// written past the set's words.
#ifndef NDEBUG
#define NDEBUG
#endif
#include "net/slotBits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SlotBitsRelease, NumbersOutsideTheSetAreRefused) {
    net::SlotBits<64> bits; // one word: 64 would be the next word's first bit
    testing::internal::CaptureStderr();
    for (int i : {64, 65, 127, -1, -64}) {
        bits.Set(i);
        EXPECT_FALSE(bits.Test(i)) << i;
        bits.Reset(i);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("check failed"), std::string::npos);
    bits.Set(63);
    std::vector<int> seen;
    bits.ForEach([&](int i) { seen.push_back(i); });
    EXPECT_EQ(seen, std::vector<int>{63});
}

} // namespace
