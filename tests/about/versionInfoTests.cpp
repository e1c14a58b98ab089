// Version texts, build status line, mail address and help file lookup.
#include "about/versionInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(VersionInfo, CompiledInTextsFollowTheProjectVersion) {
    const FILEVERSION_INFO info = ReadVersionInfo(QStringLiteral("/usr/bin/quarlen"));
    EXPECT_EQ(info.ProductVersion, QStringLiteral(QUARLEN_TEST_VERSION));
    EXPECT_EQ(info.FileVersion, QStringLiteral(QUARLEN_TEST_VERSION));
    EXPECT_EQ(info.ProductName, "Quarlen");
    EXPECT_EQ(info.InternalName, "Quarlen");
    EXPECT_EQ(info.CompanyName, "Hollowfen");
    EXPECT_EQ(info.LegalCopyright, "Copyright (C) 2024 Hollowfen");
    EXPECT_EQ(info.FileDescription, QString::fromUtf8("TCP/IP通信デバッガ"));
    EXPECT_EQ(info.OriginalFilename, "quarlen");
    // These four texts have no content in this program and must come back empty, not as
    // placeholders.
    for (const QString* empty :
         {&info.Comments, &info.LegalTrademarks, &info.PrivateBuild, &info.SpecialBuild})
        EXPECT_TRUE(empty->isEmpty()) << empty->toStdString();
}

// An empty path and one that names no file give the same texts, so callers need not check the path
// first.
TEST(VersionInfo, TheExecutablePathDoesNotMatter) {
    const FILEVERSION_INFO a = ReadVersionInfo({});
    const FILEVERSION_INFO b = ReadVersionInfo(QStringLiteral("/nonexistent/file"));
    EXPECT_EQ(a.ProductVersion, b.ProductVersion);
    EXPECT_EQ(a.LegalCopyright, b.LegalCopyright);
}

struct StatusCase {
    const char* date;
    const char* time;
    const char* expected;
};

TEST(BuildStatusText, SlashesReplaceTheBlanksInsideTheDate) {
    const StatusCase cases[] = {
        {"Oct 21 2024", "13:05:09", "BuildStatus Oct/21/2024 13:05:09"},
        // A one-digit day is padded by the compiler; the pad is no part of the date.
        {"Oct  1 2024", "00:00:00", "BuildStatus Oct/1/2024 00:00:00"}, // the compiler's padding goes
        {"Mar  7 2024", "23:59:59", "BuildStatus Mar/7/2024 23:59:59"},
    };
    for (const StatusCase& c : cases)
        EXPECT_EQ(BuildStatusText(c.date, c.time), QString::fromLatin1(c.expected)) << c.date;
}

TEST(BuildStatusText, ShortOrMissingInputNeverWritesPastTheText) {
    EXPECT_EQ(BuildStatusText("", ""), "BuildStatus  ");
    EXPECT_EQ(BuildStatusText(nullptr, nullptr), "BuildStatus  ");
    EXPECT_EQ(BuildStatusText("Oct", ""), "BuildStatus Oct ");
}

TEST(BuildStatusText, TheCompilerStampHasTheExpectedShape) {
    const QString text = BuildStatusText(BuildDate(), BuildTime());
    static const QRegularExpression shape(
        QStringLiteral("^BuildStatus [A-Z][a-z]{2}/[1-3]?[0-9]/[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]$"));
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
}

// Month and day are written as plain numbers: 7 March 2024 gives 2024/3/7, while two-digit values
// such as 12/31 and the 10 of October keep both digits.
TEST(SupportMailUrl, SubjectHoldsTheDateWithoutLeadingZeros) {
    EXPECT_EQ(SupportMailUrl(QDate(2024, 3, 7)),
              "mailto:support@hollowfen.example ?subject=Ferrowind Support(2024/3/7)");
    EXPECT_EQ(SupportMailUrl(QDate(2025, 12, 31)),
              "mailto:support@hollowfen.example ?subject=Ferrowind Support(2025/12/31)");
    EXPECT_EQ(SupportMailUrl(QDate(2030, 10, 1)),
              "mailto:support@hollowfen.example ?subject=Ferrowind Support(2030/10/1)");
}

// A scratch executable directory; Layout puts the help page where a build or an install would.
class HelpFilePathTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    // The path ends in a slash because the help file's relative name is appended directly, and it
    // lies two levels below the root so that "../share" still falls inside the scratch directory.
    QString binDir() const { return root.path() + QStringLiteral("/prefix/bin/"); }
    // Creates the missing parent directories first. A failed ASSERT here leaves only this helper,
    // not the test that called it, and the file is flushed and closed when f goes out of scope.
    void Put(const QString& relative) {
        const QString path = binDir() + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
    }
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The directory is made even for tests that put nothing in it, because "bin/../share" can
        // be followed on disk only while bin exists.
        ASSERT_TRUE(QDir().mkpath(binDir()));
    }
};

TEST_F(HelpFilePathTest, BuildTreeCopyBesideTheExecutable) {
    Put(QStringLiteral("help/Quarlen.html"));
    EXPECT_EQ(HelpFilePath(binDir()), binDir() + "help/Quarlen.html");
}

TEST_F(HelpFilePathTest, InstalledPageUnderShare) {
    Put(QStringLiteral("../share/quarlen/help/Quarlen.html"));
    const QString path = HelpFilePath(binDir());
    // The ".." stays in the answer: the path is compared as text and is not normalised.
    EXPECT_EQ(path, binDir() + "../share/quarlen/help/Quarlen.html");
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(HelpFilePathTest, CopyBesideTheExecutableWinsOverTheInstalledOne) {
    Put(QStringLiteral("help/Quarlen.html"));
    Put(QStringLiteral("../share/quarlen/help/Quarlen.html"));
    EXPECT_EQ(HelpFilePath(binDir()), binDir() + "help/Quarlen.html");
}

TEST_F(HelpFilePathTest, NoPageAnywhereStillNamesTheBuildTreePlace) {
    // With no page found the answer is the first place looked at, not an empty text, so a caller
    // always has a path to name.
    EXPECT_EQ(HelpFilePath(binDir()), binDir() + "help/Quarlen.html");
}

TEST_F(HelpFilePathTest, ADirectoryWithThePageNameIsNotAPage) {
    ASSERT_TRUE(QDir().mkpath(binDir() + "help/Quarlen.html"));
    Put(QStringLiteral("../share/quarlen/help/Quarlen.html"));
    // exists() is true for directories too; the shell would open a folder instead of the page.
    EXPECT_EQ(HelpFilePath(binDir()), binDir() + "../share/quarlen/help/Quarlen.html");
}

#ifdef QUARLEN_TEST_APP_DIR
TEST(HelpPage, TheBuiltAppFindsItsCopy) {
    // The macro has no closing slash, so one is joined on as a literal.
    const QString path = HelpFilePath(QStringLiteral(QUARLEN_TEST_APP_DIR "/"));
    ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    QFile built(path), shipped(QStringLiteral(QUARLEN_TEST_HELP_SOURCE));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // Comparing all bytes also catches a copy left over from an earlier state of the source page.
    EXPECT_EQ(built.readAll(), shipped.readAll());
}
#endif

TEST(HelpPage, IsJapaneseUtf8AndCoversTheCommandLine) {
    QFile f(QStringLiteral(QUARLEN_TEST_HELP_SOURCE));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QString page = QString::fromUtf8(bytes);
    // Decoding replaces malformed bytes with U+FFFD and drops a leading byte order mark, so
    // encoding the text again gives the same bytes only when the file is valid UTF-8 without such
    // a mark.
    EXPECT_EQ(page.toUtf8(), bytes) << "not valid UTF-8";
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(page.contains("<html lang=\"ja\">"));
    EXPECT_TRUE(page.contains("<meta charset=\"utf-8\">"));
    // The page must mention the three command line forms and the Japanese names of the main
    // features, so renaming one of them means changing the help page too.
    for (const char* needle : {"quarlen --server", "quarlen --client", "quarlen --help", "データスルー",
                               "カスタム送信", "通信ログ", "環境設定", "プロジェクト保存", "バージョン情報"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(needle))) << needle;
}

} // namespace
