// ByteBuffer against std::vector<uint8_t>: the same operations give the same bytes, and growth
// (through the heap, into a mapping of its own and within it) keeps what was held.
#include "data/byteBuffer.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <sys/mman.h>
#include <unistd.h>
#include <random>
#include <vector>

namespace {

using Reference = std::vector<uint8_t>;

void ExpectSame(const ByteBuffer& b, const Reference& r) {
    ASSERT_EQ(b.size(), r.size());
    ASSERT_GE(b.capacity(), b.size());
    ASSERT_TRUE(b.empty() == r.empty());
    ASSERT_TRUE(b.size() == 0 || std::memcmp(b.data(), r.data(), r.size()) == 0);
}

Reference Pattern(size_t n, uint32_t seed) {
    Reference r(n);
    std::mt19937 gen(seed);
    for (auto& v : r)
        v = static_cast<uint8_t>(gen());
    return r;
}

} // namespace

// Appends of random sizes, as the receive step makes them, up to well past the size where a
// block becomes a mapping: every byte is still there after every growth.
TEST(ByteBufferTest, GrowthKeepsEveryByte) {
    constexpr size_t kTotal = size_t(48) << 20;
    const Reference all = Pattern(kTotal, 7);
    ByteBuffer b;
    std::mt19937 gen(11);
    size_t done = 0, capacity = 0, growths = 0;
    while (done < kTotal) {
        const size_t n = std::min<size_t>(kTotal - done, 1 + gen() % 3000);
        b.insert(b.end(), all.data() + done, all.data() + done + n);
        done += n;
        if (b.capacity() != capacity) {
            ++growths;
            capacity = b.capacity();
            // After each growth the whole block is compared, not only its new end.
            ASSERT_EQ(std::memcmp(b.data(), all.data(), done), 0) << "after growing to " << capacity;
        }
    }
    ASSERT_EQ(b.size(), kTotal);
    EXPECT_EQ(std::memcmp(b.data(), all.data(), kTotal), 0);
    EXPECT_GT(capacity, ByteBuffer::kMappedFrom);
    EXPECT_LT(growths, 64u); // geometric growth, not one per append
}

// Random operations of the interface the code uses, each checked against a vector doing the
// same; sizes cross the mapping threshold both ways.
TEST(ByteBufferTest, OperationsMatchAVector) {
    std::mt19937 gen(5);
    ByteBuffer b;
    Reference r;
    const Reference source = Pattern(size_t(1) << 20, 3);
    for (int step = 0; step < 4000; ++step) {
        const int op = int(gen() % 13);
        const size_t pos = r.empty() ? 0 : gen() % (r.size() + 1);
        const size_t n = (gen() % 4 == 0) ? gen() % 400000 : gen() % 300;
        const size_t from = gen() % (source.size() - n);
        switch (op) {
        case 0: { // push_back
            const uint8_t v = uint8_t(gen());
            b.push_back(v);
            r.push_back(v);
            break;
        }
        case 1: // insert a range anywhere
            b.insert(b.begin() + pos, source.begin() + from, source.begin() + from + n);
            r.insert(r.begin() + pos, source.begin() + from, source.begin() + from + n);
            break;
        case 2: // insert a count of one value
            b.insert(b.begin() + pos, n % 50, uint8_t(n));
            r.insert(r.begin() + pos, n % 50, uint8_t(n));
            break;
        case 3: { // erase a range
            const size_t end = std::min(r.size(), pos + n % 1000);
            b.erase(b.begin() + pos, b.begin() + end);
            r.erase(r.begin() + pos, r.begin() + end);
            break;
        }
        case 4: // resize, growing or shrinking
            b.resize(n);
            r.resize(n);
            break;
        case 5: // resize with a value
            b.resize(pos + n % 5000, 0xA5);
            r.resize(pos + n % 5000, 0xA5);
            break;
        case 6:
            if (step % 7 == 0) {
                b.clear();
                r.clear();
            }
            break;
        case 7:
            b.assign(source.begin() + from, source.begin() + from + n);
            r.assign(source.begin() + from, source.begin() + from + n);
            break;
        case 8: { // copy, then the copy goes on alone
            ByteBuffer copy(b);
            ExpectSame(copy, r);
            copy.push_back(1);
            ExpectSame(b, r);
            b = copy;
            r.push_back(1);
            break;
        }
        case 9: { // move out and back
            ByteBuffer moved(std::move(b));
            ExpectSame(moved, r);
            EXPECT_TRUE(b.empty());
            b = std::move(moved);
            break;
        }
        case 10: // insert its own bytes (the source lies inside the block that grows or moves)
            if (!r.empty()) {
                const size_t k = std::min(r.size() - pos, n);
                const size_t at = gen() % 2 ? r.size() : gen() % (r.size() + 1);
                const Reference part(r.begin() + pos, r.begin() + pos + k);
                b.insert(b.begin() + at, b.data() + pos, b.data() + pos + k);
                r.insert(r.begin() + at, part.begin(), part.end());
            }
            break;
        case 11:
            b.shrink_to_fit();
            break;
        case 12:
            b.reserve(n + r.size());
            ASSERT_GE(b.capacity(), n + r.size());
            break;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(b, r)) << "step " << step << " op " << op;
        if (r.size() > (size_t(3) << 20)) { // keep the run small
            b.resize(r.size() / 4);
            r.resize(r.size() / 4);
        }
    }
}

// What the code relies on beyond the bytes: a grown size reads as zeros even where earlier
// bytes lay, comparisons, iteration and the conversions to and from a vector.
TEST(ByteBufferTest, InterfaceBehaviours) {
    ByteBuffer b(size_t(1) << 20, 0xFF); // a mapping
    b.resize(10);
    b.resize(size_t(1) << 20);
    EXPECT_EQ(std::count(b.begin() + 10, b.end(), 0), std::ptrdiff_t((size_t(1) << 20) - 10));
    b.clear();
    b.resize(100, 7);
    EXPECT_EQ(std::accumulate(b.begin(), b.end(), 0), 700);

    const ByteBuffer x{1, 2, 3}, y{1, 2, 4}, prefix{1, 2};
    EXPECT_TRUE(x == ByteBuffer({1, 2, 3}));
    EXPECT_TRUE(x != y);
    EXPECT_TRUE(x < y);
    EXPECT_TRUE(prefix < x);
    EXPECT_TRUE(ByteBuffer() == ByteBuffer());
    EXPECT_EQ(x.front(), 1);
    EXPECT_EQ(x.back(), 3);
    EXPECT_EQ(Reference(x.rbegin(), x.rend()), (Reference{3, 2, 1}));

    const Reference v{9, 8, 7};
    const ByteBuffer fromVector = v;
    const Reference toVector = fromVector;
    EXPECT_TRUE(fromVector == v);
    EXPECT_EQ(toVector, v);

    ByteBuffer a{1}, c{2, 3};
    swap(a, c);
    EXPECT_TRUE(a == ByteBuffer({2, 3}));
    EXPECT_TRUE(c == ByteBuffer({1}));
    c = {4, 5, 6};
    EXPECT_EQ(c.size(), 3u);
}

namespace {
// The resident pages of [from, from + n), by mincore.
size_t ResidentPages(const uint8_t* from, size_t n) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t at = reinterpret_cast<uintptr_t>(from) / page * page;
    const size_t pages = (reinterpret_cast<uintptr_t>(from) + n - at + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (::mincore(reinterpret_cast<void*>(at), pages * page, in.data()) != 0)
        return 0;
    return size_t(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}
} // namespace

// A mapped block's pages come in ahead of the appends, a step at a time, not one fault per page
// as the bytes reach them; the range a caller is given to fault in itself lies inside the room
// and past what the buffer already brought in, and appends afterwards keep every byte.
TEST(ByteBufferTest, PagesComeInAheadOfTheAppends) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const Reference all = Pattern(size_t(6) << 20, 9);
    ByteBuffer b;
    for (size_t at = 0; at < (40 << 10); at += 1024)
        b.append(all.data() + at, 1024); // into a mapping of its own
    ASSERT_GE(b.capacity(), ByteBuffer::kMappedFrom);
    // Past the end, within the room: pages that nothing wrote are in already.
    const size_t ahead = b.capacity() - b.size();
    ASSERT_GT(ahead, 2 * page);
    EXPECT_GE(ResidentPages(b.data() + b.size(), ahead) * page, ahead - page);

    uint8_t* from = nullptr;
    size_t done = b.size();
    const size_t n = b.ReserveAhead(size_t(4) << 20, &from);
    ASSERT_GT(n, 0u);
    EXPECT_GE(b.capacity(), b.size() + (size_t(4) << 20));
    EXPECT_GE(from, b.data());
    EXPECT_LE(from + n, b.data() + b.capacity());
    EXPECT_GE(from + n, b.data() + b.size() + (size_t(4) << 20));
    platform::PrefaultPages(from, n);
    EXPECT_EQ(ResidentPages(from, n), (n + page - 1) / page);
    uint8_t* again = nullptr;
    EXPECT_EQ(b.ReserveAhead(size_t(4) << 20, &again), 0u); // told once
    for (; done < all.size(); done += 1024)
        b.append(all.data() + done, std::min<size_t>(1024, all.size() - done));
    ASSERT_EQ(b.size(), all.size());
    EXPECT_EQ(std::memcmp(b.data(), all.data(), all.size()), 0);

    ByteBuffer small; // on the heap: nothing to hand out
    small.append(all.data(), 100);
    EXPECT_EQ(small.ReserveAhead(100, &again), 0u);
    EXPECT_GE(small.capacity(), 200u);
}
