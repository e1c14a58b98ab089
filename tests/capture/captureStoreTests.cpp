/*
 * Checks how traffic is recorded and read back: connections are opened in a store, payloads and
 * ends are added with times the test chooses, and the records come back through ForEach, either
 * from an index or through a cursor. Opening a connection is a record too, and all connections
 * share one numbering from 0, so the expected counts and indexes include the opens. Payloads are
 * generated from a seed, which lets a test rebuild them for comparison. Address parsing and the
 * clock have tests of their own.
 */
#include "capture/captureStore.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The EXPECTs do not stop the caller: if an address fails to parse, the test is marked failed but
// still gets a connection.
CaptureConnection Tcp4(int channel, uint16_t peerPort) {
    CaptureConnection c;
    c.channel = channel;
    EXPECT_TRUE(ParseCaptureAddress("127.0.0.1", c.local.address));
    EXPECT_TRUE(ParseCaptureAddress("127.0.0.1", c.peer.address));
    c.local.port = 5020;
    c.peer.port = peerPort;
    return c;
}

// Byte i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15. The first byte equals the seed, and
// the limit and cursor tests use that to tell which record they are reading.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

std::vector<CaptureRecord> All(const CaptureStore& s, uint64_t from = 0) {
    std::vector<CaptureRecord> out;
    s.ForEach(from, [&](const CaptureRecord& r) { out.push_back(r); });
    return out;
}

} // namespace

TEST(CaptureAddress, ParsesIpv4AndIpv6AndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        bool v6;
        const char* back; // the address as written again
    } cases[] = {
        {"127.0.0.1", true, false, "127.0.0.1"},
        {"::1", true, true, "::1"},
        {"[2001:db8::5]", true, true, "2001:db8::5"},
        {"::ffff:192.0.2.7", true, false, "192.0.2.7"}, // a v4 peer on a dual-stack socket
        {"", false, false, ""},
        {"1.2.3", false, false, ""},
        {"256.1.1.1", false, false, ""},
        {"localhost", false, false, ""},
        {"1.2.3.4:80", false, false, ""},
        {"[::1", false, false, ""},
        {"0123456789012345678901234567890123456789012345678901234567890123456789", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CaptureAddress a;
        // A marker value, so that a refused text can be seen to leave the caller's address
        // unwritten.
        a.bytes[0] = 0xee;
        EXPECT_EQ(ParseCaptureAddress(c.text, a), c.ok);
        if (!c.ok) {
            EXPECT_EQ(a.bytes[0], 0xee) << "left untouched";
            continue;
        }
        EXPECT_EQ(a.v6, c.v6);
        // The text is the normal form, not the input: brackets are gone and a mapped IPv4 address
        // comes back as plain IPv4.
        EXPECT_EQ(CaptureAddressText(a), c.back);
    }
}

TEST(CaptureStore, KeepsRecordsInOrderWithTimesKindsAndBytes) {
    CaptureStore s;
    const uint32_t a = s.Open(Tcp4(0, 40000), 1'000'000);
    const uint32_t b = s.Open(Tcp4(1, 40001), 1'000'005);
    // Sizes around the varint steps and beyond one chunk; a time step back (a clock set by hand).
    struct Step {
        uint32_t conn;
        CaptureKind kind;
        size_t size;
        int64_t t;
    } steps[] = {
        {a, CaptureKind::Received, 1, 1'000'010},         {b, CaptureKind::Sent, 127, 1'000'010},
        {a, CaptureKind::Sent, 128, 1'200'000},           {b, CaptureKind::Received, 16384, 999'000},
        {a, CaptureKind::Received, 70000, 5'000'000'000}, {b, CaptureKind::FinByPeer, 0, 5'000'000'001},
        {a, CaptureKind::ResetByUs, 0, 5'000'000'002},
    };
    // End kinds carry no bytes and go through End; the others go through Add. The size doubles as
    // the seed, cut to 8 bits: 70000 gives 112.
    for (const Step& st : steps) {
        if (CaptureEnds(st.kind))
            s.End(st.conn, st.kind, st.t);
        else
            s.Add(st.conn, st.kind, Bytes(st.size, uint8_t(st.size)), st.t);
    }
    const auto rows = All(s);
    ASSERT_EQ(rows.size(), 2u + std::size(steps));
    EXPECT_EQ(rows[0].kind, CaptureKind::Opened);
    EXPECT_EQ(rows[1].timeUs, 1'000'005);
    // The two opens hold indexes 0 and 1, so step i is record i + 2.
    for (size_t i = 0; i < std::size(steps); ++i) {
        const CaptureRecord& r = rows[i + 2];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.index, i + 2);
        EXPECT_EQ(r.connection, steps[i].conn);
        EXPECT_EQ(r.kind, steps[i].kind);
        EXPECT_EQ(r.timeUs, steps[i].t);
        EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.end()),
                  Bytes(steps[i].size, uint8_t(steps[i].size)));
    }
    // Nine records have indexes 0 to 8; reading from 5 leaves four.
    EXPECT_EQ(All(s, 5).size(), rows.size() - 5) << "a cursor reads from its index on";
    EXPECT_EQ(s.Connection(b)->channel, 1);
    EXPECT_EQ(s.Connection(a)->peer.port, 40000);
}

TEST(CaptureStore, IgnoresEmptyUnknownAndAfterEndRecords) {
    CaptureStore s;
    const uint32_t a = s.Open(Tcp4(0, 40000), 10);
    s.Add(a, CaptureKind::Received, {}, 11);
    // No connection was opened under a + 7, so neither this nor the End below may leave a record.
    s.Add(a + 7, CaptureKind::Received, Bytes(3, 0), 12);
    // The first end is final: the second end and the late bytes are ignored, leaving just the open
    // and this one.
    s.End(a, CaptureKind::FinByUs, 13);
    s.End(a, CaptureKind::ResetByPeer, 14);
    s.Add(a, CaptureKind::Sent, Bytes(3, 0), 15);
    s.End(a + 7, CaptureKind::FinByUs, 16);
    const auto rows = All(s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].kind, CaptureKind::FinByUs);
}

TEST(CaptureStore, ReceptionsCostAFewBytesBesideTheirBytes) {
    CaptureStore s;
    const uint32_t a = s.Open(Tcp4(0, 40000), 0);
    // Taken after the open, so its cost stays out of the per-record average.
    const uint64_t before = s.StoredBytes();
    for (int i = 0; i < 10000; ++i)
        s.Add(a, CaptureKind::Received, Bytes(16, uint8_t(i)), 1'000'000 + i * 250);
    EXPECT_LE(s.StoredBytes() - before, 10000u * (16 + 5));
}

TEST(CaptureStore, LimitsDropTheOldestAndCountThem) {
    struct Case {
        const char* what;
        CaptureLimits limits;
        uint64_t kept;
    } cases[] = {
        {"record limit", {1 << 30, 10}, 10},
        // Each record: 1 head + 1 time step + 1 length + 100 bytes.
        {"byte limit", {103 * 25, 1 << 30}, 25},
        {"both, bytes first", {103 * 5, 8}, 5},
        {"the newest stays even alone over the limit", {10, 1 << 30}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStore s;
        s.SetLimits(c.limits);
        CaptureConnection conn = Tcp4(3, 40000);
        const uint32_t a = s.Open(conn, 0);
        // With the open at index 0, record i has index, time and first byte all equal to i.
        // Keeping 10 of the 101 records therefore means 91 dropped, and the oldest one left shows
        // 91 in all three.
        for (int i = 1; i <= 100; ++i)
            s.Add(a, CaptureKind::Received, Bytes(100, uint8_t(i)), i);
        EXPECT_EQ(s.RecordCount(), c.kept);
        EXPECT_EQ(s.DroppedRecords(), 101 - c.kept);
        const auto rows = All(s);
        ASSERT_EQ(rows.size(), c.kept);
        EXPECT_EQ(rows.back().timeUs, 100);
        EXPECT_EQ(rows.front().timeUs, int64_t(101 - c.kept)) << "times stay right after a drop";
        EXPECT_EQ(rows.front().bytes[0], uint8_t(101 - c.kept));
        EXPECT_EQ(s.FirstIndex(), 101 - c.kept);
        // Its open record is dropped in each case, so the connection's data must not depend on
        // that record.
        ASSERT_NE(s.Connection(a), nullptr) << "an open connection stays known";
    }
}

TEST(CaptureStore, LoweredLimitDropsAtOnceAndEndedConnectionsGoWithTheirRecords) {
    CaptureStore s;
    std::vector<uint32_t> ids;
    // Three ended connections give three records each and the open one gives two, 11 in all. A
    // limit of 3 keeps indexes 8 to 10: the end of ids[2], then the open and the bytes of ids[3].
    for (int i = 0; i < 4; ++i) {
        ids.push_back(s.Open(Tcp4(i, uint16_t(40000 + i)), i * 10));
        s.Add(ids.back(), CaptureKind::Sent, Bytes(50, 1), i * 10 + 1);
        if (i < 3)
            s.End(ids.back(), CaptureKind::FinByPeer, i * 10 + 2);
    }
    const uint64_t storedBefore = s.StoredBytes();
    s.SetLimits({1 << 30, 3});
    EXPECT_EQ(s.RecordCount(), 3u);
    EXPECT_EQ(s.DroppedRecords(), 8u);
    EXPECT_LT(s.StoredBytes(), storedBefore);
    EXPECT_EQ(s.Connection(ids[0]), nullptr);
    EXPECT_EQ(s.Connection(ids[1]), nullptr);
    EXPECT_NE(s.Connection(ids[2]), nullptr) << "its end record is still kept";
    EXPECT_NE(s.Connection(ids[3]), nullptr);

    s.Clear();
    EXPECT_EQ(s.RecordCount(), 0u);
    EXPECT_EQ(s.StoredBytes(), 0u);
    EXPECT_EQ(s.DroppedRecords(), 8u) << "a clear by the user is no drop by the limit";
    EXPECT_EQ(s.Connection(ids[2]), nullptr);
    ASSERT_NE(s.Connection(ids[3]), nullptr) << "still open: its next bytes are recorded";
    s.Add(ids[3], CaptureKind::Received, Bytes(5, 2), 100);
    // The connection that stayed open gets no second open record after the clear.
    EXPECT_EQ(All(s).size(), 1u);
    EXPECT_EQ(All(s)[0].timeUs, 100);
}

TEST(CaptureStore, NowIsMicrosecondsOfUtc) {
    const int64_t now = CaptureNowUs();
    // The bounds also catch a wrong unit: milliseconds would fall below them and nanoseconds
    // above.
    EXPECT_GT(now, int64_t(1'700'000'000) * 1'000'000); // after 2023
    EXPECT_LT(now, int64_t(4'000'000'000) * 1'000'000);
}

TEST(CaptureStore, CursorResumesAcrossChunksAndDropsReadingEachRecordOnce) {
    struct Case {
        const char* what;
        CaptureLimits limits;
        int readEvery; // records added between reads, at most
    } cases[] = {
        {"no drops", {uint64_t(1) << 40, uint64_t(1) << 40}, 13},
        {"drops behind the reader", {uint64_t(1) << 40, 40}, 13},
        {"drops past the reader within a chunk", {uint64_t(1) << 40, 40}, 97},
        {"whole chunks dropped past the reader", {200 * 1024, uint64_t(1) << 40}, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStore s;
        s.SetLimits(c.limits);
        const uint32_t id = s.Open(Tcp4(0, 40000), 0);
        // The open fills index 0, so the record of a step has index step + 1 and its time is its
        // index minus 1.
        std::vector<std::pair<size_t, uint8_t>> added(1); // per index: size and seed (the open: none)
        CaptureCursor cursor;
        uint64_t expectNext = 0;
        for (int step = 0; step < 3000; ++step) {
            // Mostly small records, now and then one of 20-40 KiB across chunk ends.
            const size_t size = step % 37 == 0 ? 20000 + size_t(step % 5) * 5000 : 1 + size_t(step * 7 % 300);
            s.Add(id, CaptureKind::Received, Bytes(size, uint8_t(step)), step);
            added.push_back({size, uint8_t(step)});
            // Makes the gaps between reads uneven. Every multiple of readEvery reads, since the
            // divisor is then 1, which bounds the gap. With 13, step 24 reads (24 % 12 is 0) and
            // step 20 does not (20 % 8 is 4).
            if (step % (1 + step % c.readEvery) != 0)
                continue;
            // Records dropped before the reader reached them are lost to it, so it must go on at
            // the oldest one kept.
            uint64_t next = std::max(expectNext, s.FirstIndex());
            s.ForEach(cursor, [&](const CaptureRecord& r) {
                ASSERT_EQ(r.index, next);
                ASSERT_EQ(r.bytes.size(), added[r.index].first);
                // Skips the open record, which has no first byte and does not follow the index
                // minus 1 rule for times.
                if (!r.bytes.empty()) {
                    ASSERT_EQ(r.bytes[0], added[r.index].second);
                    ASSERT_EQ(r.timeUs, int64_t(r.index) - 1);
                }
                ++next;
            });
            // A failed ASSERT in the lambda leaves only the lambda and skips the increment, so
            // next falls short and this check ends the test.
            ASSERT_EQ(next, s.NextIndex());
            expectNext = next;
        }
    }
}
