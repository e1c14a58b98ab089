// qrClient against a qrServer or a plain loopback socket.
#include "net/qrClient.h"
#include "net/qrServer.h"
#include "net/socketErrors.h"
#include "netTestSupport.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

using namespace nettest;

namespace {

constexpr char kCaption[] = "qrSocketエラー";
constexpr char kUnknown[] = "識別不能のエラーが発生しました";
constexpr char kRefused[] = "サーバに接続できませんでした";

// Counts lookups and forwards them to the real resolver (only names in /etc/hosts are used).
struct ResolverSpy {
    // Holds the names in the order they were asked for. An empty list shows that Connect did
    // without the resolver.
    std::vector<std::string> hosts;
    int answer = 0; // non-zero: fail with this code instead of looking up
    net::HostResolver Resolver() {
        // The lambda keeps a pointer to this spy, so the spy must outlive the resolver it hands
        // out. It reads answer at each call, which lets a test change the outcome between
        // connects.
        return [this](const std::string& host, std::vector<net::SocketAddress>& addresses) {
            hosts.push_back(host);
            return answer != 0 ? answer : qrSocket::DefaultResolve(host, addresses);
        };
    }
};

// A listening server and an unopened client in one thread. Both report to the same recorder, so a
// count of zero covers both ends. Listening on port 0 lets the system pick a free port, which is
// why the port is read back after Listen.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Open());
        ASSERT_TRUE(server.Listen(0));
        port = server.LocalPort();
    }
    void TearDown() override {
        client.Close();
        server.CloseAll();
    }
    // The server takes connections inside Poll, which WaitFor runs between checks. Connect can
    // succeed before this, because the kernel completes the handshake while the connection still
    // waits in the listen queue.
    void Accept() {
        ASSERT_TRUE(
            WaitFor([&] { return server.IsSlotInUse(0); }, std::chrono::seconds(5), [&] { server.Poll(); }));
    }

    // The order of these members matters: the recorder and the spy come first, so they are
    // destroyed last, after the scope and the endpoints that were given their sink and resolver.
    FaultRecorder reports;
    ResolverSpy spy;
    ResolverScope scope{spy.Resolver()};
    qrServer server{reports.Sink()};
    qrClient client{reports.Sink()};
    int port = 0;
};

TEST_F(ClientTest, DottedAddressIsUsedWithoutALookup) {
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(spy.hosts.empty());
    Accept();
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ClientTest, NameGoesThroughTheLookup) {
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("localhost", port));
    EXPECT_TRUE(client.IsConnected());
    // This has to be an ASSERT, as the next line indexes the first entry.
    ASSERT_EQ(spy.hosts.size(), 1u);
    EXPECT_EQ(spy.hosts[0], "localhost");
    Accept();
    EXPECT_STREQ(server.PeerAddress(0), "127.0.0.1");
}

TEST_F(ClientTest, FailedLookupIsReportedByItsRow) {
    const std::pair<int, const char*> cases[] = {
        {net::kHostNotFound, "ホスト名の解決に失敗しました"},
        {net::kTryAgain, "一時的な失敗が発生しました"},
        {net::kNoRecovery, "回復不能なエラーが発生しました"},
        {net::kNoData, "ホスト名は有効ですが適切なデータが見つかりません"},
    };
    for (auto [code, text] : cases) {
        // A non-zero answer makes the spy skip the real lookup, so each row fails with exactly its
        // own code.
        spy.answer = code;
        reports.Clear();
        // Each round needs a new Open, because the failed connect before it gave up its socket.
        ASSERT_TRUE(client.Open());
        EXPECT_FALSE(client.Connect("no-such-host.invalid", port));
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.Socket(), -1) << "a failed connect keeps its socket";
        ASSERT_EQ(reports.Count(), 1u);
        EXPECT_EQ(reports.Last().caption, kCaption);
        EXPECT_EQ(reports.Last().text, text);
        // A failed lookup counts as part of the Connect step, just like a refused connection.
        EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Connect);
    }
}

TEST_F(ClientTest, RefusedConnectionIsReported) {
    int holder = -1;
    int refusing = RefusingPort(holder);
    // Keeps the descriptor from RefusingPort open until the test ends.
    Fd keep(holder);
    ASSERT_TRUE(client.Open());
    EXPECT_FALSE(client.Connect("127.0.0.1", refusing));
    EXPECT_FALSE(client.IsConnected());
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, kRefused);
    EXPECT_EQ(reports.Last().fault.code, net::kConnRefused);
    EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Connect);
    // A client has no slots, so its faults carry -1.
    EXPECT_EQ(reports.Last().fault.slot, -1);
}

TEST_F(ClientTest, UnansweredConnectGivesUpAfterTheTimeOut) {
    // A listener that never accepts: once its queue is full, further SYNs go unanswered.
    Fd full(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(full.fd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(full.fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::list<Fd> queued;
    qrClient::SetConnectTimeout(300);
    bool timedOut = false;
    for (int i = 0; i < 8 && !timedOut; ++i) {
        qrClient probe{reports.Sink()};
        ASSERT_TRUE(probe.Open());
        if (probe.Connect("127.0.0.1", ntohs(a.sin_port))) {
            queued.emplace_back(::dup(probe.Socket())); // keep it queued
            continue;
        }
        timedOut = true;
        EXPECT_FALSE(probe.IsConnected());
    }
    qrClient::SetConnectTimeout(qrClient::kDefaultConnectTimeoutMs);
    ASSERT_TRUE(timedOut);
    // Said as what it is, with where it went.
    EXPECT_EQ(reports.Last().text, "接続がタイムアウトしました");
    EXPECT_EQ(reports.Last().fault.code, net::kConnectTimedOut);
    EXPECT_EQ(reports.Last().fault.peer, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
}

TEST_F(ClientTest, ARefusedConnectionGoesToItsOwnEndpointsReportOnly) {
    int holder = -1;
    int refusing = RefusingPort(holder);
    Fd keep(holder);
    {
        // Built without a sink, this client may show the failure only through the false result:
        // nothing is printed.
        qrClient quiet;
        ASSERT_TRUE(quiet.Open());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(quiet.Connect("127.0.0.1", refusing));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    FaultRecorder own;
    qrClient told(own.Sink());
    ASSERT_TRUE(told.Open());
    EXPECT_FALSE(told.Connect("127.0.0.1", refusing));
    ASSERT_EQ(own.Count(), 1u);
    EXPECT_EQ(own.Last().caption + ":" + own.Last().text, std::string(kCaption) + ":" + kRefused);
    // The fixture's recorder stays empty, which proves that a fault goes to the sink of the
    // failing endpoint and not to a shared one.
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ClientTest, ReceivesWhatArrivesInPiecesOfAtMost1024) {
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    Accept();
    // With nothing sent yet, Receive returns 0 at once. That is distinct from -1, which means the
    // connection has ended.
    EXPECT_EQ(client.Receive(), 0);
    EXPECT_EQ(client.LastReceive().length, 0);

    // 2600 bytes need at least three calls, for example 1024, 1024 and 552.
    std::vector<uint8_t> block = Pattern(2600, 9);
    ASSERT_TRUE(server.Send(0, block.data(), static_cast<int>(block.size())));
    std::vector<uint8_t> got;
    // The condition does the receiving: each check takes one piece and appends it before the next
    // call replaces LastReceive. A negative result also stops the wait, and the comparison below
    // then fails instead of running into the deadline.
    ASSERT_TRUE(WaitFor([&] {
        int n = client.Receive();
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 1024);
        EXPECT_EQ(n, client.LastReceive().length);
        if (n > 0)
            got.insert(got.end(), client.LastReceive().data, client.LastReceive().data + n);
        return got.size() >= block.size() || n < 0;
    }));
    EXPECT_EQ(got, block);

    ASSERT_TRUE(client.SendByte(0x5A));
    uint8_t two[2] = {1, 2};
    ASSERT_TRUE(client.Send(two, 2));
    std::vector<uint8_t> atServer;
    // TCP keeps no message boundaries, so the three bytes may arrive in one poll or several and
    // are collected until complete.
    ASSERT_TRUE(WaitFor([&] { return atServer.size() >= 3; }, std::chrono::seconds(5),
                        [&] {
                            server.Poll();
                            const SlotReceive& r = server.Received(0);
                            // The max keeps a negative length from putting the end of the range
                            // before its start.
                            atServer.insert(atServer.end(), r.data, r.data + std::max(0, r.length));
                        }));
    EXPECT_EQ(atServer, (std::vector<uint8_t>{0x5A, 1, 2}));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ClientTest, ServerClosingEndsTheConnectionWithoutABox) {
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    Accept();
    server.CloseSlot(0);
    int last = 0;
    // 0 only means that nothing has arrived yet, so the wait goes on until the first other result,
    // which last keeps for the check below.
    ASSERT_TRUE(WaitFor([&] { return (last = client.Receive()) != 0; }));
    EXPECT_EQ(last, -1);
    EXPECT_FALSE(client.IsConnected());
    // An orderly close ends the connection with -1 but without a report, unlike the reset tested
    // below.
    EXPECT_EQ(reports.Count(), 0u);
}

// A reset seen by Receive or by Send: one box, and the endpoint ends disconnected.
class ClientResetTest : public ::testing::TestWithParam<bool> {};

TEST_P(ClientResetTest, ResetIsReportedOnceAndDisconnects) {
    const bool bySend = GetParam();
    FaultRecorder reports;
    Fd listener(Listener());
    ASSERT_GE(listener, 0);
    qrClient client(reports.Sink());
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("127.0.0.1", PortOf(listener)));
    int peer = Accept(listener);
    ASSERT_GE(peer, 0);
    Reset(peer);
    // The reset must have reached the client first. Otherwise Send could still succeed by handing
    // its byte to the kernel, and the test would depend on timing.
    ASSERT_TRUE(WaitEvents(client.Socket(), POLLIN) != 0);

    if (bySend) {
        const uint8_t byte = 1;
        EXPECT_FALSE(client.Send(&byte, 1));
    } else {
        EXPECT_EQ(client.Receive(), -1);
    }
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Socket(), -1);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, kUnknown);
}

// Bool() runs the test twice: false notices the reset through Receive, true through Send.
INSTANTIATE_TEST_SUITE_P(ByReceiveAndBySend, ClientResetTest, ::testing::Bool());

// The port stays 0, as a lookup knows only hosts; the port given to Connect has to be filled in by
// the client. EXPECT is used because ASSERT cannot leave a function that returns a value.
net::SocketAddress Numeric(const char* text) {
    net::SocketAddress a;
    EXPECT_TRUE(net::ParseNumericAddress(text, 0, a)) << text;
    return a;
}

// A lookup that answers when the test lets it (or after a deadline, so that no thread hangs).
struct HeldLookup {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    // Copied into the lambda when Resolver() is called, so it must be set before that.
    int answer = net::kNoError;
    net::HostResolver Resolver() const {
        // A shared_future is captured because std::function needs a copyable callable. get_future
        // works once per promise, so Resolver() may be called just once on each HeldLookup.
        return [gate = release->get_future().share(), answer = answer](const std::string&,
                                                                       std::vector<net::SocketAddress>& found) {
            // The result of the wait is ignored: after ten seconds the lookup answers as if it had
            // been released.
            gate.wait_for(std::chrono::seconds(10));
            if (answer != net::kNoError)
                return answer;
            found = {Numeric("::1"), Numeric("127.0.0.1")};
            return int(net::kNoError);
        };
    }
    // A second set_value on the same promise would throw, so the flag turns repeated calls into
    // no-ops.
    void Release() {
        if (!released)
            release->set_value();
        released = true;
    }
    bool released = false;
};

// True when poll reports an event within the time; a timeout of 0 just looks. For a listening
// socket, readable means that a connection waits to be accepted.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

TEST_F(ClientTest, ConnectsToIPv6LiteralsWithOrWithoutBrackets) {
    for (const char* host : {"::1", "[::1]"}) {
        TestListener v6("::1");
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(client.Connect(host, v6.port)) << host;
        EXPECT_TRUE(client.IsConnected());
        EXPECT_TRUE(spy.hosts.empty()) << "a literal is no name to look up";
        // Accepting on the listener proves that the connection really arrived there, beyond what
        // the client says of itself.
        EXPECT_GE(v6.Accept().fd, 0) << host;
        client.Close();
    }
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ClientTest, TriesTheResolvedAddressesInTheirOrder) {
    // Two listeners on the same port number, one per family: the first address that answers
    // takes the connection; one that refuses passes it on.
    const struct {
        std::vector<const char*> resolved;
        bool v4Listens, v6Listens;
        const char* takenBy;
    } cases[] = {
        {{"::1", "127.0.0.1"}, true, true, "::1"},
        {{"127.0.0.1", "::1"}, true, true, "127.0.0.1"},
        {{"::1", "127.0.0.1"}, true, false, "127.0.0.1"},
        {{"127.0.0.1", "::1"}, false, true, "::1"},
    };
    for (const auto& c : cases) {
        // Bound on both families; only those that listen accept, the others refuse. The port
        // the kernel gave on one family may be taken on the other (other suites run at once):
        // then another pair is tried.
        Fd v4, v6;
        int port = 0;
        for (int attempt = 0; attempt < 50 && v6.fd < 0; ++attempt) {
            sockaddr_storage a{};
            socklen_t length = TestAddress("127.0.0.1", 0, a);
            Fd four(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_EQ(::bind(four, reinterpret_cast<sockaddr*>(&a), length), 0);
            port = PortOf(four);
            length = TestAddress("::1", port, a);
            Fd six(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::bind(six, reinterpret_cast<sockaddr*>(&a), length) != 0)
                continue;
            v4.fd = four.Release();
            v6.fd = six.Release();
        }
        ASSERT_GE(v6.fd, 0) << "no port free on both families";
        if (c.v4Listens)
            ASSERT_EQ(::listen(v4, 4), 0);
        if (c.v6Listens)
            ASSERT_EQ(::listen(v6, 4), 0);
        std::vector<net::SocketAddress> answer;
        for (const char* r : c.resolved)
            answer.push_back(Numeric(r));
        ResolverScope order([answer](const std::string&, std::vector<net::SocketAddress>& found) {
            found = answer;
            return int(net::kNoError);
        });
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(client.Connect("device.test", port)) << c.takenBy;
        const bool byV6 = std::string(c.takenBy) == "::1";
        EXPECT_TRUE(Readable(byV6 ? v6.fd : v4.fd, 20000)) << c.takenBy;
        client.Close();
    }
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ClientTest, EveryResolvedAddressRefusingReportsOnce) {
    int holder = -1;
    const int refusing = RefusingPort(holder);
    Fd keep(holder);
    ResolverScope both([](const std::string&, std::vector<net::SocketAddress>& found) {
        // The same refusing address twice: a client that reported each attempt would give two
        // reports where one is expected.
        found = {Numeric("127.0.0.1"), Numeric("127.0.0.1")};
        return int(net::kNoError);
    });
    ASSERT_TRUE(client.Open());
    EXPECT_FALSE(client.Connect("device.test", refusing));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, kRefused);
    EXPECT_EQ(client.Socket(), -1);
}

TEST_F(ClientTest, ASlowLookupRunsInTheBackgroundUntilItAnswers) {
    TestListener v4("127.0.0.1");
    HeldLookup held;
    // This local scope hides the fixture's member of the same name and puts the held lookup in
    // place of the spy for this test.
    ResolverScope scope{held.Resolver()};
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.BeginConnect("device.test", v4.port)); // answers while the lookup waits
    EXPECT_TRUE(client.IsConnecting());
    EXPECT_FALSE(client.IsConnected());
    // During the lookup the wait handle is watched for reading, since the answer is what makes it
    // readable.
    EXPECT_FALSE(client.ConnectWaitsForWrite());
    ASSERT_GE(client.ConnectWaitHandle(), 0);
    EXPECT_FALSE(Readable(client.ConnectWaitHandle(), 0));
    // 0 means undecided, 1 connected and -1 failed or not connecting.
    EXPECT_EQ(client.ContinueConnect(), 0);
    held.Release();
    ASSERT_TRUE(Readable(client.ConnectWaitHandle(), 5000)); // the answer wakes the waiter
    int outcome = 0;
    ASSERT_TRUE(WaitFor([&] { return (outcome = client.ContinueConnect()) != 0; }));
    EXPECT_EQ(outcome, 1); // ::1 refuses: the next address takes it
    EXPECT_TRUE(client.IsConnected());
    EXPECT_FALSE(client.IsConnecting());
    EXPECT_GE(v4.Accept().fd, 0);
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ClientTest, ALookupGivenUpOrTooSlowEndsTheConnect) {
    TestListener v4("127.0.0.1");
    {
        HeldLookup held;
        ResolverScope scope{held.Resolver()};
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(client.BeginConnect("device.test", v4.port));
        client.Close(); // given up while the lookup waits
        EXPECT_FALSE(client.IsConnecting());
        held.Release(); // its answer goes nowhere
        EXPECT_EQ(client.ContinueConnect(), -1);
        EXPECT_FALSE(v4.Accept(200).fd >= 0);
        EXPECT_EQ(reports.Count(), 0u) << "giving up is no failure to report";
    }
    const std::pair<int, const char*> late[] = {{net::kNoError, "接続がタイムアウトしました"},
                                                {net::kHostNotFound, "ホスト名の解決に失敗しました"}};
    for (auto [code, text] : late) {
        reports.Clear();
        HeldLookup held;
        held.answer = code;
        ResolverScope scope{held.Resolver()};
        qrClient::SetConnectTimeout(code == net::kNoError ? 100 : qrClient::kDefaultConnectTimeoutMs);
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(client.BeginConnect("device.test", v4.port));
        if (code != net::kNoError)
            held.Release();
        int outcome = 0;
        EXPECT_TRUE(WaitFor([&] { return (outcome = client.ContinueConnect()) != 0; }));
        qrClient::SetConnectTimeout(qrClient::kDefaultConnectTimeoutMs);
        held.Release();
        EXPECT_EQ(outcome, -1);
        EXPECT_FALSE(client.IsConnected());
        ASSERT_EQ(reports.Count(), 1u);
        EXPECT_EQ(reports.Last().caption, kCaption);
        EXPECT_EQ(reports.Last().text, text);
    }
}

// Counts the entries under /proc/self/fd. The descriptor that reads the directory may be counted
// too, but equally in each call, so two counts can be compared.
size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(ClientIdle, OpenReplacesAnEarlierSocketAndCloseIsHarmlessTwice) {
    FaultRecorder reports;
    qrClient client(reports.Sink());
    client.Close();
    ASSERT_TRUE(client.Open());
    // The baseline is taken with one socket open. Two more Opens must leave the count unchanged,
    // while a leak would raise it with each call.
    size_t afterFirst = OpenDescriptors();
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(OpenDescriptors(), afterFirst) << "Open leaked the earlier socket";
    client.Close();
    client.Close();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Socket(), -1);
    EXPECT_EQ(reports.Count(), 0u);
}

} // namespace
