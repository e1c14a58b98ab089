/*
 * Checks how log records become CSV lines and how a whole log is saved to a file. Records are
 * built by BuildLogRecords and turned into lines by LogCsvLine, whose output is compared with
 * literal text. Those lines then serve as the measure for the second path, where a LogStore writes
 * its rows through AppendLogCsvLine, and for the files SaveLogCsv leaves on disk. The file tests
 * also make saving fail and look at the error number and at what remains in the folder.
 */
#include "log/logCsv.h"

#include "support/testFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTime>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

const QString kTime = QStringLiteral("09:05:03.042");
// The same moment as kTime, as milliseconds since midnight: 32703042. Records take the text and
// the store takes the number, so the two must be changed together.
const int kMs = QTime(9, 5, 3, 42).msecsSinceStartOfDay();

// A notice has no bytes and no channel, only its text; at(0) throws if no record was built.
SOCKETDATA Notice(const QString& text) {
    std::vector<SOCKETDATA> out;
    BuildLogRecords(LOG_NOTICE, -1, 0, nullptr, kTime, text, {}, out);
    return out.at(0);
}

// Returns only the first record of the call, so the bytes given must fit into one record, which
// shows 16.
SOCKETDATA Traffic(uint32_t type, int32_t channel, const std::string& bytes) {
    std::vector<SOCKETDATA> out;
    BuildLogRecords(type, channel, int32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()),
                    kTime, {}, {}, out);
    return out.at(0);
}

QByteArray Utf8(const char* s) {
    return QByteArray(s);
}

} // namespace

TEST(LogCsv, HeaderIsABomAndTheJapaneseHeadings) {
    // EF BB BF is the UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    EXPECT_EQ(LogCsvHeader(), Utf8("\xEF\xBB\xBF時刻,イベント,チャンネル,バイト数,16進ダンプ,テキスト\r\n"));
}

TEST(LogCsv, EachKindOfRecordAsALine) {
    std::vector<SOCKETDATA> r;
    BuildLogRecords(LOG_START, -1, 0, nullptr, kTime, QStringLiteral("サーバモード"), {}, r);
    BuildLogRecords(LOG_CLIENT_OUT, 12, 0, nullptr, kTime, {}, QStringLiteral("192.168.0.10"), r);
    // 82 A0 is one CP932 character, あ. The hex field must show the raw bytes while the text field
    // holds the character in UTF-8. Channel -1 leaves its field empty.
    BuildLogRecords(LOG_SEND, -1, 3, reinterpret_cast<const uint8_t*>("\x82\xA0Z"), kTime, {}, {}, r);
    BuildLogRecords(LOG_ANSWER, 4, 2, reinterpret_cast<const uint8_t*>("OK"), kTime, {}, {}, r);
    // The calls append to one vector, each adding one record here; the ASSERT guards the indexes
    // below.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(LogCsvLine(r[0]), Utf8("09:05:03.042,サーバモード:接続開始,,,,\r\n"));
    EXPECT_EQ(LogCsvLine(r[1]), Utf8("09:05:03.042,192.168.0.10から切断されました,12,,,\r\n"));
    EXPECT_EQ(LogCsvLine(r[2]), Utf8("09:05:03.042,送信,,3,82 A0 5A,あZ\r\n"));
    EXPECT_EQ(LogCsvLine(r[3]), Utf8("09:05:03.042,応答,4,2,4F 4B,OK\r\n"));
}

// A peer's characters and a notice's text as they land in their field.
TEST(LogCsv, FieldsAreQuotedAndFormulasDisarmed) {
    struct Case {
        const char* name;
        std::string peerBytes; // a receive record's characters (CP932)
        QByteArray field;      // its text field in the line
    };
    // The two treatments combine: "=A1,B1" gets an apostrophe for its first character and then
    // quotes for its comma. The full-width signs show that the first character is judged after
    // decoding, since their first byte is 0x81.
    const Case cases[] = {
        {"plain", "hello", "hello"},
        {"comma", "a,b", "\"a,b\""},
        {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"CR LF shown as full stops", "a\r\nb", "a..b"},
        {"formula", "=1+2", "'=1+2"},
        {"plus", "+81", "'+81"},
        {"minus", "-5", "'-5"},
        {"at", "@SUM(A1)", "'@SUM(A1)"},
        {"tab first", "\tx", "'\tx"},
        {"formula and comma", "=A1,B1", "\"'=A1,B1\""},
        {"equals later", "a=b", "a=b"},
        {"CP932 text", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", Utf8("こんにちは")},
        {"full-width equals",
         "\x81\x81"
         "1",
         Utf8("'＝1")},
        {"full-width plus", "\x81\x7B", Utf8("'＋")},
        {"stops at a zero byte", std::string("ab\0,c", 5), "ab"},
    };
    for (const Case& c : cases) {
        const QByteArray line = LogCsvLine(Traffic(LOG_RECEIVE, 0, c.peerBytes));
        // The text is the line's last field, so the comma in front pins the field's start: an
        // apostrophe or quote too many would fail the match.
        EXPECT_TRUE(line.endsWith("," + c.field + "\r\n")) << c.name << ": " << line.toStdString();
    }
    // A notice's several lines stay in one quoted field, each break an LF.
    EXPECT_EQ(LogCsvLine(Notice(QStringLiteral("警告\r\n接続が切れました\rもう一度"))),
              Utf8("09:05:03.042,\"警告\n接続が切れました\nもう一度\",,,,\r\n"));
    // The minus gets the apostrophe, the inner quotes are doubled, and the closing line break
    // stays inside the field.
    EXPECT_EQ(LogCsvLine(Notice(QStringLiteral("-\"x\"\n"))), Utf8("09:05:03.042,\"'-\"\"x\"\"\n\",,,,\r\n"));
}

// The store's lines (made from its bytes, as the saved file and the headless runner's log are)
// are the lines of the records BuildLogRecords builds.
TEST(LogCsv, StoreLinesEqualTheRecordLines) {
    struct Call {
        uint32_t type;
        int32_t channel;
        std::string bytes;
    };
    // 13 shares no factor with 256, so 300 steps pass through all byte values, zero included. At
    // 16 bytes a record they fill 18 records and leave 12 bytes for a 19th.
    std::string mixed;
    for (int i = 0; i < 300; ++i)
        mixed.push_back(static_cast<char>(i * 13));
    const std::vector<Call> calls = {
        {LOG_START, -1, ""},    {LOG_CLIENT_IN, 3, ""}, {LOG_RECEIVE, 3, mixed},
        {LOG_SEND, -1, "=cmd"}, {LOG_NOTICE, -1, ""},   {LOG_RECEIVE, 0, std::string("\x82\xA0\r\n,\"", 6)},
        {LOG_ERROR, -1, ""},    {LOG_ANSWER, 7, mixed},
    };
    const QString source = QStringLiteral("host,1\n"), peer = QStringLiteral("10.0.0.1");
    // Without a date, and with the date the model stamps, also when the day changes between
    // calls.
    for (const int64_t firstDay : {LogStore::kNoDay, int64_t(20808)}) {
        LogStore store;
        QByteArray expected;
        // Days count from 1970-01-01, so 20808 is 2026-12-21.
        int64_t day = firstDay;
        for (const Call& c : calls) {
            const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
            const auto n = int32_t(c.bytes.size());
            const QString time = day == LogStore::kNoDay ? kTime : LogDateTimeText(day, kTime);
            std::vector<SOCKETDATA> built;
            BuildLogRecords(c.type, c.channel, n, p, time, source, peer, built);
            for (const SOCKETDATA& r : built)
                expected += LogCsvLine(r);
            store.Append(c.type, c.channel, n, p, kMs, source, peer, day);
            // Moves on only after both sides have used the day. LOG_SEND is the fourth call, so
            // four calls carry the 21st and the other four the 22nd.
            if (day != LogStore::kNoDay && c.type == LOG_SEND)
                ++day;
        }
        QByteArray fromStore;
        store.Visit(0, store.Size(), [&](const LogStore::Row& row) { AppendLogCsvLine(fromStore, row); });
        EXPECT_EQ(fromStore, expected);
        if (firstDay != LogStore::kNoDay) {
            EXPECT_TRUE(fromStore.startsWith("2026-12-21T09:05:03.042,"));
            // The line break in front shows that the new date begins a line.
            EXPECT_TRUE(fromStore.contains("\r\n2026-12-22T09:05:03.042,"));
        } else {
            EXPECT_TRUE(fromStore.startsWith("09:05:03.042,"));
        }
    }
}

// Gives each test an empty folder and a store of 314 records: one start record and 313 for the
// 5000 received bytes (312 full ones and 8 bytes over).
class LogCsvFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const std::string block(5000, 'x');
        store.Append(LOG_START, -1, 0, nullptr, kMs, QStringLiteral("サーバモード"), {});
        store.Append(LOG_RECEIVE, 1, 5000, reinterpret_cast<const uint8_t*>(block.data()), kMs, {}, {});
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Hidden files are listed too, so a temporary file with a leading dot would not go unseen.
    QStringList Entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    LogStore store;
};

TEST_F(LogCsvFile, SavesTheHeaderAndEveryLine) {
    const QString path = Path("通信ログ.csv");
    // Starts at -1 so that the 0 below proves a successful save sets it.
    int error = -1;
    ASSERT_TRUE(SaveLogCsv(path, store, store.Size(), &error));
    EXPECT_EQ(error, 0);
    QByteArray expected = LogCsvHeader();
    for (size_t i = 0; i < store.Size(); ++i)
        expected += LogCsvLine(store.Record(i));
    EXPECT_EQ(ReadFile(path), expected);
    // Makes sure the sample is big: the failing save below relies on the same store going well
    // past 4096 bytes.
    EXPECT_GT(expected.size(), 1 << 14);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("通信ログ.csv")}); // no temporary file left

    // Only the first records asked for; an empty store still gives the header.
    ASSERT_TRUE(SaveLogCsv(path, store, 1));
    // The file held the full export before, so equality also shows that nothing of the longer
    // content remains.
    EXPECT_EQ(ReadFile(path), LogCsvHeader() + LogCsvLine(store.Record(0)));
    ASSERT_TRUE(SaveLogCsv(path, LogStore(), 0));
    EXPECT_EQ(ReadFile(path), LogCsvHeader());
}

TEST_F(LogCsvFile, AFailedWriteLeavesTheEarlierFileAndNoTemporaryFile) {
    const QString path = Path("log.csv");
    WriteFile(path, "earlier");
    int error = 0;
    {
        // The limit lasts for this block only. Past it a write fails with EFBIG, the error
        // expected below.
        FileSizeLimit full(4096); // the export is larger: its write fails midway
        ASSERT_TRUE(full.ok);
        EXPECT_FALSE(SaveLogCsv(path, store, store.Size(), &error));
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadFile(path), QByteArray("earlier"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("log.csv")});

    // The parent folder does not exist, and saving does not create it.
    EXPECT_FALSE(SaveLogCsv(Path("missing/log.csv"), store, store.Size(), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(SaveLogCsv(dir.path(), store, store.Size(), &error)); // a folder
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("log.csv")});
}
