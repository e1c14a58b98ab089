// qrClient against a qrServer or a plain loopback socket.
#include "net/qrClient.h"
#include "net/qrServer.h"
#include "net/socketErrors.h"
#include "netTestSupport.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

using namespace nettest;

namespace {

constexpr char kCaption[] = "qrSocketエラー";
constexpr char kUnknown[] = "識別不能のエラーが発生しました";
constexpr char kRefused[] = "サーバに接続できませんでした";

// Counts lookups and forwards them to the real resolver (only names in /etc/hosts are used).
struct ResolverSpy {
    std::vector<std::string> hosts;
    int answer = 0; // non-zero: fail with this code instead of looking up
    net::HostResolver Resolver() {
        return [this](const std::string& host, in_addr& address) {
            hosts.push_back(host);
            return answer != 0 ? answer : qrSocket::DefaultResolve(host, address);
        };
    }
};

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
    void Accept() {
        ASSERT_TRUE(
            WaitFor([&] { return server.IsSlotInUse(0); }, std::chrono::seconds(5), [&] { server.Poll(); }));
    }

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
        spy.answer = code;
        reports.Clear();
        ASSERT_TRUE(client.Open());
        EXPECT_FALSE(client.Connect("no-such-host.invalid", port));
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.Socket(), -1) << "a failed connect keeps its socket";
        ASSERT_EQ(reports.Count(), 1u);
        EXPECT_EQ(reports.Last().caption, kCaption);
        EXPECT_EQ(reports.Last().text, text);
        EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Connect);
    }
}

TEST_F(ClientTest, RefusedConnectionIsReported) {
    int holder = -1;
    int refusing = RefusingPort(holder);
    Fd keep(holder);
    ASSERT_TRUE(client.Open());
    EXPECT_FALSE(client.Connect("127.0.0.1", refusing));
    EXPECT_FALSE(client.IsConnected());
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, kRefused);
    EXPECT_EQ(reports.Last().fault.code, net::kConnRefused);
    EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Connect);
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
    EXPECT_EQ(reports.Last().text, kUnknown);
}

TEST_F(ClientTest, ARefusedConnectionGoesToItsOwnEndpointsReportOnly) {
    int holder = -1;
    int refusing = RefusingPort(holder);
    Fd keep(holder);
    {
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
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ClientTest, ReceivesWhatArrivesInPiecesOfAtMost1024) {
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    Accept();
    EXPECT_EQ(client.Receive(), 0);
    EXPECT_EQ(client.LastReceive().length, 0);

    std::vector<uint8_t> block = Pattern(2600, 9);
    ASSERT_TRUE(server.Send(0, block.data(), static_cast<int>(block.size())));
    std::vector<uint8_t> got;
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
    ASSERT_TRUE(WaitFor([&] { return atServer.size() >= 3; }, std::chrono::seconds(5),
                        [&] {
                            server.Poll();
                            const SlotReceive& r = server.Received(0);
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
    ASSERT_TRUE(WaitFor([&] { return (last = client.Receive()) != 0; }));
    EXPECT_EQ(last, -1);
    EXPECT_FALSE(client.IsConnected());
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

INSTANTIATE_TEST_SUITE_P(ByReceiveAndBySend, ClientResetTest, ::testing::Bool());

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
