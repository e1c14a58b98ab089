// A headless run's --pcap file, read back by tshark after the run was killed.
#include "app/headlessChild.h"
#include "capture/tsharkSupport.h"
#include "net/netTestSupport.h"
#include "project/projectFile.h"
#include "support/waitFor.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <sstream>
#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace headlesstest;
using namespace tsharktest;

namespace {

// Drives the real binary with loopback clients and checks what reaches the disk: the capture
// through tshark, the log by its text. The first test connects three clients in turn, waits for
// each one's traffic to show in the capture, kills the run and compares every stream with what was
// sent. The second starts one project with and without the option and looks for the notice naming
// the limit in force.
std::vector<uint8_t> Text(const std::string& s) {
    return {s.begin(), s.end()};
}

// A file that does not exist yet reads as empty, so polling just goes on. Packet headers lie
// between segments in the file, so only bytes carried within one segment can be found, which suits
// short markers.
bool FileHas(const QString& path, const std::vector<uint8_t>& bytes) {
    return ReadAll(path).contains(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

} // namespace

TEST(HeadlessCapture, KilledRunLeavesAPcapWithEveryStreamToItsLastPass) {
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    QTemporaryDir dir;
    const QString projectPath = dir.filePath("ramp.qrp");
    ASSERT_TRUE(SaveProjectFile(projectPath, RampProject()));
    const QString pcap = dir.filePath("run.pcapng");
    Child quarlen({"--headless", "--server", "0", "--channels", "4", "--project", projectPath, "--send",
                   "linear", "--pcap", pcap});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();

    // The first client gets the ramp (sends), then each client sends its own bytes.
    const int a = nettest::Connect(port);
    ASSERT_GE(a, 0);
    const std::vector<uint8_t> ramp = nettest::Read(a, 201, 64 * 1024, 15s);
    ASSERT_EQ(ramp.size(), 201u);
    std::vector<uint8_t> fromA = Text("alpha:");
    const std::vector<uint8_t> random = RandomBytes(6000, 4); // several segments
    fromA.insert(fromA.end(), random.begin(), random.end());
    ASSERT_TRUE(nettest::SendAll(a, fromA.data(), fromA.size()));
    ASSERT_TRUE(WaitFor([&] { return FileHas(pcap, Text("alpha:")); }, std::chrono::milliseconds(kWaitMs)));
    const int b = nettest::Connect(port);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(nettest::SendText(b, "bravo"));
    ASSERT_TRUE(WaitFor([&] { return FileHas(pcap, Text("bravo")); }, std::chrono::milliseconds(kWaitMs)));
    const int c = nettest::Connect(port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(nettest::SendText(c, "charlie"));
    ::close(c); // the peer's FIN
    // A FIN exchange written: two packets with FIN set.
    const std::string file = pcap.toStdString();
    ASSERT_TRUE(WaitFor([&] { return Tshark(file, "-Y 'tcp.flags.fin == 1'").out.size() > 0; },
                        std::chrono::milliseconds(kWaitMs), [] { ::usleep(100'000); }));
    quarlen.Signal(SIGKILL);
    EXPECT_EQ(quarlen.Exit(), -1);

    const Runs want[] = {
        {{1, ramp}, {0, fromA}},
        {{0, Text("bravo")}},
        {{0, Text("charlie")}},
    };
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(Follow(file, stream), want[stream]);
    }
    const ToolRun syn =
        Tshark(file, "-Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' -T fields -e ip.src -e ip.dst "
                     "-e tcp.dstport");
    const std::string to = "127.0.0.1\t127.0.0.1\t" + std::to_string(port) + "\n";
    EXPECT_EQ(syn.out, to + to + to);
    EXPECT_EQ(Tshark(file, "-Y 'tcp.flags.fin == 1' -T fields -e tcp.stream").out, "2\n2\n");
    EXPECT_EQ(Complaints(file, port), "");
    ::close(a);
    ::close(b);
}

// A project's capture limit holds in a headless run unless --capture-limit is given; the first
// drop is a notice in the log.
TEST(HeadlessCapture, AProjectsLimitHoldsUnlessTheCommandLineGivesOne) {
    QTemporaryDir dir;
    ProjectData project;
    project.captureLimitMiB = 1;
    const QString projectPath = dir.filePath("small.qrp");
    ASSERT_TRUE(SaveProjectFile(projectPath, project));
    const QByteArray notice = QStringLiteral("キャプチャが上限(1MiB)に達したため").toUtf8();
    // 3 MiB exceeds both limits, 1 MiB and 2 MiB, so each run has to drop something.
    const std::vector<uint8_t> bytes = RandomBytes(3 << 20, 7);
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "--capture-limit 2" : "the project's");
        // A log for each run, so that the first run's notice cannot be found in the second's.
        const QString log = dir.filePath(given ? "given.log" : "project.log");
        QStringList args{"--headless", "--server", "0", "--project", projectPath, "--log", log};
        if (given)
            args.append({"--capture-limit", "2"});
        Child quarlen(args);
        ASSERT_TRUE(quarlen.Started());
        const int port = quarlen.Port();
        ASSERT_GT(port, 0) << quarlen.Err().toStdString();
        const int a = nettest::Connect(port);
        ASSERT_GE(a, 0);
        ASSERT_TRUE(nettest::SendAll(a, bytes.data(), bytes.size()));
        const QByteArray other = QStringLiteral("キャプチャが上限(2MiB)に達したため").toUtf8();
        const QByteArray& want = given ? other : notice;
        EXPECT_TRUE(WaitFor([&] { return ReadAll(log).contains(want); }, std::chrono::milliseconds(kWaitMs)));
        EXPECT_EQ(ReadAll(log).count(want), 1);
        // The other limit's notice must be absent, which shows that the option replaces the
        // project's value.
        EXPECT_FALSE(ReadAll(log).contains(given ? notice : other));
        ::close(a);
    }
}

// A --pcap file is streamed as the records are made: a capture limit far below what one pass
// reads drops nothing from the file. The run is stopped while eight clients fill their
// sockets, so that its first pass after reads several MiB at once.
TEST(HeadlessCapture, APcapKeepsEveryByteWhateverTheCaptureLimit) {
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    QTemporaryDir dir;
    const QString pcap = dir.filePath("flood.pcapng");
    Child quarlen({"--headless", "--server", "0", "--channels", "8", "--capture-limit", "1", "--pcap", pcap});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    quarlen.Signal(SIGSTOP);
    std::vector<int> clients;
    std::vector<size_t> sent;
    const std::vector<uint8_t> block = RandomBytes(64 * 1024, 11);
    for (int k = 0; k < 8; ++k) {
        const int fd = nettest::Connect(port);
        ASSERT_GE(fd, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        size_t n = 0;
        for (ssize_t m; (m = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL)) > 0;)
            n += size_t(m);
        clients.push_back(fd);
        sent.push_back(n);
    }
    size_t total = 0;
    for (const size_t n : sent)
        total += n;
    ASSERT_GT(total, size_t(2) << 20) << "the sockets took less than the test needs";
    quarlen.Signal(SIGCONT);
    for (const int fd : clients)
        ::shutdown(fd, SHUT_WR);
    const std::string file = pcap.toStdString();
    auto fins = [&] {
        const std::string out = Tshark(file, "-Y 'tcp.flags.fin == 1' -T fields -e tcp.stream").out;
        return std::count(out.begin(), out.end(), '\n');
    };
    // The run reads megabytes and tshark reads the file on each look: a deadline for a loaded machine.
    ASSERT_TRUE(WaitFor([&] { return fins() >= 8 * 2; }, std::chrono::seconds(90), [] { ::usleep(200'000); }));
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0);
    EXPECT_FALSE(quarlen.Err().contains(QStringLiteral("書かれていません"))) << quarlen.Err().toStdString();
    for (const int fd : clients)
        ::close(fd);

    std::vector<size_t> captured(8, 0);
    std::istringstream lines(Tshark(file, "-Y 'tcp.len > 0' -T fields -e tcp.stream -e tcp.len").out);
    for (std::string line; std::getline(lines, line);) {
        const size_t stream = size_t(std::atol(line.c_str()));
        if (stream < captured.size())
            captured[stream] += size_t(std::atol(line.c_str() + line.find('\t') + 1));
    }
    std::sort(sent.begin(), sent.end());
    std::sort(captured.begin(), captured.end());
    EXPECT_EQ(captured, sent);
    EXPECT_EQ(Complaints(file, port), "");
}

// A write that cannot go on (here the file size limit, as a full disk would) leaves a file of
// whole blocks: every packet before the cut reads, with no complaint; the run says so once and
// ends with status 6.
TEST(HeadlessCapture, APcapThatCannotBeWrittenOnEndsAfterItsLastWholeBlock) {
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    QTemporaryDir dir;
    const QString pcap = dir.filePath("full.pcapng");
    constexpr rlim_t kRoom = 300'001; // no block ends there
    Child quarlen({"--headless", "--server", "0", "--channels", "2", "--pcap", pcap}, [] {
        const rlimit room{kRoom, kRoom};
        ::setrlimit(RLIMIT_FSIZE, &room);
    });
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    const std::vector<uint8_t> bytes = RandomBytes(1 << 20, 12);
    const int a = nettest::Connect(port);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(nettest::SendAll(a, bytes.data(), bytes.size()));
    EXPECT_FALSE(quarlen.WaitLine(QStringLiteral("に書き込めません")).isEmpty());
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 6);
    EXPECT_EQ(quarlen.Err().count(QStringLiteral("に書き込めません")), 1);
    ::close(a);

    const std::string file = pcap.toStdString();
    const qint64 size = QFileInfo(pcap).size();
    EXPECT_GT(size, 200'000);
    EXPECT_LT(size, qint64(kRoom));
    const ToolRun read = Tshark(file, "-T fields -e tcp.len");
    EXPECT_EQ(read.status, 0) << read.out.substr(read.out.size() > 400 ? read.out.size() - 400 : 0);
    EXPECT_EQ(read.out.find("stderr"), std::string::npos) << "cut in a block";
    size_t payload = 0;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);)
        payload += size_t(std::atol(line.c_str()));
    EXPECT_GT(payload, 150'000u);
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + std::ptrdiff_t(payload));
    EXPECT_EQ(Follow(file, 0), (Runs{{0, prefix}}));
}

// The channel buffers' bound holds in a headless run: a client sends four times it, the saved
// channel is its newest bytes within the bound, the log tells the first loss once and standard
// error sums it up at the end. A project's bound holds unless --buffer-limit is given.
TEST(HeadlessCapture, TheBufferBoundKeepsAChannelsNewestBytes) {
    QTemporaryDir dir;
    ProjectData project;
    project.bufferLimitMiB = 8;
    const QString projectPath = dir.filePath("bound.qrp");
    ASSERT_TRUE(SaveProjectFile(projectPath, project));
    const std::vector<uint8_t> bytes = RandomBytes(8 << 20, 13);
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "--buffer-limit 2" : "the project's 8 MiB");
        const QString save = dir.filePath(given ? "given" : "project");
        const QString log = save + ".csv";
        QStringList args{"--headless", "--server", "0", "--channels", "2", "--project", projectPath, "--save", save};
        if (given)
            args.append({"--buffer-limit", "2", "--log", log});
        Child quarlen(args);
        ASSERT_TRUE(quarlen.Started());
        const int port = quarlen.Port();
        ASSERT_GT(port, 0) << quarlen.Err().toStdString();
        const int a = nettest::Connect(port);
        ASSERT_GE(a, 0);
        ASSERT_TRUE(nettest::SendAll(a, bytes.data(), bytes.size()));
        // The run closes the channel once it has read up to the end: then it holds every byte,
        // however long a loaded machine makes that take (the end's drain is bounded in time).
        ::shutdown(a, SHUT_WR);
        EXPECT_TRUE(WaitFor(
            [&] {
                char c;
                return ::recv(a, &c, 1, MSG_DONTWAIT) == 0;
            },
            std::chrono::seconds(90)));
        ::close(a);
        const QByteArray notice = QStringLiteral("受信データが上限(2MiB)に達したため、古いデータから削除しています").toUtf8();
        if (given) {
            EXPECT_TRUE(WaitFor([&] { return ReadAll(log).contains(notice); }, std::chrono::milliseconds(kWaitMs)));
        }
        quarlen.Signal(SIGTERM);
        EXPECT_EQ(quarlen.Exit(), 0);
        const QByteArray held = ReadAll(save + "/ch000.bin");
        if (given) {
            EXPECT_EQ(ReadAll(log).count(notice), 1);
            EXPECT_LE(held.size(), 2 << 20);
            EXPECT_GE(held.size(), (2 << 20) * 3 / 4 - 1024);
            const QByteArray tail(reinterpret_cast<const char*>(bytes.data() + bytes.size() - size_t(held.size())),
                                  held.size());
            EXPECT_TRUE(held == tail) << "not the newest bytes";
            const qulonglong lost = qulonglong(bytes.size()) - qulonglong(held.size());
            EXPECT_TRUE(quarlen.Err().contains(
                QStringLiteral("受信データが上限(2MiB)を超えたため、古いデータ%1バイトを削除しました").arg(lost)))
                << quarlen.Err().toStdString();
        } else {
            EXPECT_EQ(held.size(), qsizetype(bytes.size())); // 8 MiB fits the project's bound
            EXPECT_FALSE(quarlen.Err().contains(QStringLiteral("削除しました")));
        }
    }
}
