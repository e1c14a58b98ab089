/*
 * Checks saving and loading a buffer as the raw bytes of a file, using real files in a temporary
 * directory as well as entries of /proc and /dev. A load answers Ok, Failed or TooLarge, and the
 * tests hold it to leaving the caller's buffer as it was unless the answer is Ok. LoadDataFileUpTo
 * takes the limit as an argument, so small files can probe its edge, while LoadDataFile applies
 * the one DataFileLimit gives for the view mode. The last tests tie that limit to EditorTextLength
 * and this in turn to what FormatBytes really produces, so a change of the text format shows up
 * here.
 */
#include "data/dataFile.h"

#include "data/codec.h"
#include "data/testText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// DataFileLoad and not in the unnamed one below. A failed comparison then prints the name of the
// result.
inline void PrintTo(DataFileLoad r, std::ostream* os) {
    *os << (r == DataFileLoad::Ok ? "Ok" : r == DataFileLoad::Failed ? "Failed" : "TooLarge");
}

namespace {

// Each test gets a fixture of its own, and with it a fresh directory that is removed together with
// its files when the fixture goes.
class DataFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // An unreadable file gives a marker instead of empty bytes, or a missing file would pass a
    // check for empty content.
    QByteArray Contents(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Opening with WriteOnly empties an existing file, so a path can be used again. The ASSERT
    // macros return from this helper alone, which is why it returns void; the calling test runs
    // on.
    void Write(const QString& path, const QByteArray& bytes) const {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // A file of size bytes that takes no disk: a hole, read as zeros.
    void Sparse(const QString& path, qint64 size) const {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
};

// The two names differ in extension only: the bytes must be the same for a .txt, with no
// conversion of line ends.
TEST_F(DataFile, RawBytesRoundTrip) {
    ASSERT_TRUE(dir.isValid());
    ByteBuffer all = MixedBuffer();
    std::mt19937 rng(7);
    for (int i = 0; i < 300000; ++i)
        all.push_back(uint8_t(rng()));
    for (const char* name : {"data.bin", "data.txt"}) {
        ASSERT_TRUE(SaveDataFile(Path(name), all));
        // Reads the file back through QFile first, so a mistake that saving and loading had in
        // common could not cancel itself out.
        EXPECT_EQ(Contents(Path(name)),
                  QByteArray(reinterpret_cast<const char*>(all.data()), qsizetype(all.size())));
        ByteBuffer loaded{1, 2, 3};
        ASSERT_EQ(LoadDataFile(Path(name), loaded, kViewHex), DataFileLoad::Ok);
        EXPECT_EQ(loaded, all);
    }
}

// Without truncation 998 of the old bytes would remain behind the two new ones. An empty buffer
// must also be written, leaving an empty file and not the former content.
TEST_F(DataFile, SaveReplacesLongerContent) {
    Write(Path("d.bin"), QByteArray(1000, 'x'));
    ASSERT_TRUE(SaveDataFile(Path("d.bin"), Bytes({0x0D, 0x0A})));
    EXPECT_EQ(Contents(Path("d.bin")), QByteArray("\r\n"));
    ASSERT_TRUE(SaveDataFile(Path("d.bin"), ByteBuffer{}));
    EXPECT_EQ(Contents(Path("d.bin")), QByteArray());
}

// An empty file is a successful load and differs from a failed one: here the old bytes must go,
// there they must stay.
TEST_F(DataFile, EmptyFileEmptiesTheBuffer) {
    Write(Path("empty"), QByteArray());
    ByteBuffer b{1, 2, 3};
    ASSERT_EQ(LoadDataFile(Path("empty"), b, kViewHex), DataFileLoad::Ok);
    EXPECT_TRUE(b.empty());
}

// One loaded buffer is shown in two modes. The eight bytes keep their 0D 0A pairs, which appear as
// digits in hex and as line breaks in ASCII.
TEST_F(DataFile, ForeignTextFileLoadsAsItsBytes) {
    Write(Path("a.txt"), QByteArray("ab\r\ncd\r\n"));
    ByteBuffer b;
    ASSERT_EQ(LoadDataFile(Path("a.txt"), b, kViewHex), DataFileLoad::Ok);
    EXPECT_EQ(FormatBytes(b, kViewHex), QStringLiteral("61 62 0D 0A 63 64 0D 0A "));
    EXPECT_EQ(FormatBytes(b, kViewAscii), QStringLiteral("ab\r\ncd\r\n"));
}

TEST_F(DataFile, SeventeenBytesShowAsTwoHexLines) {
    QByteArray bytes;
    for (int i = 0; i < 17; ++i)
        bytes.append(char(i));
    Write(Path("17.bin"), bytes);
    ByteBuffer b;
    ASSERT_EQ(LoadDataFile(Path("17.bin"), b, kViewHex), DataFileLoad::Ok);
    ASSERT_EQ(b.size(), 17u);
    // The bytes are 00 to 10. The break comes with the 17th byte and none follows it, so the split
    // gives two parts and no empty third.
    const QStringList lines = FormatBytes(b, kViewHex).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral("10 "));
}

TEST_F(DataFile, SaveFailuresAnswerFalse) {
    const ByteBuffer b = Bytes({1, 2, 3});
    EXPECT_FALSE(SaveDataFile(Path("no/such/dir/x.bin"), b));
    EXPECT_FALSE(SaveDataFile(dir.path(), b)); // a directory
    EXPECT_FALSE(SaveDataFile(QString(), b));
    if (QFile::exists(QStringLiteral("/dev/full"))) { // opens, but every write fails
        // Three bytes fit in a write buffer, so the error may appear only once they are flushed.
        // The answer has to take that into account too.
        EXPECT_FALSE(SaveDataFile(QStringLiteral("/dev/full"), b));
    }
}

TEST_F(DataFile, LoadFailuresLeaveTheBuffer) {
    const ByteBuffer before = Bytes({9, 8, 7});
    for (const QString& path : {Path("missing.bin"), dir.path(), QString()}) {
        // A fresh copy for each path, so that one load changing the buffer cannot affect the check
        // of the next.
        ByteBuffer b = before;
        EXPECT_EQ(LoadDataFile(path, b, kViewAscii), DataFileLoad::Failed) << path.toStdString();
        EXPECT_EQ(b, before);
    }
}

TEST_F(DataFile, LoadReadsFilesThatReportNoSize) {
    // /proc files have size 0 but content; the whole content counts.
    ByteBuffer b;
    ASSERT_EQ(LoadDataFile(QStringLiteral("/proc/self/status"), b, kViewHex), DataFileLoad::Ok);
    // This file can differ between two readings, so only its being non-empty is checked, and the
    // comparison is left to the files below.
    EXPECT_GT(b.size(), 0u);
    // Whole, against Qt's own reading (files that stay the same while the test runs).
    for (const char* name : {"/proc/self/cmdline", "/proc/self/environ", "/proc/version"}) {
        const QString path = QString::fromLatin1(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray expected = f.readAll();
        ByteBuffer got;
        ASSERT_EQ(LoadDataFile(path, got, kViewHex), DataFileLoad::Ok) << name;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data()), qsizetype(got.size())), expected)
            << name;
    }
}

// Not regular files: each fails at once, whether a read of it would block (a pipe without a
// writer), never end (/dev/zero) or make no sense (a directory, a socket).
TEST_F(DataFile, OnlyRegularFilesLoad) {
    const QString fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString socketPath = Path("socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray socketName = QFile::encodeName(socketPath);
    // Strictly less, because the path needs a terminating zero. The zeroed addr supplies it after
    // the copy.
    ASSERT_LT(size_t(socketName.size()), sizeof addr.sun_path);
    std::copy(socketName.begin(), socketName.end(), addr.sun_path);
    // bind creates the socket's entry in the directory, which is the path the load is then given.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sock, 1), 0);

    const ByteBuffer before = Bytes({9, 8, 7});
    for (const QString& path :
         {fifo, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null"), dir.path(), socketPath}) {
        if (!QFile::exists(path))
            continue;
        // Declared before the future, so it outlives the thread that holds a reference to it: a
        // future from std::async waits in its destructor.
        ByteBuffer b = before;
        // A load that blocked would hang the test: wait with a deadline, then free it.
        auto load = std::async(std::launch::async, [&] { return LoadDataFile(path, b, kViewHex); });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A reader waiting to open the fifo goes on once a writer opens it, and reads the end
            // of the file after that writer closes. O_NONBLOCK keeps this open from waiting in its
            // turn.
            ADD_FAILURE() << "blocked on " << path.toStdString();
            ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
        }
        // get also waits for the loading thread to end, so b can be compared afterwards without a
        // race.
        EXPECT_EQ(load.get(), DataFileLoad::Failed) << path.toStdString();
        EXPECT_EQ(b, before) << path.toStdString();
    }
    ::close(sock);
}

// Files of a given size against a limit: up to the limit they load whole, past it they are
// refused and the buffer stays.
TEST_F(DataFile, LimitIsInclusive) {
    // An empty file fits even a limit of 0, and one byte does not. The pairs 1000 and 1001, 200000
    // and 200001 place the edge exactly at the limit.
    struct Case {
        qint64 size;
        size_t limit;
        DataFileLoad result;
    } cases[] = {
        {0, 0, DataFileLoad::Ok},
        {1, 0, DataFileLoad::TooLarge},
        {1000, 1000, DataFileLoad::Ok},
        {1001, 1000, DataFileLoad::TooLarge},
        {200000, 200000, DataFileLoad::Ok}, // several reads
        {200001, 200000, DataFileLoad::TooLarge},
        {qint64(1) << 30, 200000, DataFileLoad::TooLarge}, // 1 GiB, all hole
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        const QString path = Path("f.bin");
        QByteArray bytes;
        // Sizes up to a million get random content to compare with. The larger one is only a hole
        // and leaves bytes empty, which is not compared because that case is refused.
        if (c.size <= 1000000) {
            for (qint64 i = 0; i < c.size; ++i)
                bytes.append(char(rng()));
            Write(path, bytes);
        } else {
            Sparse(path, c.size);
        }
        ByteBuffer b = Bytes({1, 2});
        ASSERT_EQ(LoadDataFileUpTo(path, b, c.limit), c.result) << c.size << " of " << c.limit;
        if (c.result == DataFileLoad::Ok)
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())), bytes);
        else
            EXPECT_EQ(b, Bytes({1, 2}));
    }
}

// A file that reports no size is read only up to the limit: /proc/self/pagemap reports 0 and
// would give gigabytes (it takes reads of whole 8-byte entries only, hence limits of 8k - 1).
TEST_F(DataFile, FilesThatReportNoSizeStopAtTheLimit) {
    const QString pagemap = QStringLiteral("/proc/self/pagemap");
    QFile probe(pagemap);
    if (!probe.open(QIODevice::ReadOnly) || probe.size() != 0)
        GTEST_SKIP() << "no readable pagemap";
    probe.close();
    ByteBuffer b = Bytes({5});
    // The smallest size that proves the limit passed is one byte more, and here that is a whole
    // number of entries: 4095 + 1 = 512 * 8.
    EXPECT_EQ(LoadDataFileUpTo(pagemap, b, 4095), DataFileLoad::TooLarge);
    EXPECT_EQ(LoadDataFileUpTo(pagemap, b, 8 * 300000 - 1), DataFileLoad::TooLarge);
    // The hex limit is 10,737,418. One byte more leaves 3 when divided by 8, so the reading cannot
    // end on a whole entry.
    EXPECT_NE(LoadDataFile(pagemap, b, kViewHex), DataFileLoad::Ok); // the last, partial read fails
    EXPECT_EQ(b, Bytes({5}));

    ByteBuffer cmdline;
    ASSERT_EQ(LoadDataFile(QStringLiteral("/proc/self/cmdline"), cmdline, kViewHex), DataFileLoad::Ok);
    ASSERT_GT(cmdline.size(), 1u);
    // The same check with content of known length: loaded whole first, then refused with a limit
    // one byte shorter. The buffer b takes no part in the first load.
    EXPECT_EQ(LoadDataFileUpTo(QStringLiteral("/proc/self/cmdline"), b, cmdline.size() - 1),
              DataFileLoad::TooLarge);
}

// The real limits, with sparse files: exactly at the limit loads, one byte more is refused.
TEST_F(DataFile, RealLimitsPerViewMode) {
    for (int mode : {kViewHex, kViewDecimal, kViewAscii}) {
        const size_t limit = DataFileLimit(mode);
        const QString path = Path("sparse.bin");
        // The oversized file comes first, while b still holds its one byte, so that the refusal
        // can be seen to leave it. Then the same path is cut to the limit and must load whole.
        Sparse(path, qint64(limit) + 1);
        ByteBuffer b = Bytes({1});
        EXPECT_EQ(LoadDataFile(path, b, mode), DataFileLoad::TooLarge) << mode;
        EXPECT_EQ(b, Bytes({1}));
        Sparse(path, qint64(limit));
        ASSERT_EQ(LoadDataFile(path, b, mode), DataFileLoad::Ok) << mode;
        EXPECT_EQ(b.size(), limit);
        EXPECT_EQ(std::count(b.begin(), b.end(), 0), qsizetype(limit));
    }
}

// The sizes lie around the line breaks, where the length jumps: in hex 16 bytes take 48 characters
// and 17 take 48 + 2 + 3 = 53. The value 0x41 gives one character in ASCII, so the length is exact
// there too.
TEST(DataFileLimit, TextLengthFollowsTheCodec) {
    for (int mode : {kViewHex, kViewDecimal, kViewAscii})
        for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 1000}) {
            EXPECT_EQ(EditorTextLength(n, mode), size_t(FormatBytes(ByteBuffer(n, 0x41), mode).size()))
                << mode << " " << n;
            const ByteBuffer zeros(n, 0); // ASCII drops them: the length is an upper bound
            EXPECT_GE(EditorTextLength(n, mode), size_t(FormatBytes(zeros, mode).size()));
        }
}

TEST(DataFileLimit, LimitIsTheMostBytesWhoseTextFits) {
    // Indexed by the mode's value, so the order is hex, decimal, ASCII. In decimal 8,134,408 bytes
    // take four characters each plus 508,400 breaks of two, which is 33,554,432 and just fits. In
    // hex 10,737,418 bytes take 33,554,430, and the three characters of another byte would pass
    // the limit by one.
    const size_t expected[] = {10737418, 8134408, 33554432};
    for (int mode : {kViewHex, kViewDecimal, kViewAscii}) {
        const size_t limit = DataFileLimit(mode);
        EXPECT_EQ(limit, expected[mode]);
        EXPECT_LE(EditorTextLength(limit, mode), kMaxEditorText);
        EXPECT_GT(EditorTextLength(limit + 1, mode), kMaxEditorText);
    }
    // One real text at the limit, as ShowBuffer would build it.
    EXPECT_LE(size_t(FormatBytes(ByteBuffer(DataFileLimit(kViewDecimal), 0xFF), kViewDecimal).size()),
              kMaxEditorText);
}

// The number is the limit of the mode, grouped by thousands, and not the size of the file. The
// path must appear unchanged, including characters outside ASCII.
TEST(DataFileLimit, TooLargeMessageNamesTheLimit) {
    const QString path = QStringLiteral("/tmp/データ.bin");
    EXPECT_EQ(DataFileTooLargeText(path, kViewHex),
              QStringLiteral("ファイル'/tmp/データ.bin'は大きすぎるため読み込めません。\n"
                             "表示形式「バイナリ（16進)」で読み込めるのは 10,737,418 バイトまでです。"));
    EXPECT_EQ(DataFileTooLargeText(path, kViewDecimal),
              QStringLiteral("ファイル'/tmp/データ.bin'は大きすぎるため読み込めません。\n"
                             "表示形式「バイナリ(10進)」で読み込めるのは 8,134,408 バイトまでです。"));
    EXPECT_EQ(DataFileTooLargeText(path, kViewAscii),
              QStringLiteral("ファイル'/tmp/データ.bin'は大きすぎるため読み込めません。\n"
                             "表示形式「テキスト(ASCII)」で読み込めるのは 33,554,432 バイトまでです。"));
}

} // namespace
