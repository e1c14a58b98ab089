#pragma once
// A fixed set of slot numbers, walked in ascending order at the cost of the set bits:
// Poll touches only the slots that have something to do.
#include "platform/qrAssert.h"

#include <array>
#include <bit>
#include <cstdint>

namespace net {

template <int N> class SlotBits {
public:
    void Set(int i) {
        QR_CHECK(i >= 0 && i < N, return);
        words[i >> 6] |= uint64_t{1} << (i & 63);
    }
    void Reset(int i) {
        QR_CHECK(i >= 0 && i < N, return);
        words[i >> 6] &= ~(uint64_t{1} << (i & 63));
    }
    bool Test(int i) const {
        QR_CHECK(i >= 0 && i < N, return false);
        return (words[i >> 6] >> (i & 63)) & 1;
    }
    void Clear() { words.fill(0); }
    bool Any() const {
        for (uint64_t w : words)
            if (w != 0)
                return true;
        return false;
    }

    // Calls f(i) for every set bit, lowest first. f may change the set; each group of 64
    // bits is walked as it was when the walk reached it.
    template <typename F> void ForEach(F&& f) const {
        for (int w = 0; w < kWords; ++w) {
            uint64_t bits = words[w];
            while (bits != 0) {
                int i = w * 64 + std::countr_zero(bits);
                bits &= bits - 1;
                f(i);
            }
        }
    }

private:
    static constexpr int kWords = (N + 63) / 64;
    std::array<uint64_t, kWords> words{};
};

} // namespace net
