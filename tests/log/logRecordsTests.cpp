#include "log/logRecords.h"

#include <QDate>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

const QString kTime = QStringLiteral("09:05:03.042");

// Runs BuildLogRecords with the fixed time. out starts empty, so the returned count must equal its
// size. Zero bytes inside the string count too, as the length comes from size().
std::vector<SOCKETDATA> Build(uint32_t type, const std::string& bytes, int32_t channel = 3,
                              const QString& source = {}, const QString& peer = {}) {
    std::vector<SOCKETDATA> out;
    int n = BuildLogRecords(type, channel, static_cast<int32_t>(bytes.size()),
                            reinterpret_cast<const uint8_t*>(bytes.data()), kTime, source, peer, out);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

SOCKETDATA Record(uint32_t type, int32_t channel, QString text, QString ascii = {}) {
    SOCKETDATA r;
    r.type = type;
    r.channel = channel;
    r.time = kTime;
    r.text = std::move(text);
    r.ascii = std::move(ascii);
    return r;
}

} // namespace

TEST(LogTimeText, TwoDigitFieldsAndThreeDigitMilliseconds) {
    EXPECT_EQ(LogTimeText(QTime(9, 5, 3, 42)), QStringLiteral("09:05:03.042"));
    EXPECT_EQ(LogTimeText(QTime(23, 59, 59, 999)), QStringLiteral("23:59:59.999"));
    EXPECT_EQ(LogTimeText(QTime(0, 0, 0, 0)), QStringLiteral("00:00:00.000"));
}

TEST(LogMsOfDayNow, IsTheLocalTimeOfDay) {
    const int qt = QTime::currentTime().msecsSinceStartOfDay();
    const int ours = LogMsOfDayNow();
    const int day = 86400000;
    const int apart = std::abs(ours - qt);
    // Near midnight the two readings may fall on different sides: 86399999 and 1 are 86399998
    // apart, but day - apart is 2, the true distance round the clock.
    EXPECT_LT(std::min(apart, day - apart), 2000); // the same clock, read a moment apart
    EXPECT_GE(ours, 0);
    EXPECT_LT(ours, day);
}

TEST(LogNow, IsTheLocalDateAndTimeOfDay) {
    const qint64 before = QDate::currentDate().toJulianDay();
    const LogClock now = LogNow();
    const qint64 after = QDate::currentDate().toJulianDay();
    const qint64 ours = now.day + 2440588; // the Julian day of 1970-01-01
    // Midnight may pass between the two Qt readings, so either date is accepted.
    EXPECT_TRUE(ours == before || ours == after) << now.day;
    EXPECT_GE(now.msOfDay, 0);
    EXPECT_LT(now.msOfDay, 86400000);
}

TEST(LogDateTimeText, IsoDateOfTheDayCount) {
    // The cases cover the edges of the count: the day before 1970, the leap day of 2000 (a century
    // year that has one) and the day after it, and the last day with a four-digit year. The time
    // text is put behind the date as given.
    const struct {
        int64_t day;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T12:00:00.000"},     {-1, "1969-12-31T12:00:00.000"},
        {11016, "2000-02-29T12:00:00.000"}, {11017, "2000-03-01T12:00:00.000"},
        {19782, "2024-02-29T12:00:00.000"}, {20808, "2026-12-21T12:00:00.000"},
        {2932896, "9999-12-31T12:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogDateTimeText(c.day, "12:00:00.000"), QString::fromLatin1(c.text)) << c.day;
    // Every day of four centuries agrees with the calendar.
    for (int64_t day = -1000; day < 146097; day += 7) {
        // PutLogDate fills ten characters, yyyy-MM-dd, with no room for a closing zero, so the
        // length is passed to fromLatin1. The loop moves on by 7 days, from before 1970 up to
        // 146097, the number of days in 400 Gregorian years.
        char out[10];
        PutLogDate(out, day);
        ASSERT_EQ(QString::fromLatin1(out, 10), QDate::fromJulianDay(day + 2440588).toString("yyyy-MM-dd")) << day;
    }
}

TEST(BuildLogRecords, DataIsCutIntoChunksOfSixteenSharingTimeChannelAndType) {
    std::string bytes(16, '\x30');
    bytes.push_back('\x41');
    auto r = Build(LOG_RECEIVE, bytes, 7);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, QStringLiteral("30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 "));
    // Three characters a byte, two digits and a space, the last space included: 16 * 3.
    EXPECT_EQ(r[0].text.size(), 48);
    EXPECT_EQ(r[0].ascii, QStringLiteral("0000000000000000"));
    EXPECT_EQ(r[1].text, QStringLiteral("41 "));
    EXPECT_EQ(r[1].ascii, QStringLiteral("A"));
    for (const auto& rec : r) {
        EXPECT_EQ(rec.time, kTime);
        EXPECT_EQ(rec.channel, 7);
        EXPECT_EQ(rec.type, uint32_t(LOG_RECEIVE));
    }
    // Exactly 32 bytes: two full chunks, no empty third one.
    EXPECT_EQ(Build(LOG_SEND, std::string(32, 'x')).size(), 2u);
}

TEST(BuildLogRecords, HexDumpCoversEveryByteValueInUpperCase) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    auto r = Build(LOG_SEND, all);
    ASSERT_EQ(r.size(), 16u);
    // Byte b is in record b / 16, at character (b % 16) * 3. For 171 (0xAB) that is record 10,
    // characters 33 to 35, "AB ".
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(r[b / 16].text.mid((b % 16) * 3, 3), QString::asprintf("%02X ", b)) << b;
}

TEST(BuildLogRecords, NothingToRecord) {
    std::vector<SOCKETDATA> out;
    const uint8_t byte = 0x41;
    EXPECT_EQ(BuildLogRecords(LOG_RECEIVE, 0, 0, &byte, kTime, {}, {}, out), 0);
    EXPECT_EQ(BuildLogRecords(LOG_SEND, 0, -5, &byte, kTime, {}, {}, out), 0);
    EXPECT_EQ(BuildLogRecords(LOG_SEND, 0, 10, nullptr, kTime, {}, {}, out), 0);
    // These calls have a valid byte, a source and a peer, so the code alone is what makes them
    // yield nothing.
    for (uint32_t code : {4u, 11u, 14u, 0xFFFFFFFFu})
        EXPECT_EQ(BuildLogRecords(code, 0, 1, &byte, kTime, QStringLiteral("x"), QStringLiteral("y"), out), 0)
            << code;
    EXPECT_TRUE(out.empty());
}

TEST(BuildLogRecords, CharacterColumn) {
    // Strings with a zero byte are built with an explicit length, since a plain literal would end
    // at the zero. The characters are read as CP932: 82 A0 is one two-byte character, while B1 and
    // B2 are one-byte half-width kana.
    struct Case {
        std::string bytes;
        QString text, ascii;
    };
    const Case cases[] = {
        // The rendering stops at the zero byte, the hex dump does not.
        {std::string("\x41\x00\x42", 3), "41 00 42 ", "A"},
        {std::string("\x00\x41", 2), "00 41 ", ""},
        {"\r\n", "0D 0A ", ".."},
        {"a\rb\nc", "61 0D 62 0A 63 ", "a.b.c"},
        // Other control characters stay as they are.
        {"\t\x01", "09 01 ", QString::fromUtf8("\t\x01")},
        {"\x82\xA0", "82 A0 ", QString::fromUtf8("あ")},
        {"\xB1\xB2", "B1 B2 ", QString::fromUtf8("ｱｲ")},
        // A lead byte cut off by the chunk end must not crash; it becomes the substitute.
        {"\x41\x82", "41 82 ", "A?"},
    };
    for (const Case& c : cases) {
        auto r = Build(LOG_RECEIVE, c.bytes);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].text, c.text) << c.text.toStdString();
        EXPECT_EQ(r[0].ascii, c.ascii) << c.text.toStdString();
    }
}

TEST(BuildLogRecords, EachChunkIsItsOwnZeroTerminatedString) {
    // A zero in the first chunk does not hide the second chunk's characters.
    std::string bytes = std::string("AB\0CDEFGHIJKLMNO", 16) + "PQ";
    // The 16 bytes with the zero fill the first chunk exactly, which puts PQ in the second. The
    // first one's characters end at the zero, while its hex dump goes on to 4F.
    auto r = Build(LOG_RECEIVE, bytes);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].ascii, QStringLiteral("AB"));
    EXPECT_EQ(r[1].ascii, QStringLiteral("PQ"));
    EXPECT_EQ(r[0].text, QStringLiteral("41 42 00 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "));
}

TEST(BuildLogRecords, ConnectionEventsCarryTheirSourceOrPeer) {
    const QString source = QStringLiteral("device.local");
    const QString peer = QStringLiteral("192.168.0.10");
    struct Case {
        uint32_t type;
        QString expected;
    };
    for (Case c : {Case{LOG_START, source},
                   {LOG_STOP, source},
                   {LOG_ERROR, source},
                   {LOG_SERVER_LOST, source},
                   {LOG_CLIENT_IN, peer},
                   {LOG_CLIENT_OUT, peer}}) {
        std::vector<SOCKETDATA> out;
        const int32_t channel = c.type == LOG_CLIENT_IN || c.type == LOG_CLIENT_OUT ? 4 : -1;
        // Connection events need no bytes: a count of 0 with a null pointer still gives one
        // record, where traffic would give none. Source and peer are both passed, so a mix-up of
        // the two would show.
        ASSERT_EQ(BuildLogRecords(c.type, channel, 0, nullptr, kTime, source, peer, out), 1) << c.type;
        EXPECT_EQ(out[0].text, c.expected) << c.type;
        EXPECT_EQ(out[0].ascii, QString()) << c.type;
        EXPECT_EQ(out[0].channel, channel) << c.type;
        EXPECT_EQ(out[0].time, kTime) << c.type;
    }
}

TEST(BuildLogRecords, AppendsBehindExistingRecords) {
    std::vector<SOCKETDATA> out(1);
    out[0].text = QStringLiteral("old");
    const uint8_t bytes[20] = {};
    // 20 bytes make 16 + 4, two records. The answer counts the new ones, not the three that out
    // then holds.
    EXPECT_EQ(BuildLogRecords(LOG_SEND, 1, 20, bytes, kTime, {}, {}, out), 2);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, QStringLiteral("old"));
}

TEST(LookOf, ColoursByEvent) {
    const LogRgb cream{255, 251, 240}, red{255, 0, 0}, yellow{255, 255, 0}, white{255, 255, 255};
    struct Case {
        uint32_t type;
        LogRgb background;
        // Empty means the record sets no text colour of its own and the list's colours apply.
        std::optional<LogRgb> text;
    };
    const Case cases[] = {
        {LOG_START, white, std::nullopt},
        {LOG_STOP, white, std::nullopt},
        {LOG_RECEIVE, cream, LogRgb{70, 130, 180}},
        {LOG_SEND, cream, LogRgb{139, 0, 0}},
        {LOG_ANSWER, LogRgb{240, 255, 240}, LogRgb{0, 120, 60}},
        {LOG_ERROR, red, std::nullopt},
        {LOG_CLIENT_IN, yellow, std::nullopt},
        {LOG_CLIENT_OUT, yellow, std::nullopt},
        {LOG_SERVER_LOST, yellow, std::nullopt},
    };
    for (const Case& c : cases) {
        LogItemLook look = LookOf(Record(c.type, 0, "t"));
        EXPECT_EQ(look.background, c.background) << c.type;
        EXPECT_EQ(look.textColor, c.text) << c.type;
    }
}

TEST(LookOf, ColumnTexts) {
    const QString srv = QString::fromUtf8("サーバモード");
    const QString host = QStringLiteral("example.lan");
    const QString peer = QStringLiteral("192.168.0.10");
    struct Case {
        SOCKETDATA record;
        QString channel, event, ascii;
    };
    const Case cases[] = {
        {Record(LOG_START, -1, srv), "", QString::fromUtf8("サーバモード:接続開始"), ""},
        {Record(LOG_STOP, -1, host), "", QString::fromUtf8("example.lan:切断"), ""},
        {Record(LOG_ERROR, -1, host), "", QString::fromUtf8("example.lan:接続エラー"), ""},
        {Record(LOG_SERVER_LOST, -1, host), "", QString::fromUtf8("example.lan:サーバから切断されました"), ""},
        {Record(LOG_CLIENT_IN, 0, peer), "ch: 0", QString::fromUtf8("192.168.0.10から接続されました"), ""},
        {Record(LOG_CLIENT_OUT, 12, peer), "ch:12", QString::fromUtf8("192.168.0.10から切断されました"), ""},
        {Record(LOG_RECEIVE, -1, "41 42 ", "AB"), " -- ", "41 42 ", "AB"},
        {Record(LOG_RECEIVE, 5, "41 ", "A"), "ch: 5", "41 ", "A"},
        {Record(LOG_SEND, 999, "0D ", "."), "ch:999", "0D ", "."},
    };
    for (const Case& c : cases) {
        LogItemLook look = LookOf(c.record);
        EXPECT_EQ(look.timeText, kTime);
        EXPECT_EQ(look.channelText, c.channel) << c.event.toStdString();
        EXPECT_EQ(look.eventText, c.event) << c.event.toStdString();
        EXPECT_EQ(look.asciiText, c.ascii) << c.event.toStdString();
    }
}
