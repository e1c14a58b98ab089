#include "log/logStore.h"

#include <QTime>
#include <gtest/gtest.h>

#include <string>

namespace {

struct Call {
    uint32_t type;
    int32_t channel;
    std::string bytes;
    bool nullBytes = false;
};

const int kMs = QTime(9, 5, 3, 42).msecsSinceStartOfDay();
const QString kSource = QStringLiteral("サーバモード"), kPeer = QStringLiteral("192.168.0.10");

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// Feeds the calls to a store and to BuildLogRecords alike.
void Feed(const std::vector<Call>& calls, LogStore& store, std::vector<SOCKETDATA>& built) {
    const QString time = LogTimeText(QTime::fromMSecsSinceStartOfDay(kMs));
    for (const Call& c : calls) {
        const auto* p = c.nullBytes ? nullptr : reinterpret_cast<const uint8_t*>(c.bytes.data());
        const auto n = static_cast<int32_t>(c.bytes.size());
        const int a = store.Append(c.type, c.channel, n, p, kMs, kSource, kPeer);
        const int b = BuildLogRecords(c.type, c.channel, n, p, time, kSource, kPeer, built);
        EXPECT_EQ(a, b) << "type " << c.type << ", " << c.bytes.size() << " bytes";
    }
}

void ExpectSame(const SOCKETDATA& a, const SOCKETDATA& b, size_t i) {
    EXPECT_EQ(a.channel, b.channel) << i;
    EXPECT_EQ(a.type, b.type) << i;
    EXPECT_EQ(a.time, b.time) << i;
    EXPECT_EQ(a.text, b.text) << i;
    EXPECT_EQ(a.ascii, b.ascii) << i;
}

} // namespace

// Every record read back is the one BuildLogRecords builds: events, chunk edges, zero bytes,
// CR LF, CP932, calls that span the arena's 64 KiB blocks, and calls that record nothing.
TEST(LogStore, RecordsReadBackAsBuildLogRecordsBuildsThem) {
    const std::vector<Call> calls = {
        {LOG_START, -1, ""},
        {LOG_CLIENT_IN, 4, ""},
        {LOG_RECEIVE, 4, std::string("AB\0C\r\nxyz", 9)},
        {LOG_SEND, -1, std::string(17, 'q')},
        {LOG_RECEIVE, 999, "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD OK \x82"}, // a lead byte cut off
        {LOG_RECEIVE, 1, Pattern(65536 - 100)},
        {LOG_RECEIVE, 2, Pattern(150001)}, // begins near a block's end and spans two more
        {LOG_RECEIVE, 2, ""},              // no bytes: nothing
        {LOG_RECEIVE, 2, "abc", true},     // missing bytes: nothing
        {4, 0, ""},                        // the unused code
        {10, 0, "x"},                      // above the last code
        {LOG_NOTICE, -1, ""},
        {LOG_ERROR, -1, ""},
        {LOG_CLIENT_OUT, 4, ""},
        {LOG_SERVER_LOST, -1, ""},
        {LOG_STOP, -1, ""},
    };
    LogStore store;
    std::vector<SOCKETDATA> built;
    Feed(calls, store, built);
    ASSERT_EQ(store.Size(), built.size());
    for (size_t i = 0; i < built.size(); ++i)
        ExpectSame(store.Record(i), built[i], i);

    // A sequential visit from the middle gives the same rows as At.
    size_t next = 100;
    store.Visit(100, 200, [&](const LogStore::Row& row) {
        ExpectSame(LogStore::RecordOf(row), built[next], next);
        ++next;
    });
    EXPECT_EQ(next, 200u);
    // Beyond the end: nothing, and an empty record.
    store.Visit(built.size(), built.size() + 5, [&](const LogStore::Row&) { ADD_FAILURE(); });
    EXPECT_EQ(store.Record(built.size()).type, 0u);
}

TEST(LogStore, ASixteenByteRecordCostsUnderFortyEightBytes) {
    LogStore store;
    const std::string chunk = Pattern(16);
    const auto* p = reinterpret_cast<const uint8_t*>(chunk.data());
    for (int i = 0; i < 100000; ++i)
        store.Append(LOG_RECEIVE, i % 8, 16, p, kMs, {}, {}); // the worst case: one record per call
    EXPECT_LT(double(store.HeapBytes()) / double(store.Size()), 48.0);
    // Many records per call approach the bytes themselves.
    LogStore bulk;
    const std::string block = Pattern(1600);
    for (int i = 0; i < 1000; ++i)
        bulk.Append(LOG_SEND, 1, 1600, reinterpret_cast<const uint8_t*>(block.data()), kMs, {}, {});
    EXPECT_LT(double(bulk.HeapBytes()) / double(bulk.Size()), 18.0);
}

TEST(LogStore, ClearGivesTheMemoryBackAndStartsAtRecordZero) {
    LogStore store;
    const std::string block = Pattern(100000);
    store.Append(LOG_RECEIVE, 1, 100000, reinterpret_cast<const uint8_t*>(block.data()), kMs, {}, {});
    store.Append(LOG_START, -1, 0, nullptr, kMs, kSource, {});
    ASSERT_GT(store.HeapBytes(), 100000u);
    store.Clear();
    EXPECT_TRUE(store.Empty());
    EXPECT_EQ(store.HeapBytes(), 0u);
    store.Append(LOG_SEND, 3, 2, reinterpret_cast<const uint8_t*>("hi"), kMs, {}, {});
    ASSERT_EQ(store.Size(), 1u);
    EXPECT_EQ(store.Record(0).text, QStringLiteral("68 69 "));
    EXPECT_EQ(store.Record(0).time, QStringLiteral("09:05:03.042"));
}
