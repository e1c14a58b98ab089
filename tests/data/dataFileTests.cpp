#include "data/dataFile.h"

#include "data/codec.h"
#include "data/testText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

class DataFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QByteArray Contents(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    void Write(const QString& path, const QByteArray& bytes) const {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
};

TEST_F(DataFile, RawBytesRoundTrip) {
    ASSERT_TRUE(dir.isValid());
    ByteBuffer all = MixedBuffer();
    std::mt19937 rng(7);
    for (int i = 0; i < 300000; ++i)
        all.push_back(uint8_t(rng()));
    for (const char* name : {"data.bin", "data.txt"}) {
        ASSERT_TRUE(SaveDataFile(Path(name), all));
        EXPECT_EQ(Contents(Path(name)),
                  QByteArray(reinterpret_cast<const char*>(all.data()), qsizetype(all.size())));
        ByteBuffer loaded{1, 2, 3};
        ASSERT_TRUE(LoadDataFile(Path(name), loaded));
        EXPECT_EQ(loaded, all);
    }
}

TEST_F(DataFile, SaveReplacesLongerContent) {
    Write(Path("d.bin"), QByteArray(1000, 'x'));
    ASSERT_TRUE(SaveDataFile(Path("d.bin"), Bytes({0x0D, 0x0A})));
    EXPECT_EQ(Contents(Path("d.bin")), QByteArray("\r\n"));
    ASSERT_TRUE(SaveDataFile(Path("d.bin"), ByteBuffer{}));
    EXPECT_EQ(Contents(Path("d.bin")), QByteArray());
}

TEST_F(DataFile, EmptyFileEmptiesTheBuffer) {
    Write(Path("empty"), QByteArray());
    ByteBuffer b{1, 2, 3};
    ASSERT_TRUE(LoadDataFile(Path("empty"), b));
    EXPECT_TRUE(b.empty());
}

TEST_F(DataFile, ForeignTextFileLoadsAsItsBytes) {
    Write(Path("a.txt"), QByteArray("ab\r\ncd\r\n"));
    ByteBuffer b;
    ASSERT_TRUE(LoadDataFile(Path("a.txt"), b));
    EXPECT_EQ(FormatBytes(b, kViewHex), QStringLiteral("61 62 0D 0A 63 64 0D 0A "));
    EXPECT_EQ(FormatBytes(b, kViewAscii), QStringLiteral("ab\r\ncd\r\n"));
}

TEST_F(DataFile, SeventeenBytesShowAsTwoHexLines) {
    QByteArray bytes;
    for (int i = 0; i < 17; ++i)
        bytes.append(char(i));
    Write(Path("17.bin"), bytes);
    ByteBuffer b;
    ASSERT_TRUE(LoadDataFile(Path("17.bin"), b));
    ASSERT_EQ(b.size(), 17u);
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
        EXPECT_FALSE(SaveDataFile(QStringLiteral("/dev/full"), b));
    }
}

TEST_F(DataFile, LoadFailuresLeaveTheBuffer) {
    const ByteBuffer before = Bytes({9, 8, 7});
    for (const QString& path : {Path("missing.bin"), dir.path(), QString()}) {
        ByteBuffer b = before;
        EXPECT_FALSE(LoadDataFile(path, b)) << path.toStdString();
        EXPECT_EQ(b, before);
    }
}

TEST_F(DataFile, LoadReadsFilesThatReportNoSize) {
    // /proc files have size 0 but content; the whole content counts.
    ByteBuffer b;
    ASSERT_TRUE(LoadDataFile(QStringLiteral("/proc/self/status"), b));
    EXPECT_GT(b.size(), 0u);
}

} // namespace
