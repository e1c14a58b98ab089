// The headless log's writer: whatever fails, the output ends after a whole row.
#include "app/logRowWriter.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray Row(int i, int size) {
    QByteArray row = QByteArray::number(i) + ',';
    row += QByteArray(size - row.size() - 2, char('a' + i % 26));
    return row + "\r\n";
}

// A file size limit for this process while it lives: writes past it fail (EFBIG) after taking
// what fits, as on a full disk.
class FileLimit {
public:
    explicit FileLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old);
        oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
    }

private:
    rlimit old{};
    void (*oldSignal)(int);
};

TEST(LogRowWriter, AFullFileEndsAfterTheLastWholeRowAndTakesNothingMore) {
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    struct Case {
        const char* what;
        QByteArray before; // already in the file, opened for appending
        int limit;         // file size limit
        int rows;          // of 100 bytes, in one batch after a first batch of one row
        int kept;          // whole rows of the second batch that stay
    };
    const Case cases[] = {
        {"cut inside the fourth row", "", 450, 6, 3},
        {"limit at a row end", "", 400, 6, 3},
        {"cut inside the first row", "", 150, 3, 0},
        {"appended after earlier lines", "earlier\r\n", 459, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CLOEXEC | (c.before.isEmpty() ? O_TRUNC : O_APPEND));
        ASSERT_GE(fd, 0);
        QByteArray expected = c.before;
        {
            LogRowWriter out(fd);
            FileLimit limit(rlim_t(c.limit));
            out.Rows() += Row(0, 100);
            out.EndRows();
            ASSERT_TRUE(out.Flush());
            expected += Row(0, 100);
            for (int i = 1; i <= c.rows; ++i) {
                out.Rows() += Row(i, 100);
                out.EndRows();
                if (i <= c.kept)
                    expected += Row(i, 100);
            }
            EXPECT_FALSE(out.Flush());
            EXPECT_TRUE(out.Failed());
            out.Rows() += Row(99, 10); // a failed log writes nothing more
            out.EndRows();
            EXPECT_FALSE(out.Flush());
        }
        ::close(fd);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().toStdString(), expected.toStdString());
    }
}

TEST(LogRowWriter, APipeGetsWholeRowsAndAClosedOneFails) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::signal(SIGPIPE, SIG_IGN);
    LogRowWriter out(p[1]);
    QByteArray expected;
    for (int i = 0; i < 20; ++i) { // 30 000 bytes: several writes of whole rows
        out.Rows() += Row(i, 1500);
        out.EndRows();
        expected += Row(i, 1500);
    }
    out.Rows() += "no row yet"; // not ended: stays for the next flush
    ASSERT_TRUE(out.Flush());
    QByteArray got(expected.size() + 100, '\0');
    qsizetype done = 0;
    while (done < expected.size()) {
        const ssize_t n = ::read(p[0], got.data() + done, size_t(got.size() - done));
        ASSERT_GT(n, 0);
        done += n;
    }
    got.resize(done);
    EXPECT_EQ(got, expected);
    ::close(p[0]);
    out.EndRows();
    EXPECT_FALSE(out.Flush());
    EXPECT_TRUE(out.Failed());
    ::close(p[1]);
}

} // namespace
