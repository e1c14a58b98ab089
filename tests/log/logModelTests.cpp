/*
 * Checks that LogModel turns connection, client, traffic and notice events into stored records,
 * stamps them with its clock and tells its observers of appends and clears. The fixture gives the
 * model a fixed clock, so times and dates can be compared as exact text, and Recorder keeps the
 * calls it gets in order. The central test runs the same events through the model and through
 * BuildLogRecords, then compares the records and their CSV lines. Observers here are locals that
 * die before the fixture's model, so the tests remove them before returning.
 */
#include "log/logModel.h"

#include "log/logCsv.h"

#include <QTime>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// 32703042 ms since midnight. The one-digit hour, minute and second and the two-digit milliseconds
// make missing zero padding show up in the text.
const int kMs = QTime(9, 5, 3, 42).msecsSinceStartOfDay();
const int64_t kDay = 20808; // 2026-12-21

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Writes down what it is told.
class Recorder final : public LogObserver {
public:
    void LogAppended(size_t first, size_t count) override { told.push_back({first, count}); }
    void LogCleared() override { told.push_back({kCleared, 0}); }

    // Stands in the first place of a pair for a clear. No append can start at the largest size_t,
    // so the two can't be confused.
    static constexpr size_t kCleared = size_t(-1);
    std::vector<std::pair<size_t, size_t>> told;
};

class LogModelTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test starts with an empty model.
    LogModel model{[] { return LogClock{kDay, kMs}; }};
};

} // namespace

TEST(LogSourceText, ServerModeOrTheAddress) {
    struct Case {
        bool serverMode;
        QString address, expected;
    };
    // Server mode wins over a filled address; without it the address passes through unchanged, so
    // an empty one gives an empty source.
    const Case cases[] = {
        {true, QStringLiteral("device.example"), QStringLiteral("サーバモード")},
        {true, QString(), QStringLiteral("サーバモード")},
        {false, QStringLiteral("device.example"), QStringLiteral("device.example")},
        {false, QStringLiteral("::1"), QStringLiteral("::1")},
        {false, QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogSourceText(c.serverMode, c.address), c.expected) << c.address.toStdString();
}

// An event's records keep the source and peer it came with, whatever comes later.
TEST_F(LogModelTest, AnEventKeepsTheSourceAndPeerItCameWith) {
    QString address = QStringLiteral("device.example");
    model.Add(LogEntry::Connection(LOG_START, LogSourceText(false, address)));
    // Reusing the variable and switching to server mode must leave record 0 alone: its source text
    // was worked out when its event was built.
    address = QStringLiteral("changed.example");
    model.Add(LogEntry::Connection(LOG_START, LogSourceText(true, address)));
    model.Add(LogEntry::Client(LOG_CLIENT_OUT, 7, QStringLiteral("192.168.0.10")));
    ASSERT_EQ(model.Size(), 3u);
    EXPECT_EQ(model.Record(0).text, QStringLiteral("device.example"));
    EXPECT_EQ(model.Record(0).channel, -1);
    EXPECT_EQ(model.Record(1).text, QStringLiteral("サーバモード"));
    EXPECT_EQ(model.Record(2).text, QStringLiteral("192.168.0.10"));
    EXPECT_EQ(model.Record(2).channel, 7);
    // Stamped by the model's clock, "hh:nn:ss.zzz".
    EXPECT_EQ(model.Record(0).time, QStringLiteral("09:05:03.042"));
}

TEST_F(LogModelTest, WhatMakesNoRecordTellsNoObserver) {
    Recorder seen;
    model.AddObserver(seen);
    const std::string some = "abc";
    // Besides codes that make no record, the list has traffic with a count of 0, with a count of
    // -1, and with null bytes and a count of 3.
    const LogEntry ignored[] = {
        LogEntry::Connection(4, QStringLiteral("x")),          // the unused code
        LogEntry::Connection(LOG_NOTICE, QStringLiteral("x")), // notices come through AddNotice
        LogEntry::Connection(10, QStringLiteral("x")),
        LogEntry::Traffic(LOG_RECEIVE, 0, Bytes(some), 0),
        LogEntry::Traffic(LOG_SEND, 0, Bytes(some), -1),
        LogEntry::Traffic(LOG_RECEIVE, 0, nullptr, 3),
    };
    for (const LogEntry& e : ignored)
        EXPECT_EQ(model.Add(e), 0) << e.type;
    EXPECT_EQ(model.Size(), 0u);
    EXPECT_TRUE(seen.told.empty());
    model.RemoveObserver(seen);
}

// Events in, records out, and their CSV lines are those of the records BuildLogRecords makes,
// dated.
TEST_F(LogModelTest, EventsBecomeRecordsAndTheirCsvLines) {
    std::string mixed;
    // The products wrap at 256 when cast to a byte, so i = 20 gives 260 and is stored as 4. The 40
    // bytes start with a zero and are cut into 16 + 16 + 8.
    for (int i = 0; i < 40; ++i)
        mixed.push_back(static_cast<char>(i * 13));
    const std::string sent = "=cmd\r\n";
    const QString source = QStringLiteral("host,1\n"), peer = QStringLiteral("10.0.0.1");
    const LogEntry events[] = {
        LogEntry::Connection(LOG_START, source),
        LogEntry::Client(LOG_CLIENT_IN, 3, peer),
        LogEntry::Traffic(LOG_RECEIVE, 3, Bytes(mixed), int32_t(mixed.size())), // three records
        LogEntry::Traffic(LOG_SEND, -1, Bytes(sent), int32_t(sent.size())),
        LogEntry::Client(LOG_CLIENT_OUT, 3, peer),
        LogEntry::Connection(LOG_ERROR, source),
    };
    const int counts[] = {1, 1, 3, 1, 1, 1};
    std::vector<SOCKETDATA> built;
    const QString time = LogTimeText(QTime::fromMSecsSinceStartOfDay(kMs));
    const QString dated = LogDateTimeText(kDay, time);
    for (size_t i = 0; i < std::size(events); ++i) {
        const LogEntry& e = events[i];
        EXPECT_EQ(model.Add(e), counts[i]) << i;
        BuildLogRecords(e.type, e.channel, e.count, e.bytes, time, e.sourceText, e.peer, built);
    }
    EXPECT_EQ(model.AddNotice(QStringLiteral("[警告] 切断")), 1);
    // A notice goes in as LOG_NOTICE with channel -1 and no bytes, its text in the source
    // parameter.
    BuildLogRecords(LOG_NOTICE, -1, 0, nullptr, time, QStringLiteral("[警告] 切断"), QString(), built);

    ASSERT_EQ(model.Size(), built.size());
    QByteArray lines, expected;
    model.Store().Visit(0, model.Size(), [&](const LogStore::Row& row) { AppendLogCsvLine(lines, row); });
    for (size_t i = 0; i < built.size(); ++i) {
        const SOCKETDATA r = model.Record(i);
        EXPECT_EQ(r.type, built[i].type) << i;
        EXPECT_EQ(r.channel, built[i].channel) << i;
        EXPECT_EQ(r.time, built[i].time) << i;
        EXPECT_EQ(r.text, built[i].text) << i;
        EXPECT_EQ(r.ascii, built[i].ascii) << i;
        // A record's time has no date, while a CSV line starts with date and time, so the expected
        // line is made from a copy with the time replaced.
        SOCKETDATA line = built[i];
        line.time = dated;
        expected += LogCsvLine(line);
    }
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(lines.startsWith("2026-12-21T09:05:03.042,"));
}

TEST_F(LogModelTest, ObserversAreToldOfEachAppendAndClear) {
    Recorder a, b;
    model.AddObserver(a);
    model.AddObserver(b);
    model.AddObserver(a); // once is enough
    // 33 bytes make 16 + 16 + 1, three records. With the start event as record 0 they are told as
    // {1, 3}, and the notice after them as {4, 1}. After the clear the count begins again, so the
    // stop event is {0, 1}.
    const std::string bytes(33, 'z');
    model.Add(LogEntry::Connection(LOG_START, QString()));
    model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, Bytes(bytes), int32_t(bytes.size())));
    model.RemoveObserver(b);
    model.AddNotice(QStringLiteral("n"));
    model.Clear();
    model.Add(LogEntry::Connection(LOG_STOP, QString()));
    using Told = std::vector<std::pair<size_t, size_t>>;
    // Had the second AddObserver(a) counted, these pairs would appear twice.
    EXPECT_EQ(a.told, (Told{{0, 1}, {1, 3}, {4, 1}, {Recorder::kCleared, 0}, {0, 1}}));
    EXPECT_EQ(b.told, (Told{{0, 1}, {1, 3}}));
    model.RemoveObserver(a);
    model.RemoveObserver(a); // not an observer any more: nothing happens
}

// The flag is the reporters' question; the model records what it is given either way.
TEST_F(LogModelTest, RecordingIsAFlagTheReportersAsk) {
    EXPECT_FALSE(model.IsRecording());
    model.SetRecording(true);
    EXPECT_TRUE(model.IsRecording());
    model.SetRecording(false);
    EXPECT_FALSE(model.IsRecording());
    EXPECT_EQ(model.Add(LogEntry::Connection(LOG_START, QString())), 1);
    EXPECT_EQ(model.AddNotice(QStringLiteral("n")), 1);
    // Clearing leaves the flag as it is.
    model.SetRecording(true);
    model.Clear();
    EXPECT_TRUE(model.IsRecording());
}

TEST_F(LogModelTest, ClearGivesTheMemoryBackAndTheNextEventIsRecordZero) {
    std::vector<uint8_t> block(160000, 'x');
    model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, block.data(), int32_t(block.size())));
    EXPECT_EQ(model.Size(), 10000u);
    EXPECT_GT(model.Store().HeapBytes(), block.size());
    model.Clear();
    EXPECT_EQ(model.Size(), 0u);
    EXPECT_EQ(model.Store().HeapBytes(), 0u);
    EXPECT_TRUE(model.Records().empty());
    model.Add(LogEntry::Connection(LOG_STOP, QStringLiteral("a")));
    ASSERT_EQ(model.Size(), 1u);
    EXPECT_EQ(model.Record(0).type, uint32_t(LOG_STOP));
    EXPECT_EQ(model.Record(0).text, QStringLiteral("a"));
}

// Without a clock of its own the model stamps the local date and time of day.
TEST(LogModel, StampsTheDateAndTimeOfDayByDefault) {
    LogModel model;
    // The two readings enclose the one the model takes in Add, so the stamp must lie between them,
    // ends included.
    const LogClock before = LogNow();
    model.Add(LogEntry::Connection(LOG_START, QString()));
    const LogClock after = LogNow();
    const int stamped = QTime::fromString(model.Record(0).time, QStringLiteral("hh:mm:ss.zzz")).msecsSinceStartOfDay();
    // Across midnight the bounds would turn round: with 86399990 before and 5 after, no stamp
    // could lie between them.
    if (after.day == before.day) { // not across midnight
        EXPECT_TRUE(stamped >= before.msOfDay && stamped <= after.msOfDay) << stamped;
        EXPECT_EQ(model.Store().At(0).day, before.day);
    }
}
