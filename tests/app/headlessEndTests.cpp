// How a headless run ends: a signal reads what the kernel still holds before --save, a
// sequence tells its stop, and a log that cannot be written ends after a whole row with a
// status of its own.
#include "app/guardedApplication.h"
#include "app/headlessChild.h"
#include "app/headlessRunner.h"
#include "net/netTestSupport.h"
#include "project/projectFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace headlesstest;

namespace {

// Printable bytes, so that the log's text field holds them as they are.
std::string Letters(size_t n) {
    std::string s(n, 'A');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('A' + i % 26);
    return s;
}

// The rows of a CSV log after its heading; a row whose traffic fields do not match its byte
// count, or bytes after the last row end, make it "cut".
QString CutRow(const QByteArray& csv) {
    if (!csv.endsWith("\r\n"))
        return "no row end at the end: " + QString::fromUtf8(csv.right(80));
    QList<QByteArray> rows = csv.split('\n');
    rows.removeLast();
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> f = rows[i].chopped(1).split(',');
        if (f.size() < 6)
            return "short row: " + QString::fromUtf8(rows[i]);
        if (f[1] == QStringLiteral("受信").toUtf8() &&
            (f[4].split(' ').size() != f[3].toInt() || f[5].size() != f[3].toInt()))
            return "cut row: " + QString::fromUtf8(rows[i].left(80));
    }
    return QString();
}

TEST(HeadlessEnd, ARunEndedByTimeOrSignalTellsTheSequencesStop) {
    QTemporaryDir dir;
    ProjectData project;
    project.custom.interval = "1";
    project.custom.repeat = true; // never ends by itself
    const QString file = WriteProject(dir, project);
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "--duration");
        QStringList args{"--headless", "--server", "0", "--project", file, "--send", "sine"};
        if (!bySignal)
            args << "--duration"
                 << "3";
        Child quarlen(args);
        ASSERT_TRUE(quarlen.Started());
        const int port = quarlen.Port();
        ASSERT_GT(port, 0) << quarlen.Err().toStdString();
        const int client = nettest::Connect(port);
        ASSERT_GE(client, 0);
        ASSERT_FALSE(quarlen.WaitLine("カスタム送信を開始しました: sine").isEmpty())
            << quarlen.Err().toStdString();
        if (bySignal)
            quarlen.Signal(SIGTERM);
        EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
        const QString err = quarlen.Err();
        EXPECT_GT(err.indexOf("カスタム送信を停止しました"), err.indexOf("カスタム送信を開始しました"))
            << err.toStdString();
        ::close(client);
    }
}

TEST(HeadlessEnd, SigtermSavesEveryByteTheKernelHeld) {
    QTemporaryDir dir;
    const QString out = dir.filePath("saved");
    Child quarlen({"--headless", "--server", "0", "--save", out});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    const std::vector<uint8_t> sent = RandomBytes(8000000, 4);
    const int client = nettest::Connect(port);
    ASSERT_GE(client, 0);
    // Returns once the kernels hold the rest: much of it is still unread by the run.
    ASSERT_TRUE(nettest::SendAll(client, sent.data(), sent.size()));
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    const QByteArray saved = ReadAll(out + "/ch000.bin");
    EXPECT_EQ(saved.size(), qsizetype(sent.size()));
    EXPECT_TRUE(saved == QByteArray(reinterpret_cast<const char*>(sent.data()), qsizetype(sent.size())));
    ::close(client);
}

TEST(HeadlessEnd, ALogThatCannotBeWrittenEndsAfterAWholeRowWithItsOwnStatus) {
    QTemporaryDir dir;
    const QString file = dir.filePath("log.csv");
    constexpr rlim_t kFileLimit = 10000; // a full disk: a write takes part of a row, then fails
    struct Case {
        const char* what;
        QStringList log;
        bool limit;     // run with the file size limit
        bool closePipe; // its standard output a pipe whose reader goes once it listens
        bool atStart;   // the heading cannot be written: the run ends at once
    };
    const Case cases[] = {
        {"full device", {"--log", "/dev/full"}, false, false, true},
        {"full file", {"--log", file}, true, false, false},
        {"closed pipe", {"--log", "-"}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        std::function<void()> inChild;
        int pipe[2] = {-1, -1};
        if (c.limit)
            inChild = [] {
                const rlimit limit{kFileLimit, kFileLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            };
        if (c.closePipe) {
            ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
            inChild = [&pipe] { ::dup2(pipe[1], STDOUT_FILENO); };
        }
        Child quarlen(QStringList{"--headless", "--server", "0"} + c.log, inChild);
        ASSERT_TRUE(quarlen.Started());
        if (c.closePipe)
            ::close(pipe[1]); // the child's now
        if (c.atStart) {
            EXPECT_EQ(quarlen.Exit(), kExitLogFailed) << quarlen.Err().toStdString();
            EXPECT_TRUE(quarlen.Err().contains("ログファイル'/dev/full'に書き込めません"))
                << quarlen.Err().toStdString();
            continue;
        }
        const int port = quarlen.Port();
        ASSERT_GT(port, 0) << quarlen.Err().toStdString();
        if (c.closePipe)
            ::close(pipe[0]); // the heading went into the pipe; what follows finds no reader
        const int client = nettest::Connect(port);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(nettest::SendText(client, Letters(40000)));
        ASSERT_FALSE(quarlen.WaitLine("ログを書き込めません").isEmpty()) << quarlen.Err().toStdString();
        quarlen.Signal(SIGTERM);
        EXPECT_EQ(quarlen.Exit(), kExitLogFailed) << quarlen.Err().toStdString();
        if (c.limit) {
            const QByteArray csv = ReadAll(file);
            EXPECT_LE(csv.size(), qsizetype(kFileLimit));
            EXPECT_TRUE(csv.contains(QStringLiteral(",受信,0,").toUtf8())); // rows before the cut stay
            EXPECT_EQ(CutRow(csv).toStdString(), "");
        }
        ::close(client);
    }
}

} // namespace
