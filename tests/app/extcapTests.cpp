// Wireshark's extcap calls and the streamed capture: tshark running the launcher from a personal
// extcap folder while mbpoll polls the Modbus example, `--pcap -` piped into `tshark -r -`, and
// how a stop or a reader that goes away ends the run.
#include "app/extcap.h"
#include "app/headlessChild.h"
#include "capture/tsharkSupport.h"
#include "net/netTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace headlesstest;
using namespace tsharktest;

namespace {

QString Example(const char* name) {
    return QStringLiteral(EXAMPLES_DIR "/") + QLatin1StringView(name);
}

QStringList Capture(const QStringList& more) {
    return QStringList{"--capture", "--extcap-interface", "quarlen", "--fifo", "/tmp/fifo"} + more;
}

// A test HOME whose personal extcap folders hold the build's launcher: Wireshark 4.0 (Debian 12)
// looks in ~/.config/wireshark/extcap, later ones in ~/.local/lib/wireshark/extcap.
struct ExtcapHome {
    QTemporaryDir home;
    bool ok = false;
    ExtcapHome() {
        ok = true;
        for (const char* folder : {".config/wireshark/extcap", ".local/lib/wireshark/extcap"}) {
            const QString dir = home.filePath(folder);
            ok = ok && QDir().mkpath(dir) &&
                 QFile::copy(QStringLiteral(EXTCAP_LAUNCHER), dir + QStringLiteral("/quarlen")) &&
                 ::chmod(QFile::encodeName(dir + QStringLiteral("/quarlen")).constData(), 0755) == 0;
        }
    }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        env.insert("HOME", home.path());
        env.remove("XDG_CONFIG_HOME");
        return env;
    }
};

void Stop(QProcess& p, int sig) {
    if (const qint64 pid = p.processId(); pid > 0 && p.state() == QProcess::Running)
        ::kill(pid_t(pid), sig); // never 0: that is this test's own process group
}

int ExitOf(QProcess& p) {
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(kWaitMs);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::vector<uint8_t> Bytes(const QByteArray& b) {
    return {b.begin(), b.end()};
}

} // namespace

TEST(ExtcapCall, TakesWiresharksCallsIntoAHeadlessRun) {
    struct Case {
        const char* what;
        QStringList args;
        ExtcapCall::Kind kind;
        bool error;
        QStringList expect = {}; // the run: start, port or host, then the options set
    };
    const Case cases[] = {
        {"interfaces", {"--extcap-interfaces", "--extcap-version=4.0"}, ExtcapCall::Kind::Interfaces, false},
        {"dlts", {"--extcap-dlts", "--extcap-interface", "quarlen"}, ExtcapCall::Kind::Dlts, false},
        {"config", {"--extcap-config", "--extcap-interface=quarlen"}, ExtcapCall::Kind::Config, false},
        {"another interface",
         {"--extcap-dlts", "--extcap-interface", "udpdump"},
         ExtcapCall::Kind::Dlts,
         true},
        {"server by default", Capture({}), ExtcapCall::Kind::Capture, false, {"server", "1024"}},
        {"server on a local address",
         Capture({"--mode", "server", "--listen", "127.0.0.1:0", "--channels", "4"}),
         ExtcapCall::Kind::Capture,
         false,
         {"server", "0", "127.0.0.1", "channels 4"}},
        {"client over UDP",
         Capture({"--mode", "client", "--connect", "[::1]:502", "--transport", "udp"}),
         ExtcapCall::Kind::Capture,
         false,
         {"client", "502", "::1", "udp"}},
        {"TLS client, empty fields left out",
         Capture({"--mode", "client", "--connect", "127.0.0.1:443", "--tls", "--insecure", "--cert", "",
                  "--project", ""}),
         ExtcapCall::Kind::Capture,
         false,
         {"client", "443", "127.0.0.1", "tls", "insecure"}},
        {"a project and a save folder",
         Capture({"--project", "/p.qrp", "--save", "/out"}),
         ExtcapCall::Kind::Capture,
         false,
         {"server", "1024", "project /p.qrp", "save /out"}},
        {"client without a peer", Capture({"--mode", "client"}), ExtcapCall::Kind::Capture, true},
        {"a bad mode", Capture({"--mode", "relay"}), ExtcapCall::Kind::Capture, true},
        {"a bad transport", Capture({"--transport", "sctp"}), ExtcapCall::Kind::Capture, true},
        {"a bad port", Capture({"--listen", "70000"}), ExtcapCall::Kind::Capture, true},
        {"TLS over UDP", Capture({"--tls", "--transport", "udp"}), ExtcapCall::Kind::Capture, true},
        {"a capture filter", Capture({"--extcap-capture-filter", "tcp port 502"}), ExtcapCall::Kind::Capture,
         true},
        {"no fifo", {"--capture", "--extcap-interface", "quarlen"}, ExtcapCall::Kind::Capture, true},
        {"an unknown option", Capture({"--send", "data"}), ExtcapCall::Kind::Capture, true},
        {"a value missing", Capture({"--listen"}), ExtcapCall::Kind::Capture, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExtcapCall call = ParseExtcapCall(c.args);
        EXPECT_EQ(!call.error.isEmpty(), c.error) << call.error.toStdString();
        if (c.error)
            continue;
        EXPECT_EQ(call.kind, c.kind);
        if (c.kind != ExtcapCall::Kind::Capture)
            continue;
        const CommandLine& run = call.run;
        EXPECT_TRUE(run.headless);
        EXPECT_TRUE(run.extcap);
        EXPECT_EQ(run.pcap, "/tmp/fifo");
        QStringList got{run.start == CommandLine::Start::Server ? "server" : "client",
                        QString::number(run.port)};
        if (!run.host.isEmpty())
            got << run.host;
        if (!run.listenAddress.isEmpty())
            got << run.listenAddress;
        if (run.channels != 32)
            got << QStringLiteral("channels %1").arg(run.channels);
        if (run.udp)
            got << "udp";
        if (run.tls)
            got << "tls";
        if (run.insecure)
            got << "insecure";
        if (!run.cert.isEmpty())
            got << "cert " + run.cert;
        if (!run.project.isEmpty())
            got << "project " + run.project;
        if (!run.save.isEmpty())
            got << "save " + run.save;
        EXPECT_EQ(got, c.expect);
    }
}

// tshark finds the interface through the launcher and lists its link type.
TEST(ExtcapCall, TsharkListsTheInterfaceAndItsLinkType) {
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    EnsureApp();
    ExtcapHome home;
    ASSERT_TRUE(home.ok);
    QProcess list;
    list.setProcessEnvironment(home.Environment());
    list.start("tshark", {"-D"});
    EXPECT_EQ(ExitOf(list), 0);
    EXPECT_TRUE(list.readAllStandardOutput().contains(". quarlen (Quarlen)\n"));
    QProcess dlts;
    dlts.setProcessEnvironment(home.Environment());
    dlts.start("tshark", {"-i", "quarlen", "-L"});
    EXPECT_EQ(ExitOf(dlts), 0);
    EXPECT_TRUE(dlts.readAllStandardOutput().contains("RAW")) << dlts.readAllStandardError().toStdString();
}

// tshark captures the Modbus example through the extcap interface while mbpoll polls it: the
// polls are decoded while the run goes on, and stopping tshark ends the run with its drain, its
// --save and status 0.
TEST(ExtcapCapture, TsharkDecodesModbusLiveWhileMbpollPolls) {
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    EnsureApp();
    ExtcapHome home;
    ASSERT_TRUE(home.ok);
    const QString progress = home.home.filePath("progress.txt");
    const QString saved = home.home.filePath("saved");
    QProcess tshark;
    tshark.setProcessEnvironment(home.Environment());
    // The device's port is chosen by the kernel, so Modbus is decoded on every port.
    tshark.start("tshark", {"-n", "-l",
                            "-i", "quarlen",
                            "-o", "extcap.quarlen.listen:127.0.0.1:0",
                            "-o", "extcap.quarlen.project:" + Example("modbusDevice.qrp"),
                            "-o", "extcap.quarlen.messages:" + progress,
                            "-o", "extcap.quarlen.save:" + saved,
                            "-d", "tcp.port==1-65535,mbtcp",
                            "-Y", "modbus",
                            "-T", "fields",
                            "-e", "mbtcp.trans_id",
                            "-e", "modbus.func_code"});
    ASSERT_TRUE(tshark.waitForStarted(kWaitMs));
    int port = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("ポート(\\d+)で待ち受けています"))
                    .match(QString::fromUtf8(ReadAll(progress)));
            port = m.hasMatch() ? m.captured(1).toInt() : 0;
            return port > 0 || tshark.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(kWaitMs), [&] { tshark.waitForReadyRead(20); }));
    ASSERT_GT(port, 0) << tshark.readAllStandardError().toStdString();

    QProcess mbpoll;
    mbpoll.start("mbpoll", {"-m", "tcp", "-a", "1", "-t", "4", "-r", "1", "-c", "4", "-l", "50", "-o", "1",
                            "-p", QString::number(port), "127.0.0.1"});
    ASSERT_TRUE(mbpoll.waitForStarted(kWaitMs));
    // Ten requests and their answers decoded while mbpoll still polls.
    QByteArray decoded;
    EXPECT_TRUE(WaitFor([&] { return decoded.count("\t3\n") >= 20 || tshark.state() != QProcess::Running; },
                        std::chrono::milliseconds(kWaitMs),
                        [&] {
                            tshark.waitForReadyRead(20);
                            decoded += tshark.readAllStandardOutput();
                        }));
    EXPECT_EQ(mbpoll.state(), QProcess::Running);
    Stop(mbpoll, SIGINT);
    ExitOf(mbpoll);
    // Each transaction, request and answer, in order.
    const QList<QByteArray> lines = decoded.split('\n');
    ASSERT_GE(lines.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(lines[i], QByteArray::number(i / 2 + 1) + "\t3") << i;

    Stop(tshark, SIGINT); // tshark stops the extcap as Wireshark's stop button does
    EXPECT_EQ(ExitOf(tshark), 0);
    EXPECT_TRUE(WaitFor([&] { return ReadAll(progress).contains("終了コード"); },
                        std::chrono::milliseconds(kWaitMs)));
    EXPECT_TRUE(ReadAll(progress).contains("終了しました (終了コード 0)")) << ReadAll(progress).toStdString();
    // --save at the end: every request the device received (12 bytes each).
    const QByteArray requests = ReadAll(saved + "/ch000.bin");
    EXPECT_GE(requests.size(), 10 * 12);
    EXPECT_EQ(requests.size() % 12, 0);
}

// Wireshark closing its FIFO ends the run as a stop does: status 0, --save written.
TEST(ExtcapCapture, AClosedFifoEndsTheRunCleanly) {
    EnsureApp();
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString progress = dir.filePath("progress.txt");
    QProcess reader; // takes the file's head and goes, as a stopped capture does
    reader.start("head", {"-c", "64", fifo});
    ASSERT_TRUE(reader.waitForStarted(kWaitMs));
    Child quarlen({"--capture", "--extcap-interface", "quarlen", "--fifo", fifo, "--listen", "127.0.0.1:0",
                   "--messages", progress, "--save", dir.filePath("saved")});
    ASSERT_TRUE(quarlen.Started());
    EXPECT_EQ(ExitOf(reader), 0);
    int port = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("ポート(\\d+)で"))
                                                  .match(QString::fromUtf8(ReadAll(progress)));
            port = m.hasMatch() ? m.captured(1).toInt() : 0;
            return port > 0;
        },
        std::chrono::milliseconds(kWaitMs)));
    const int a = nettest::Connect(port);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(nettest::SendText(a, "after the reader left"));
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_EQ(quarlen.Err(), ""); // nothing for Wireshark to show as a failure
    EXPECT_EQ(ReadAll(dir.filePath("saved/ch000.bin")), "after the reader left");
    EXPECT_TRUE(ReadAll(progress).contains("終了しました (終了コード 0)"));
    ::close(a);
}

// `--pcap -` into `tshark -r -`: the stream, both ways, byte for byte; SIGTERM ends the run with
// status 0 and the stream whole.
TEST(PcapStdout, TsharkReadingThePipeFollowsTheStreamByteForByte) {
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    EnsureApp();
    QTemporaryDir dir;
    const QString projectPath = dir.filePath("ramp.qrp");
    ASSERT_TRUE(SaveProjectFile(projectPath, RampProject()));
    QProcess quarlen, tshark;
    quarlen.setStandardOutputProcess(&tshark);
    tshark.start("tshark", {"-n", "-r", "-", "-q", "-z", "follow,tcp,raw,0"});
    quarlen.start(QStringLiteral(QUARLEN_BINARY), {"--headless", "--server", "127.0.0.1:0", "--project",
                                                   projectPath, "--send", "linear", "--pcap", "-"});
    ASSERT_TRUE(quarlen.waitForStarted(kWaitMs));
    QByteArray err;
    int port = 0;
    WaitFor(
        [&] {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("ポート(\\d+)で")).match(QString::fromUtf8(err));
            port = m.hasMatch() ? m.captured(1).toInt() : 0;
            return port > 0 || quarlen.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(kWaitMs),
        [&] {
            quarlen.waitForReadyRead(20);
            err += quarlen.readAllStandardError();
        });
    ASSERT_GT(port, 0) << err.toStdString();
    const int a = nettest::Connect(port);
    ASSERT_GE(a, 0);
    const std::vector<uint8_t> ramp = nettest::Read(a, 201, 64 * 1024, 15s);
    ASSERT_EQ(ramp.size(), 201u);
    const std::vector<uint8_t> sent = RandomBytes(20000, 9); // many segments
    ASSERT_TRUE(nettest::SendAll(a, sent.data(), sent.size()));
    Stop(quarlen, SIGTERM); // the drain reads what is still on its way
    EXPECT_EQ(ExitOf(quarlen), 0) << quarlen.readAllStandardError().toStdString();
    EXPECT_EQ(ExitOf(tshark), 0) << tshark.readAllStandardError().toStdString();
    const Runs want = {{1, ramp}, {0, sent}};
    EXPECT_EQ(FollowRuns(tshark.readAllStandardOutput().toStdString()), want);
    ::close(a);
}

// A reader of `--pcap -` that goes away is a failed write, as with --log -: told once, the run
// goes on (its --save still written) and ends with status 6.
TEST(PcapStdout, AReaderThatGoesAwayFailsTheRunWithStatusSix) {
    EnsureApp();
    QTemporaryDir dir;
    QProcess quarlen, head;
    quarlen.setStandardOutputProcess(&head);
    head.start("head", {"-c", "10"});
    quarlen.start(QStringLiteral(QUARLEN_BINARY),
                  {"--headless", "--server", "127.0.0.1:0", "--pcap", "-", "--save", dir.filePath("saved")});
    ASSERT_TRUE(quarlen.waitForStarted(kWaitMs));
    EXPECT_EQ(ExitOf(head), 0);
    QByteArray err;
    int port = 0;
    WaitFor(
        [&] {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("ポート(\\d+)で")).match(QString::fromUtf8(err));
            port = m.hasMatch() ? m.captured(1).toInt() : 0;
            return port > 0 || quarlen.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(kWaitMs),
        [&] {
            quarlen.waitForReadyRead(20);
            err += quarlen.readAllStandardError();
        });
    ASSERT_GT(port, 0) << err.toStdString();
    const int a = nettest::Connect(port);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(nettest::SendText(a, "kept"));
    EXPECT_TRUE(WaitFor(
        [&] {
            err += quarlen.readAllStandardError();
            return err.contains("キャプチャファイル'-'に書き込めません");
        },
        std::chrono::milliseconds(kWaitMs), [&] { quarlen.waitForReadyRead(20); }));
    EXPECT_EQ(quarlen.state(), QProcess::Running);
    Stop(quarlen, SIGTERM);
    EXPECT_EQ(ExitOf(quarlen), 6);
    err += quarlen.readAllStandardError();
    EXPECT_EQ(err.count("に書き込めません"), 1) << err.toStdString();
    EXPECT_EQ(ReadAll(dir.filePath("saved/ch000.bin")), "kept");
    ::close(a);
}
