// A headless run's --pcap file, read back by tshark after the run was killed.
#include "app/headlessChild.h"
#include "capture/tsharkSupport.h"
#include "net/netTestSupport.h"
#include "project/projectFile.h"
#include "support/waitFor.h"

#include <QTemporaryDir>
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
    // The ramp runs from 0 to 200 inclusive in steps of 1, one byte each: 201 bytes.
    const std::vector<uint8_t> ramp = nettest::Read(a, 201, 64 * 1024, 15s);
    ASSERT_EQ(ramp.size(), 201u);
    std::vector<uint8_t> fromA = Text("alpha:");
    const std::vector<uint8_t> random = RandomBytes(6000, 4); // several segments
    fromA.insert(fromA.end(), random.begin(), random.end());
    ASSERT_TRUE(nettest::SendAll(a, fromA.data(), fromA.size()));
    // Waiting before the next client connects keeps the order of the connections fixed, and with
    // it tshark's stream numbers: a is 0, b is 1, c is 2.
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
    // Each try starts a tshark process on the growing file, hence the 100 ms pause between tries.
    ASSERT_TRUE(WaitFor([&] { return Tshark(file, "-Y 'tcp.flags.fin == 1'").out.size() > 0; },
                        std::chrono::milliseconds(kWaitMs), [] { ::usleep(100'000); }));
    // SIGKILL cannot be caught, so the run has no chance to flush or finish its file: what is read
    // below was written while it ran.
    quarlen.Signal(SIGKILL);
    EXPECT_EQ(quarlen.Exit(), -1);

    // Indexed by stream number; each run of bytes has its direction first, 0 from the client and 1
    // from quarlen.
    const Runs want[] = {
        {{1, ramp}, {0, fromA}},
        {{0, Text("bravo")}},
        {{0, Text("charlie")}},
    };
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(Follow(file, stream), want[stream]);
    }
    // A SYN without ACK is the client's opening packet, so three connections give three equal
    // lines.
    const ToolRun syn =
        Tshark(file, "-Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' -T fields -e ip.src -e ip.dst "
                     "-e tcp.dstport");
    const std::string to = "127.0.0.1\t127.0.0.1\t" + std::to_string(port) + "\n";
    EXPECT_EQ(syn.out, to + to + to);
    // Both FINs belong to c: a and b stay open until after the kill, when nothing is recorded any
    // more.
    EXPECT_EQ(Tshark(file, "-Y 'tcp.flags.fin == 1' -T fields -e tcp.stream").out, "2\n2\n");
    EXPECT_EQ(Complaints(file), "");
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
