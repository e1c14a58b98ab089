// The real binary headless over UDP: senders from socat and python become channels, the log
// names them, and --save keeps each peer's datagrams in its channel's file.
#include "app/headlessChild.h"
#include "capture/tsharkSupport.h"
#include "net/netTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace headlesstest;

// The received bytes the CSV log counts for channel ch.
long ReceivedOn(const QByteArray& csv, int ch) {
    // Column 1 holds the direction, column 2 the channel and column 3 the byte count. A channel
    // may have many rows, so their counts are summed.
    long n = 0;
    for (const QByteArray& line : csv.split('\n')) {
        const QList<QByteArray> f = line.split(',');
        // The size test comes first: the empty piece after the last newline has a single field,
        // and indexing past it would go out of range.
        if (f.size() > 3 && f[1] == QStringLiteral("受信").toUtf8() && f[2].toInt() == ch)
            n += f[3].toLong();
    }
    return n;
}

TEST(HeadlessUdp, PeersBecomeChannelsAndEachChannelIsSavedWhole) {
    QTemporaryDir dir;
    const QString log = dir.filePath("log.csv");
    const QString out = dir.filePath("saved");
    // Port 0 leaves the choice to the system, so runs cannot collide; the child reports the real
    // port, which both senders then use.
    Child quarlen({"--headless", "--udp", "--server", "0", "--channels", "4", "--log", log, "--save", out});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    EXPECT_TRUE(quarlen.WaitLine("待ち受けています").contains("（UDP）"));

    QProcess socat;
    socat.start(
        "sh",
        {"-c", QStringLiteral("printf socat | timeout 10 socat -u - UDP-SENDTO:127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(socat.waitForFinished(kWaitMs));
    ASSERT_EQ(socat.exitCode(), 0);
    // The python sender must not start before socat holds channel 0, as channels are expected in
    // order of arrival. The trailing ",0" ties the logged line to that channel.
    const QByteArray arrived = QStringLiteral("127.0.0.1から受信を開始しました,0").toUtf8();
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log).contains(arrived); }, std::chrono::milliseconds(kWaitMs)))
        << ReadAll(log).toStdString();

    QProcess python;
    // All three datagrams leave from one socket and so share one source port, which makes them one
    // peer and one channel. The fill bytes differ: 1, 20 (1024 % 251) and 196 (61440 % 251).
    python.start("timeout",
                 {"10", "python3", "-c",
                  QStringLiteral("import socket\n"
                                 "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                 "for n in (1,1024,61440): s.sendto(bytes([n%251])*n,('127.0.0.1',%1))\n")
                      .arg(port)});
    ASSERT_TRUE(python.waitForFinished(kWaitMs));
    ASSERT_EQ(python.exitCode(), 0);
    QByteArray expected;
    for (int n : {1, 1024, 61440})
        expected += QByteArray(n, char(n % 251));
    // Waits until 1 + 1024 + 61440 = 62465 bytes are logged; stopping the child earlier could cut
    // off datagrams still on their way.
    ASSERT_TRUE(WaitFor([&] { return ReceivedOn(ReadAll(log), 1) == expected.size(); },
                        std::chrono::milliseconds(kWaitMs)))
        << ReadAll(log).right(400).toStdString();
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_EQ(ReadAll(out + "/ch000.bin"), QByteArray("socat"));
    EXPECT_EQ(ReadAll(out + "/ch001.bin"), expected);
    // Four channels are configured, but the two that received nothing must leave no file behind.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList({"ch000.bin", "ch001.bin"}));
}

// Datagrams at both ends of the range, from python: each is one reception in the log (the empty
// one a row of no bytes), its bytes whole in --save, and one UDP packet of its own length in the
// --pcap file as tshark reads it.
TEST(HeadlessUdp, EveryDatagramFromEmptyToTheLargestIsOneRecordEverywhere) {
    if (!tsharktest::HaveTshark())
        GTEST_FAIL() << tsharktest::kMissing;
    QTemporaryDir dir;
    const QString log = dir.filePath("log.csv"), pcap = dir.filePath("run.pcapng"), out = dir.filePath("saved");
    Child quarlen({"--headless", "--udp", "--server", "127.0.0.1:0", "--log", log, "--pcap", pcap, "--save", out});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    const int sizes[] = {0, 1, 65507, 0};
    QProcess python;
    python.start("timeout", {"10", "python3", "-c",
                             QStringLiteral("import socket\n"
                                            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                            "for n in (0,1,65507,0): s.sendto(bytes([n%251])*n,('127.0.0.1',%1))\n")
                                 .arg(port)});
    ASSERT_TRUE(python.waitForFinished(kWaitMs));
    ASSERT_EQ(python.exitCode(), 0);
    QByteArray expected;
    for (int n : sizes)
        expected += QByteArray(n, char(n % 251));
    // The rows of channel 0's receptions: an empty datagram is a row that counts 0.
    auto rows = [&] {
        std::vector<int> counts;
        for (const QByteArray& line : ReadAll(log).split('\n')) {
            const QList<QByteArray> f = line.split(',');
            if (f.size() > 3 && f[1] == QStringLiteral("受信").toUtf8() && f[2] == "0")
                counts.push_back(f[3].toInt());
        }
        return counts;
    };
    ASSERT_TRUE(WaitFor([&] { return ReceivedOn(ReadAll(log), 0) == expected.size() && rows().size() == 4098; },
                        std::chrono::milliseconds(kWaitMs)))
        << rows().size();
    const std::vector<int> got = rows();
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(got[1], 1);
    EXPECT_EQ(got.back(), 0);
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_EQ(ReadAll(out + "/ch000.bin"), expected);
    const tsharktest::ToolRun udp = tsharktest::Tshark(pcap.toStdString(), "-Y udp -T fields -e udp.length");
    EXPECT_EQ(udp.out, "8\n9\n65515\n8\n");
    EXPECT_EQ(tsharktest::Tshark(pcap.toStdString(), "-q -z expert,warn").out.find("Malformed"), std::string::npos);
}

// A python client's answer (or its error) to what it sends from one socket per datagram, each
// sent from a socket of its own so that every one is a new sender.
QString PythonUdp(int port, const QString& body) {
    QProcess python;
    python.start("timeout",
                 {"10", "python3", "-c", QStringLiteral("import socket\nport=%1\n").arg(port) + body});
    if (!python.waitForFinished(kWaitMs))
        return QStringLiteral("python did not finish");
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError()).trimmed();
}

// A project that says UDP listens on UDP headless, as the window would, with no --udp: the NTP
// example answers a python query. --tls keeps TCP (TLS has no UDP).
TEST(HeadlessUdp, TheProjectsTransportIsTakenUnlessTheCommandLineSaysOtherwise) {
    const QString project = QStringLiteral(EXAMPLES_DIR "/ntpServer.qrp");
    {
        Child quarlen({"--headless", "--project", project, "--server", "127.0.0.1:0"});
        ASSERT_TRUE(quarlen.Started());
        const int port = quarlen.Port();
        ASSERT_GT(port, 0) << quarlen.Err().toStdString();
        EXPECT_TRUE(quarlen.WaitLine("待ち受けています").contains("（UDP）"));
        const QString answer = PythonUdp(port, "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                               "s.settimeout(5)\n"
                                               "s.sendto(b'\\x1b'+bytes(47),('127.0.0.1',port))\n"
                                               "r=s.recv(1024)\n"
                                               "print(len(r), r[0]&7)\n");
        EXPECT_EQ(answer, "48 4") << quarlen.Err().toStdString(); // an NTP reply, mode "server"
        quarlen.Signal(SIGTERM);
        EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    }
    Child tls({"--headless", "--project", project, "--server", "127.0.0.1:0", "--tls"});
    ASSERT_TRUE(tls.Started());
    ASSERT_GT(tls.Port(), 0) << tls.Err().toStdString();
    EXPECT_FALSE(tls.WaitLine("待ち受けています").contains("（UDP）"));
    tls.Signal(SIGTERM);
    EXPECT_EQ(tls.Exit(), 0) << tls.Err().toStdString();
}

// Without --log nobody reads the log: senders past the channels are still told, on standard
// error, once for the episode however many datagrams they send.
TEST(HeadlessUdp, SendersPastTheChannelsAreToldOnStandardErrorOnce) {
    Child quarlen({"--headless", "--udp", "--server", "127.0.0.1:0", "--channels", "1"});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    EXPECT_EQ(PythonUdp(port, "import time\n"
                              "a=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                              "a.sendto(b'first',('127.0.0.1',port))\n"
                              "time.sleep(0.3)\n"
                              "for n in range(5):\n"
                              "  b=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                              "  for k in range(3): b.sendto(b'more',('127.0.0.1',port))\n"
                              "print('sent')\n"),
              "sent");
    const QString told = quarlen.WaitLine("全チャンネルが使用中");
    EXPECT_TRUE(told.startsWith("UDP: ")) << quarlen.Err().toStdString();
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_EQ(quarlen.Err().count("全チャンネルが使用中"), 1) << quarlen.Err().toStdString();
}

} // namespace
