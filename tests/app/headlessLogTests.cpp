// The headless run's CSV writer as a reader of the log model, without the binary.
#include "app/headlessUi.h"
#include "log/logCsv.h"

#include <QTemporaryFile>
#include <QTime>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const int kMs = QTime(23, 59, 59, 999).msecsSinceStartOfDay();

class HeadlessLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    void TearDown() override {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    // What the writer put into the pipe so far.
    QByteArray Written() {
        QByteArray out;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, n);
        return out;
    }

    int fds[2] = {-1, -1};
    LogModel model{[] { return LogClock{20808, kMs}; }}; // 2026-12-21
};

} // namespace

TEST_F(HeadlessLogTest, WritesTheLinesOfEveryRecordOnFlush) {
    HeadlessLog log(model, fds[1]);
    EXPECT_TRUE(log.IsOn());
    EXPECT_TRUE(model.IsRecording()); // a run with a log records from the start
    const std::string bytes = "0123456789abcdef+more";
    model.Add(LogEntry::Connection(LOG_START, LogSourceText(true, QStringLiteral("ignored"))));
    model.Add(LogEntry::Client(LOG_CLIENT_IN, 0, QStringLiteral("127.0.0.1")));
    model.Add(LogEntry::Traffic(LOG_RECEIVE, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
                                int32_t(bytes.size())));
    model.AddNotice(QStringLiteral("[警告] 最大チャンネル以上の接続要求がありました"));
    QByteArray expected;
    model.Store().Visit(0, model.Size(), [&](const LogStore::Row& row) { AppendLogCsvLine(expected, row); });
    ASSERT_EQ(model.Size(), 5u);
    EXPECT_TRUE(Written().isEmpty()); // gathered until the pass ends

    EXPECT_TRUE(log.Flush());
    EXPECT_EQ(Written(), expected);
    EXPECT_TRUE(expected.startsWith(QStringLiteral("2026-12-21T23:59:59.999,サーバモード:接続開始,").toUtf8()));

    // The next pass writes only its own lines; an empty pass writes nothing.
    model.Add(LogEntry::Connection(LOG_STOP, QStringLiteral("サーバモード")));
    EXPECT_TRUE(log.Flush());
    EXPECT_EQ(Written(), QStringLiteral("2026-12-21T23:59:59.999,サーバモード:切断,,,,\r\n").toUtf8());
    EXPECT_TRUE(log.Flush());
    EXPECT_TRUE(Written().isEmpty());
}

// A long run keeps a bounded number of written records, and the lines go on after a drop.
TEST_F(HeadlessLogTest, WrittenRecordsAreDroppedInBatches) {
    QTemporaryFile file; // more than a pipe holds
    ASSERT_TRUE(file.open());
    HeadlessLog log(model, file.handle());
    const size_t batch = HeadlessLog::kKeptRecords;
    for (size_t i = 0; i + 1 < batch; ++i)
        model.Add(LogEntry::Client(LOG_CLIENT_IN, 0, QString()));
    EXPECT_TRUE(log.Flush());
    EXPECT_EQ(model.Size(), batch - 1);
    model.Add(LogEntry::Client(LOG_CLIENT_OUT, 0, QString()));
    EXPECT_TRUE(log.Flush());
    EXPECT_EQ(model.Size(), 0u);
    model.Add(LogEntry::Connection(LOG_STOP, QStringLiteral("サーバモード")));
    EXPECT_TRUE(log.Flush());
    EXPECT_EQ(model.Size(), 1u);

    file.seek(0);
    const QByteArray all = file.readAll();
    EXPECT_EQ(size_t(all.count('\n')), batch + 1);
    EXPECT_TRUE(all.endsWith(QStringLiteral("から切断されました,0,,,\r\n2026-12-21T23:59:59.999,サーバモード:切断,,,,\r\n").toUtf8()));
}

TEST_F(HeadlessLogTest, WithoutAFileTheModelDoesNotRecord) {
    HeadlessLog log(model, -1);
    EXPECT_FALSE(log.IsOn());
    EXPECT_FALSE(model.IsRecording());
    model.AddNotice(QStringLiteral("n"));
    EXPECT_TRUE(log.Flush());
    EXPECT_TRUE(Written().isEmpty());
}

TEST_F(HeadlessLogTest, AFailedWriteIsToldOnceAndTheRunGoesOn) {
    HeadlessLog log(model, fds[1]);
    ::close(fds[0]);
    fds[0] = -1;
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN); // as the runner does
    model.Add(LogEntry::Connection(LOG_START, QStringLiteral("a")));
    EXPECT_FALSE(log.Flush());
    model.Add(LogEntry::Connection(LOG_STOP, QStringLiteral("a")));
    EXPECT_FALSE(log.Flush());
    std::signal(SIGPIPE, oldPipe);
}
