// The real binary started headless, with no display in its environment, against loopback peers.
#include "app/commandLine.h"
#include "app/headlessChild.h"
#include "app/headlessRunner.h"
#include "log/logCsv.h"
#include "net/netTestSupport.h"
#include "project/projectFile.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QDateTime>
#include <QTime>
#include <csignal>
#include <gtest/gtest.h>
#include <list>
#include <random>

using namespace std::chrono_literals;

namespace {

using namespace headlesstest;

// Takes ints so that hex values and character literals mix in one list; each is cut to its low 8
// bits, so 0x1FF would become 0xFF.
ByteBuffer Bytes(std::initializer_list<int> values) {
    ByteBuffer b;
    for (int v : values)
        b.push_back(uint8_t(v));
    return b;
}

// The CSV log's received byte counts per channel.
std::map<int, long> ReceivedPerChannel(const QByteArray& csv) {
    // Adds up field 3, the byte count, of each received line under field 2, the channel. One send
    // may arrive in several pieces with a record each, so a single line's count says little about
    // the whole stream.
    std::map<int, long> counts;
    for (const QByteArray& line : csv.split('\n')) {
        const QList<QByteArray> f = line.split(',');
        // The size check keeps f[1] to f[3] in range for the empty piece after the last newline,
        // and for a last line still being written when the log is read from a live run.
        if (f.size() > 3 && f[1] == QStringLiteral("受信").toUtf8())
            counts[f[2].toInt()] += f[3].toLong();
    }
    // A channel that received nothing has no key, so callers must test count() before at().
    return counts;
}

} // namespace

// Runs the parser alone, with no child process. The error texts are not compared here, just
// whether there is one; the exit status test below looks at the wording.
TEST(HeadlessCommandLine, TakesItsOptionsOnlyWithHeadless) {
    struct Case {
        QStringList args;
        bool error;
        // These defaults are what the parser must give when the option is absent, so a case names
        // just the values it changes.
        int page = -1, channels = 32, durationMs = 0;
    };
    // The cases sit on both sides of each limit: a capture limit of 65536 passes while 0 and 65537
    // fail, and 1 and 1000 channels pass while 0 and 1001 fail. Durations are seconds on the
    // command line and milliseconds in the result, so "1.5" gives 1500. The send names become page
    // numbers, "data" 0 and "trigger" 4. The option order does not matter, but giving --log or
    // --pcap twice is an error.
    const Case cases[] = {
        {{"--headless", "--server", "0"}, false},
        {{"--headless", "--client", "h:1", "--send", "trigger", "--channels", "1000", "--duration", "1.5"},
         false,
         4,
         1000,
         1500},
        {{"--send", "data", "--headless", "--server", "7", "--channels", "1"}, false, 0, 1},
        {{"--headless", "--server", "1", "--log", "-", "--save", "out"}, false},
        {{"--headless", "--server", "1", "--pcap", "f", "--capture-limit", "65536"}, false},
        {{"--headless", "--server", "1", "--capture-limit", "0"}, true},
        {{"--headless", "--server", "1", "--capture-limit", "65537"}, true},
        {{"--headless", "--server", "1", "--pcap", "a", "--pcap", "b"}, true},
        {{"--server", "1", "--pcap", "a"}, true}, // only headless
        {{"--headless"}, true},
        {{"--headless", "--client", "h:0"}, true},
        {{"--headless", "--server", "1", "--send", "square"}, true},
        {{"--headless", "--server", "1", "--send"}, true},
        {{"--headless", "--server", "1", "--channels", "0"}, true},
        {{"--headless", "--server", "1", "--channels", "1001"}, true},
        {{"--headless", "--server", "1", "--channels", "x"}, true},
        {{"--headless", "--server", "1", "--duration", "0"}, true},
        {{"--headless", "--server", "1", "--duration", "-2"}, true},
        {{"--headless", "--server", "1", "--log", "a", "--log", "b"}, true},
        {{"--server", "1", "--log", "a"}, true}, // only headless
        {{"--channels", "4"}, true},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(!cl.error.isEmpty(), c.error) << what << ": " << cl.error.toStdString();
        // After an error the other fields mean nothing here, so they are compared for the accepted
        // cases alone.
        if (!c.error) {
            EXPECT_EQ(cl.sendPage, c.page) << what;
            EXPECT_EQ(cl.channels, c.channels) << what;
            EXPECT_EQ(cl.durationMs, c.durationMs) << what;
            // 65536 is the one limit the accepted cases give, so the presence of the option is
            // enough to choose between it and the default of 64. A new accepted case with another
            // limit needs a field of its own in Case.
            EXPECT_EQ(cl.captureLimitMiB, c.args.contains("--capture-limit") ? 65536 : 64) << what;
            EXPECT_EQ(cl.captureLimitGiven, c.args.contains("--capture-limit")) << what;
        }
    }
    // The number is padded to three digits. With at most 1000 channels the highest index is 999,
    // so the names keep one length and sort in channel order.
    EXPECT_EQ(SavedChannelName(7), "ch007.bin");
    EXPECT_EQ(SavedChannelName(999), "ch999.bin");
}

TEST(Headless, TriggerPagesAnswerAPythonClientByteForByte) {
    QTemporaryDir dir;
    ProjectData project;
    project.custom.interval = "0";
    // A reply holding each byte value once, so that a NUL, a line end or a byte above 127 lost or
    // changed on the way shows up.
    ByteBuffer all;
    for (int i = 0; i < 256; ++i)
        all.push_back(uint8_t(i));
    // Two enabled pages and a disabled one, told apart by the last member. The third page's EE
    // must not turn up in the answers.
    project.triggerPages = {TRIGGERDATA{Bytes({0x05, 0x01}), Bytes({'O', 'K', '1', '\r', '\n'}), true},
                            TRIGGERDATA{Bytes({'Q', '?'}), all, true},
                            TRIGGERDATA{Bytes({0x07}), Bytes({0xEE}), false}};
    // Port 0 lets the system choose a free port, so tests can run side by side; Port() gives the
    // number really in use.
    Child quarlen(
        {"--headless", "--server", "0", "--project", WriteProject(dir, project), "--send", "trigger"});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();

    // Each request is the hex of the bytes to send and the length of the answer awaited, and each
    // has one line of hex in expected. "513f:256" is "Q?", answered by all 256 values, and
    // "0501:5" expects 4f4b310d0a, which is "OK1" with CR LF. Twenty rounds give 60 requests and
    // 60 lines.
    QStringList requests;
    QStringList expected;
    for (int i = 0; i < 20; ++i) {
        requests << "0501:5"
                 << "513f:256"
                 << "07:0"; // the disabled page answers nothing
        expected << "4f4b310d0a" << QByteArray(reinterpret_cast<const char*>(all.data()), 256).toHex() << "";
    }
    QProcess python;
    python.start("python3",
                 QStringList{QStringLiteral(TEST_SCRIPTS "/triggerClient.py"), QString::number(port)} +
                     requests);
    ASSERT_TRUE(python.waitForStarted(kWaitMs));
    ASSERT_TRUE(WaitForLine(python));
    // This takes the "connected" line out of the output, so what is read after the client ends
    // starts with the first answer.
    ASSERT_EQ(python.readLine().trimmed(), "connected");
    // The client holds its requests until "go", which is written once the run reports that the
    // trigger send has started. That keeps the start out of this test; the next one covers a
    // request that comes earlier.
    ASSERT_FALSE(quarlen.WaitLine("カスタム送信を開始しました: trigger").isEmpty())
        << quarlen.Err().toStdString();
    python.write("go\n");
    ASSERT_TRUE(python.waitForFinished(kWaitMs));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QStringList answers = QString::fromLatin1(python.readAllStandardOutput()).split('\n');
    // Output ending in a newline leaves an empty string after the split, and mid() drops it. The
    // joined texts are compared so that a failure prints both sides whole.
    EXPECT_EQ(answers.mid(0, expected.size()).join('\n').toStdString(), expected.join('\n').toStdString());

    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
}

// A client that sends as it connects, before any pass has taken it: its first request is answered.
TEST(Headless, TheTriggerPageAnswersARequestSentBeforeThePassThatAcceptsIt) {
    QTemporaryDir dir;
    ProjectData project;
    project.custom.interval = "0";
    project.triggerPages = {TRIGGERDATA{Bytes({'G', 'E', 'T'}), Bytes({'O', 'K'}), true}};
    Child quarlen(
        {"--headless", "--server", "0", "--project", WriteProject(dir, project), "--send", "trigger"});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    // Stopped, the run cannot take the client before its request is in.
    quarlen.Signal(SIGSTOP);
    QProcess python;
    // The connect and the send succeed although the run is stopped: the kernel completes the
    // handshake for a listening socket and buffers the bytes until the process accepts. The
    // receive loop is needed because the two bytes of the reply may come separately.
    python.start("python3", {"-c", "import socket,sys\n"
                                   "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=10)\n"
                                   "s.sendall(b'GET')\nprint('sent',flush=True)\n"
                                   "a=b''\nwhile len(a)<2:\n c=s.recv(2-len(a))\n if not c: break\n a+=c\n"
                                   "print(a.hex(),flush=True)\n",
                             QString::number(port)});
    ASSERT_TRUE(python.waitForStarted(kWaitMs));
    // The result is kept and checked after SIGCONT. An assertion here would return from the test
    // with the child still stopped.
    const bool sent = WaitForLine(python);
    quarlen.Signal(SIGCONT);
    ASSERT_TRUE(sent);
    ASSERT_EQ(python.readLine().trimmed(), "sent");
    ASSERT_TRUE(python.waitForFinished(kWaitMs));
    // 4f4b is "OK", the reply of the single trigger page.
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "4f4b") << quarlen.Err().toStdString();
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
}

TEST(Headless, ALinearRampReachesTheClientInOrder) {
    QTemporaryDir dir;
    Child quarlen({"--headless", "--server", "0", "--project", WriteProject(dir, RampProject()), "--send", "linear",
                   "--log", "-"});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    const int fd = nettest::Connect(port);
    ASSERT_GE(fd, 0);
    // 201 bytes, since the ramp includes both ends, 0 and 200.
    const std::vector<uint8_t> got = nettest::Read(fd, 201, 64 * 1024, 15s);
    std::vector<uint8_t> ramp(201);
    for (int i = 0; i <= 200; ++i)
        ramp[size_t(i)] = uint8_t(i);
    EXPECT_EQ(got, ramp);
    // Waiting for the stop message first gives the silence check below its meaning: without it,
    // 100 ms with no data could be just a pause in a ramp still running.
    EXPECT_FALSE(quarlen.WaitLine("カスタム送信を停止しました").isEmpty());
    EXPECT_TRUE(nettest::Read(fd, 1, 16, 100ms).empty()); // the ramp ends at its target
    ::close(fd);
    quarlen.Signal(SIGINT);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_TRUE(quarlen.Out().startsWith(LogCsvHeader())); // "--log -" is standard output
    // The fields are the kind "sent", channel 0 and a size of 1, so each ramp value must have gone
    // out as a record of its own, 201 in all. Counting after the exit makes sure the output is
    // complete.
    EXPECT_EQ(quarlen.Out().count(QStringLiteral(",送信,0,1,").toUtf8()), 201);
}

TEST(Headless, EachWayOutHasItsExitStatus) {
    QTemporaryDir dir;
    // A readable file that is not a project, to tell that failure apart from a missing file.
    QFile foreign(dir.filePath("foreign.txt"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("hello\r\n");
    foreign.close();
    // Larger than memory: a sparse file with a project's header, and one without.
    QFile huge(dir.filePath("huge.qrp")), hugeForeign(dir.filePath("huge.bin"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && hugeForeign.open(QIODevice::WriteOnly));
    huge.write("[Quarlen]\r\n");
    hugeForeign.write("hello\r\n");
    // 64 GiB and 2 GiB in apparent size, with just the first line written. The two must fail
    // differently: the one with the header as too large, the other as no project file, although it
    // is above the 256 MiB limit too.
    ASSERT_TRUE(huge.resize(qint64(64) << 30) && hugeForeign.resize(qint64(2) << 30));
    huge.close();
    hugeForeign.close();
    const int busy = nettest::Listener(); // a port in use
    ASSERT_GE(busy, 0);
    // A bound socket that does not listen: a connect to it is refused.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 again, so the system picks one. The socket stays open until the cases are done, which
    // keeps another process from listening on that port and accepting the connection that must be
    // refused.
    sockaddr_in any = nettest::Loopback(0);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const QString busyPort = QString::number(nettest::PortOf(busy));
    const QString refused = "127.0.0.1:" + QString::number(nettest::PortOf(bound));
    struct Case {
        QStringList args;
        int status;
        QString message;
    };
    // The statuses group the causes: 0 for a run that ends as asked, 2 for the command line or an
    // output file that cannot be made, 3 for a listen or connect that fails, 4 for a project that
    // cannot be loaded. The oversized project gives 4 with --headless but 2 without it.
    const Case cases[] = {
        {{"--headless", "--server", "0", "--duration", "0.3"}, 0, "で待ち受けています"},
        {{"--headless"}, 2, "--server PORT か --client HOST:PORT が必要です"},
        {{"--headless", "--server", "65536"}, 2, "ポート番号が正しくありません"},
        {{"--headless", "--server", "0", "--send", "square"}, 2, "square"},
        {{"--send", "sine", "--server", "1024"}, 2, "--send は --headless と一緒に"},
        {{"--headless", "--server", "0", "--log", dir.filePath("no/such/dir/log.csv")}, 2, "作成できません"},
        {{"--headless", "--server", "0", "--pcap", dir.filePath("no/such/dir/run.pcapng")},
         2,
         "キャプチャファイル'" + dir.filePath("no/such/dir/run.pcapng") + "'を作成できません"},
        {{"--headless", "--server", busyPort}, 3, "待ち受けできません"},
        {{"--headless", "--client", refused}, 3, "接続できません"},
        {{"--headless", "--server", "0", "--project", dir.filePath("missing.qrp")}, 4, "を読み込めません"},
        {{"--headless", "--server", "0", "--project", foreign.fileName()},
         4,
         "プロジェクトファイルではありません"},
        {{"--headless", "--server", "0", "--project", huge.fileName()}, 4, "大きすぎるため読み込めません（上限256MiB）"},
        {{"--headless", "--server", "0", "--project", hugeForeign.fileName()}, 4, "プロジェクトファイルではありません"},
        {{"--project", huge.fileName()}, 2, "大きすぎるため読み込めません"}, // checked before any window
    };
    // No signal is sent, so each case must end by itself; the one that starts properly does so
    // through its duration of 0.3 s.
    for (const Case& c : cases) {
        Child quarlen(c.args);
        ASSERT_TRUE(quarlen.Started());
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(quarlen.Exit(), c.status) << what << "\n" << quarlen.Err().toStdString();
        EXPECT_TRUE(quarlen.Err().contains(c.message)) << what << "\n" << quarlen.Err().toStdString();
    }
    ::close(busy);
    ::close(bound);
}

TEST(Headless, ListensOnAGivenIPv6AddressAndConnectsToOne) {
    {
        // The brackets keep the colons of the address apart from the one before the port.
        Child quarlen({"--headless", "--server", "[::1]:0", "--log", "-"});
        ASSERT_TRUE(quarlen.Started());
        const int port = quarlen.Port();
        ASSERT_GT(port, 0) << quarlen.Err().toStdString();
        TestPeer v6, v4;
        ASSERT_TRUE(v6.Connect(port, "::1"));
        EXPECT_FALSE(v4.Connect(port, "127.0.0.1")) << "only the given address listens";
        ASSERT_TRUE(v6.Send("v6"));
        ASSERT_TRUE(WaitFor([&] { return quarlen.Out().contains("受信"); }, std::chrono::milliseconds(kWaitMs),
                            [&] { QCoreApplication::processEvents(); }));
        quarlen.Signal(SIGTERM);
        EXPECT_EQ(quarlen.Exit(), 0);
        // The peer's address stands in the log without the brackets of the command line.
        EXPECT_TRUE(quarlen.Out().contains(",::1")) << quarlen.Out().toStdString();
    }
    // Now the roles are swapped: the test listens on ::1 and the run connects to it.
    TestListener device("::1");
    Child quarlen({"--headless", "--client", QString("[::1]:%1").arg(device.port)});
    ASSERT_TRUE(quarlen.Started());
    TestPeer peer = device.Accept(kWaitMs);
    ASSERT_GE(peer.fd, 0) << quarlen.Err().toStdString();
    EXPECT_FALSE(quarlen.WaitLine("に接続しました").isEmpty()) << quarlen.Err().toStdString();
    // The other side closing ends a client run with status 5, without any signal.
    peer.Close();
    EXPECT_EQ(quarlen.Exit(), 5) << quarlen.Err().toStdString();
}

TEST(Headless, EveryClientGetsTheSequenceAndLinesWithoutAClientRaiseNoError) {
    QTemporaryDir dir;
    ProjectData project;
    project.custom.interval = "1";
    // Repeating keeps the sequence going, so it cannot run out before the second client joins.
    project.custom.repeat = true;
    Child quarlen({"--headless", "--server", "0", "--project", WriteProject(dir, project), "--send", "sine"});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    const int a = nettest::Connect(port);
    ASSERT_GE(a, 0);
    // The second client connects after this message, so it surely meets a sequence already under
    // way.
    ASSERT_FALSE(quarlen.WaitLine("カスタム送信を開始しました: sine").isEmpty());
    const int b = nettest::Connect(port); // joins a running sequence
    ASSERT_GE(b, 0);
    // Just the number of bytes is checked, because the value at which the second client joins
    // depends on timing. What the first client gets meanwhile waits in its socket buffer.
    EXPECT_EQ(nettest::Read(b, 50, 64, 15s).size(), 50u);
    EXPECT_EQ(nettest::Read(a, 50, 64, 15s).size(), 50u);
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0);
    EXPECT_FALSE(quarlen.Err().contains("エラー"))
        << quarlen.Err().toStdString(); // 30 of 32 lines have no client
    ::close(a);
    ::close(b);
}

TEST(Headless, AClientRunSendsAtOnceEndsWith5WhenTheServerClosesAndSavesItsStream) {
    QTemporaryDir dir;
    ProjectData project;
    project.custom.interval = "0";
    // A base above the target makes the ramp fall: 9 down to 0 is ten bytes.
    project.custom.linearBase = "9";
    project.custom.linearTarget = "0";
    const int listener = nettest::Listener();
    ASSERT_GE(listener, 0);
    Child quarlen({"--headless", "--client", "127.0.0.1:" + QString::number(nettest::PortOf(listener)),
                   "--project", WriteProject(dir, project), "--send", "linear", "--save",
                   dir.filePath("out")});
    ASSERT_TRUE(quarlen.Started());
    const int peer = nettest::Accept(listener);
    ASSERT_GE(peer, 0) << quarlen.Err().toStdString();
    // Reading the whole ramp also matters for the close below. On Linux, closing a socket with
    // unread input sends a reset, which could cost the run part of the 70000 bytes and show as an
    // error in place of a normal end.
    EXPECT_EQ(nettest::Read(peer, 10, 64, 15s), std::vector<uint8_t>({9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    const std::vector<uint8_t> sent = RandomBytes(70000, 1);
    ASSERT_TRUE(nettest::SendAll(peer, sent.data(), sent.size()));
    ::close(peer);
    EXPECT_EQ(quarlen.Exit(), 5) << quarlen.Err().toStdString();
    EXPECT_TRUE(quarlen.Err().contains("サーバから切断されました"));
    EXPECT_EQ(ReadAll(dir.filePath("out/client.bin")),
              QByteArray(reinterpret_cast<const char*>(sent.data()), 70000));
    ::close(listener);
}

TEST(Headless, SigtermSavesExactlyTheBytesEachChannelReceived) {
    QTemporaryDir dir;
    const QString log = dir.filePath("log.csv");
    const QString out = dir.filePath("saved");
    Child quarlen({"--headless", "--server", "0", "--log", log, "--save", out});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    const std::vector<uint8_t> first = RandomBytes(200000, 2);
    const std::string second = "hello";
    const int a = nettest::Connect(port);
    ASSERT_GE(a, 0);
    // The first client must be logged on channel 0 before the second connects. Otherwise the two
    // could be accepted in either order, and the file names checked at the end would not match
    // their streams.
    ASSERT_TRUE(
        WaitFor([&] { return ReadAll(log).contains(QStringLiteral("から接続されました,0").toUtf8()); },
                std::chrono::milliseconds(kWaitMs)));
    const int b = nettest::Connect(port);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(nettest::SendAll(a, first.data(), first.size()));
    ASSERT_TRUE(nettest::SendText(b, second));
    ASSERT_TRUE(WaitFor(
        [&] {
            // The signal goes out once the log accounts for all bytes of both clients; sent
            // earlier, it could end the run with data still in the socket, and the saved files
            // would be short. The whole log is read again at each check, so a half-written line
            // corrects itself.
            const auto counts = ReceivedPerChannel(ReadAll(log));
            // at() throws on a missing key, so count() comes first for each channel.
            return counts.count(0) && counts.at(0) == long(first.size()) && counts.count(1) &&
                   counts.at(1) == long(second.size());
        },
        std::chrono::milliseconds(kWaitMs)))
        << ReadAll(log).right(400).toStdString();
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_EQ(ReadAll(out + "/ch000.bin"),
              QByteArray(reinterpret_cast<const char*>(first.data()), qsizetype(first.size())));
    EXPECT_EQ(ReadAll(out + "/ch001.bin"), QByteArray::fromStdString(second));
    EXPECT_EQ(QDir(out).entryList(QDir::Files),
              QStringList({"ch000.bin", "ch001.bin"})); // silent channels: no file
    ::close(a);
    ::close(b);
}

// A project's channel count holds in a headless run as in the window (40 clients, 40
// channels); --channels, when given, goes over it.
TEST(Headless, TheProjectsChannelCountHoldsUnlessTheCommandLineGivesOne) {
    struct Case {
        const char* what;
        QStringList extra;
        int clients, kept;
    } cases[] = {
        {"the project's 40", {}, 40, 40},
        {"--channels 2 over it", {"--channels", "2"}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ProjectData project;
        project.connection.channels = 40;
        const QString log = dir.filePath("log.csv"), out = dir.filePath("saved");
        Child quarlen(QStringList{"--headless", "--server", "0", "--project", WriteProject(dir, project), "--log",
                                  log, "--save", out} +
                      c.extra);
        ASSERT_TRUE(quarlen.Started());
        const int port = quarlen.Port();
        ASSERT_GT(port, 0) << quarlen.Err().toStdString();
        std::list<nettest::Fd> clients;
        for (int k = 0; k < c.clients; ++k) {
            clients.emplace_back(nettest::Connect(port));
            ASSERT_GE(clients.back().fd, 0);
            ASSERT_TRUE(nettest::SendText(clients.back().fd, "x"));
        }
        ASSERT_TRUE(WaitFor([&] { return long(ReceivedPerChannel(ReadAll(log)).size()) == c.kept; },
                            std::chrono::milliseconds(kWaitMs)))
            << ReceivedPerChannel(ReadAll(log)).size();
        quarlen.Signal(SIGTERM);
        EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
        EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), c.kept);
        EXPECT_EQ(quarlen.Err().contains("最大チャンネル以上の接続要求がありました"), c.clients > c.kept)
            << quarlen.Err().toStdString();
    }
}

TEST(Headless, TheCsvLogHoldsTheRecordsTheLogWindowWouldBuild) {
    QTemporaryDir dir;
    const QString log = dir.filePath("log.csv");
    Child quarlen({"--headless", "--server", "0", "--channels", "1", "--log", log});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    // Each step below waits for its record before the next step begins. This fixes the order of
    // the records, which the comparison at the end depends on.
    auto logHas = [&](const char* text) {
        return WaitFor([&] { return ReadAll(log).contains(QString::fromUtf8(text).toUtf8()); },
                       std::chrono::milliseconds(kWaitMs));
    };
    // The text holds what is awkward in CSV: a leading equals sign, a comma, quotes and a line
    // end. It is 17 bytes long.
    const std::string text = "=hello, \"world\"\r\n";
    const int a = nettest::Connect(port);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(logHas("から接続されました"));
    ASSERT_TRUE(nettest::SendText(a, text));
    ASSERT_TRUE(logHas(",受信,0,"));
    const int b = nettest::Connect(port); // over the one channel: turned away with a box
    ASSERT_GE(b, 0);
    ASSERT_TRUE(logHas("最大チャンネル以上の接続要求がありました"));
    ::close(a);
    ASSERT_TRUE(logHas("切断されました"));
    quarlen.Signal(SIGTERM);
    ASSERT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_TRUE(quarlen.Err().contains("[警告] 最大チャンネル以上の接続要求がありました \"127.0.0.1\""));
    ::close(b);

    // The arguments of one BuildLogRecords call that vary between events. Channel -1 marks an
    // event that belongs to no channel.
    struct Event {
        uint32_t type;
        int32_t channel;
        std::string bytes;
        QString source, peer;
    };
    // In the order the steps above caused them. The client turned away leaves a notice and no
    // connect record, and the run adds the start and stop records itself.
    const Event events[] = {
        {LOG_START, -1, "", "サーバモード", ""},
        {LOG_CLIENT_IN, 0, "", "", "127.0.0.1"},
        {LOG_RECEIVE, 0, text, "", ""},
        {LOG_NOTICE, -1, "", "[警告] 最大チャンネル以上の接続要求がありました \"127.0.0.1\"", ""},
        {LOG_CLIENT_OUT, 0, "", "", "127.0.0.1"},
        {LOG_STOP, -1, "", "サーバモード", ""},
    };
    // Each call adds to the same vector, so the records of all events end up in one list to set
    // against the lines of the file.
    std::vector<SOCKETDATA> records;
    for (const Event& e : events)
        BuildLogRecords(e.type, e.channel, int32_t(e.bytes.size()),
                        reinterpret_cast<const uint8_t*>(e.bytes.data()), QString(), e.source, e.peer,
                        records);
    const QByteArray csv = ReadAll(log);
    ASSERT_TRUE(csv.startsWith(LogCsvHeader()));
    QList<QByteArray> lines = csv.mid(LogCsvHeader().size()).split('\n');
    // An empty last piece shows that the file ends with a newline, so the final record was written
    // whole.
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    // The equal count also shows that the line end inside the received text did not break its
    // record over two lines.
    ASSERT_EQ(size_t(lines.size()), records.size()) << csv.toStdString();
    for (size_t i = 0; i < records.size(); ++i) {
        // The split took the newline away; LogCsvLine ends its line with one, so it is put back
        // for the comparison.
        const QByteArray line = lines[qsizetype(i)] + '\n';
        const QString time = QString::fromUtf8(line.left(line.indexOf(',')));
        // The local date and time, ISO 8601, as the log window saves it.
        EXPECT_TRUE(QDateTime::fromString(time, "yyyy-MM-dd'T'hh:mm:ss.zzz").isValid()) << line.toStdString();
        // 10 characters of date, the T and 12 of time make 23, so the milliseconds always have
        // three digits and no zone follows.
        EXPECT_EQ(time.size(), 23) << line.toStdString();
        // The time cannot be known beforehand, so it is taken from the line itself after its form
        // is checked. The comparison then covers the remaining fields and their quoting.
        records[i].time = time;
        EXPECT_EQ(line.toStdString(), LogCsvLine(records[i]).toStdString());
    }
}
