// qrServer over real loopback connections.
#include "net/qrServer.h"
#include "netTestSupport.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <vector>

using namespace nettest;

namespace {

constexpr char kCaption[] = "qrSocketエラー";
constexpr char kUnknown[] = "識別不能のエラーが発生しました";

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Open());
        ASSERT_TRUE(server.Listen(0));
        port = server.LocalPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        server.CloseAll();
        for (int fd : clients)
            if (fd >= 0)
                ::close(fd);
    }

    // Connects a raw client and polls until the server has taken it; answers its slot.
    int Join(const char* from = "127.0.0.1", int receiveBuffer = 0) {
        std::array<bool, qrServer::kSlotCount> before{};
        for (int i = 0; i < qrServer::kSlotCount; ++i)
            before[i] = server.IsSlotInUse(i);
        int fd = Connect(port, from, receiveBuffer);
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        int joined = -1;
        WaitFor(
            [&] {
                for (int i = 0; i < qrServer::kSlotCount && joined < 0; ++i)
                    if (!before[i] && server.IsSlotInUse(i))
                        joined = i;
                return joined >= 0;
            },
            std::chrono::seconds(5), [&] { server.Poll(); });
        EXPECT_GE(joined, 0);
        return joined;
    }
    bool PollUntil(const std::function<bool()>& done) {
        return WaitFor(done, std::chrono::seconds(10), [&] { server.Poll(); });
    }

    FaultRecorder reports;
    qrServer server{reports.Sink()};
    int port = 0;
    std::vector<int> clients;
    std::array<int, qrServer::kSlotCount> indices{};
};

TEST_F(ServerTest, ListensOnBothFamiliesAndShowsEachPeerInItsUsualForm) {
    // An IPv4 client of the dual-stack listener is shown as plain IPv4, not ::ffff:127.0.0.1.
    const char* const peers[] = {"127.0.0.1", "::1", "127.0.0.1"};
    std::vector<TestPeer> joined(std::size(peers));
    for (size_t i = 0; i < std::size(peers); ++i) {
        ASSERT_TRUE(joined[i].Connect(port, peers[i])) << peers[i];
        ASSERT_TRUE(PollUntil([&] { return server.IsSlotInUse(int(i)); })) << peers[i];
        EXPECT_STREQ(server.PeerAddress(int(i)), peers[i]);
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        ASSERT_EQ(::getsockname(joined[i].fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
        const int localPort = local.ss_family == AF_INET6
                                  ? ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        EXPECT_EQ(server.PeerPort(int(i)), localPort) << peers[i];
    }
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(ServerListenAddress, OnlyTheChosenAddressTakesClients) {
    FaultRecorder reports;
    const struct {
        const char* listen;
        bool v4Taken, v6Taken;
    } cases[] = {
        {"", true, true},
        {"127.0.0.1", true, false},
        {"::1", false, true},
        {"[::1]", false, true},
    };
    for (const auto& c : cases) {
        qrServer server{reports.Sink()};
        ASSERT_TRUE(server.Open());
        server.SetListenAddress(c.listen);
        ASSERT_TRUE(server.Listen(0)) << c.listen;
        const int port = server.LocalPort();
        ASSERT_GT(port, 0) << c.listen;
        for (const char* from : {"127.0.0.1", "::1"}) {
            const bool expected = std::string(from) == "::1" ? c.v6Taken : c.v4Taken;
            TestPeer peer;
            EXPECT_EQ(peer.Connect(port, from), expected) << c.listen << " from " << from;
        }
        server.CloseAll();
    }
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(ServerListenAddress, AnAddressThatIsNoNumberOrNotOursIsReported) {
    FaultRecorder reports;
    const std::pair<const char*, const char*> cases[] = {
        {"no-such-host", "ホスト名の解決に失敗しました"},
        {"192.0.2.1", kUnknown}, // a documentation address no interface holds
    };
    for (auto [address, text] : cases) {
        reports.Clear();
        qrServer server{reports.Sink()};
        ASSERT_TRUE(server.Open());
        server.SetListenAddress(address);
        EXPECT_FALSE(server.Listen(0)) << address;
        EXPECT_FALSE(server.IsListening());
        ASSERT_EQ(reports.Count(), 1u) << address;
        EXPECT_EQ(reports.Last().caption, kCaption);
        EXPECT_EQ(reports.Last().text, text);
        EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Listen);
    }
}

TEST_F(ServerTest, OnePollAcceptsOneClientIntoTheLowestFreeSlot) {
    int a = Connect(port), b = Connect(port);
    clients = {a, b};
    ASSERT_TRUE(WaitEvents(server.Socket(), POLLIN) & POLLIN);
    int counted = 0;
    ASSERT_TRUE(PollUntil([&] { return server.IsSlotInUse(0); }));
    EXPECT_FALSE(server.IsSlotInUse(1)) << "a single Poll accepted two clients";
    ASSERT_TRUE(WaitFor([&] { return server.IsSlotInUse(1); }, std::chrono::seconds(5),
                        [&] { counted = server.Poll(); }));
    EXPECT_EQ(counted, 2); // both slots were in use during the receive step
    EXPECT_EQ(server.ActiveSlots(indices.data()), 2);
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 1);
    EXPECT_STREQ(server.PeerAddress(0), "127.0.0.1");
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ServerTest, BytesSentBeforeTheAcceptAreReadByTheAcceptingPoll) {
    int fd = Connect(port);
    clients.push_back(fd);
    ASSERT_TRUE(SendText(fd, "hi"));
    ASSERT_TRUE(WaitFor([&] { return Delivered(fd); }));
    ASSERT_TRUE(WaitEvents(server.Socket(), POLLIN) & POLLIN);
    EXPECT_EQ(server.Poll(), 1);
    ASSERT_TRUE(server.IsSlotInUse(0));
    ASSERT_EQ(server.Received(0).length, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(server.Received(0).data), 2), "hi");
}

TEST_F(ServerTest, FreedSlotIsReusedAndKeepsItsAddressUntilThen) {
    EXPECT_EQ(Join("127.0.0.2"), 0);
    EXPECT_EQ(Join("127.0.0.3"), 1);
    EXPECT_EQ(Join("127.0.0.4"), 2);

    // Slot 1 sends, then closes its side: first the bytes, then a silent free.
    ASSERT_TRUE(SendText(clients[1], "xyz"));
    ::close(clients[1]);
    clients[1] = -1;
    std::string got;
    ASSERT_TRUE(PollUntil([&] {
        if (server.Received(1).length > 0)
            got.append(reinterpret_cast<const char*>(server.Received(1).data), server.Received(1).length);
        return !server.IsSlotInUse(1);
    }));
    EXPECT_EQ(got, "xyz");
    EXPECT_EQ(server.Received(1).length, 0);
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_STREQ(server.PeerAddress(1), "127.0.0.3");

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(server.Poll(), 2);
        EXPECT_EQ(server.Received(1).length, 0);
    }

    EXPECT_EQ(Join("127.0.0.5"), 1);
    EXPECT_STREQ(server.PeerAddress(1), "127.0.0.5");
    EXPECT_STREQ(server.PeerAddress(2), "127.0.0.4");
}

TEST_F(ServerTest, ReadsAtMost1024BytesPerSlotPerPoll) {
    Join();
    Join();
    std::vector<uint8_t> a = Pattern(3000, 1), b = Pattern(2500, 2);
    ASSERT_TRUE(SendAll(clients[0], a.data(), a.size()));
    ASSERT_TRUE(SendAll(clients[1], b.data(), b.size()));
    std::vector<uint8_t> gotA, gotB;
    int polls = 0;
    ASSERT_TRUE(PollUntil([&] {
        for (auto [slot, got] : {std::pair{0, &gotA}, std::pair{1, &gotB}}) {
            const SlotReceive& r = server.Received(slot);
            EXPECT_LE(r.length, 1024);
            if (r.length > 0)
                got->insert(got->end(), r.data, r.data + r.length);
        }
        ++polls;
        return gotA.size() >= a.size() && gotB.size() >= b.size();
    }));
    EXPECT_EQ(gotA, a);
    EXPECT_EQ(gotB, b);
    EXPECT_GE(polls, 3);
}

// One read takes what the kernel holds; the Polls hand it on a record at a time, as reads of
// one record each did: the same records, the end only after the last byte, nothing of a
// closed client left for the next one in its slot.
TEST_F(ServerTest, AReadOfManyRecordsIsHandedOnAsRecordsOfOneRead) {
    for (const size_t readSize : {qrServer::kReceiveSize, qrServer::kMaxReadSize}) {
        SCOPED_TRACE(readSize);
        server.CloseAll();
        server.SetReadSize(readSize);
        ASSERT_TRUE(server.Open());
        ASSERT_TRUE(server.Listen(0));
        port = server.LocalPort();
        const int slot = Join();
        ASSERT_EQ(slot, 0);
        const std::vector<uint8_t> a = Pattern(50 * 1024 + 77, 3); // all in the socket before the first read
        ASSERT_TRUE(SendAll(clients.back(), a.data(), a.size()));
        ::shutdown(clients.back(), SHUT_WR);
        ASSERT_TRUE(WaitFor([&] { return nettest::Delivered(clients.back()); }));
        std::vector<int32_t> lengths;
        std::vector<uint8_t> got;
        ASSERT_TRUE(PollUntil([&] {
            const SlotReceive& r = server.Received(0);
            if (r.length > 0) {
                lengths.push_back(r.length);
                got.insert(got.end(), r.data, r.data + r.length);
                EXPECT_NE(r.timeUs, 0);
            }
            EXPECT_TRUE(server.IsSlotInUse(0) || got.size() == a.size()); // no end before the last byte
            return !server.IsSlotInUse(0);
        }));
        EXPECT_EQ(got, a);
        ASSERT_EQ(lengths.size(), 51u);
        EXPECT_TRUE(std::all_of(lengths.begin(), lengths.end() - 1, [](int32_t n) { return n == 1024; }));
        EXPECT_EQ(lengths.back(), 77);
        EXPECT_FALSE(server.HasStaged());

        // Closed with bytes still staged: the next client in the slot starts clean.
        ASSERT_EQ(Join(), 0);
        const std::vector<uint8_t> old = Pattern(10000, 4);
        ASSERT_TRUE(SendAll(clients.back(), old.data(), old.size()));
        ASSERT_TRUE(WaitFor([&] { return nettest::Delivered(clients.back()); }));
        ASSERT_TRUE(PollUntil([&] { return server.Received(0).length > 0; }));
        server.CloseSlot(0);
        EXPECT_FALSE(server.HasStaged());
        ASSERT_EQ(Join(), 0);
        ASSERT_TRUE(SendText(clients.back(), "B"));
        ASSERT_TRUE(PollUntil([&] { return server.Received(0).length > 0; }));
        EXPECT_EQ(server.Received(0).length, 1);
        EXPECT_EQ(server.Received(0).data[0], 'B');
    }
}

TEST_F(ServerTest, SendWithoutAClientChangesNothing) {
    const uint8_t byte = 0x41;
    EXPECT_TRUE(server.Send(-1, &byte, 1)); // nobody to send to is not a failure
    EXPECT_FALSE(server.Send(0, &byte, 1));
    EXPECT_FALSE(server.SendByte(999, byte));
    EXPECT_FALSE(server.Send(1000, &byte, 1));
    Join();
    EXPECT_FALSE(server.Send(0, &byte, -1));
    EXPECT_FALSE(server.Send(0, nullptr, 1));
    EXPECT_TRUE(server.IsListening());
    EXPECT_TRUE(server.IsSlotInUse(0));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ServerTest, SendReachesOneSlotOrAll) {
    Join();
    Join();
    EXPECT_TRUE(server.SendByte(1, 'k'));
    EXPECT_EQ(ReadText(clients[1], 1), "k");
    const std::string text = "all";
    EXPECT_TRUE(server.Send(-1, reinterpret_cast<const uint8_t*>(text.data()), 3));
    EXPECT_EQ(ReadText(clients[0], 3), "all");
    EXPECT_EQ(ReadText(clients[1], 3), "all");
}

TEST_F(ServerTest, PortInUseIsReported) {
    qrServer second(reports.Sink());
    ASSERT_TRUE(second.Open());
    EXPECT_FALSE(second.Listen(port));
    EXPECT_FALSE(second.IsListening());
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, "アドレスがすでに使用中です");
    EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Listen);
    EXPECT_EQ(reports.Last().fault.slot, -1);
    EXPECT_TRUE(server.IsListening());
}

// The capture and the channel list tell a slot's client by its port until the slot is freed,
// also after the client has reset (when the socket no longer knows its peer).
TEST_F(ServerTest, APeersPortIsKeptAfterItResets) {
    Join();
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ASSERT_EQ(::getsockname(clients[0], reinterpret_cast<sockaddr*>(&local), &size), 0);
    const int port = ntohs(local.sin_port);
    EXPECT_EQ(server.PeerPort(0), port);
    Reset(clients[0]);
    clients[0] = -1;
    ASSERT_TRUE(server.IsSlotInUse(0)); // not polled yet
    EXPECT_EQ(server.PeerPort(0), port);
}

TEST_F(ServerTest, ResetByThePeerIsReportedOnceAndFreesOnlyThatSlot) {
    Join();
    Join();
    Reset(clients[0]);
    clients[0] = -1;
    int32_t lengthWhenFreed = 0;
    ASSERT_TRUE(PollUntil([&] {
        lengthWhenFreed = server.Received(0).length;
        return !server.IsSlotInUse(0);
    }));
    EXPECT_EQ(lengthWhenFreed, -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server.Poll(), 1);
    EXPECT_EQ(server.Received(0).length, 0);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, kUnknown);
    EXPECT_TRUE(server.IsSlotInUse(1));
    EXPECT_TRUE(server.IsListening());
}

// Out of descriptors the server still reads its slots in the same pass, takes waiting
// clients off the backlog with an orderly close, lets a leaving client free its
// descriptor for the next one, and tells the user once.
TEST_F(ServerTest, OutOfDescriptorsKeepsReadingAndShedsWaitingClients) {
    Join(); // slot 0 streams
    Join(); // slot 1 leaves later
    const int waiting[2] = {Connect(port), Connect(port)};
    clients.insert(clients.end(), std::begin(waiting), std::end(waiting));
    const std::vector<uint8_t> stream = Pattern(16 * 1024, 4);
    const size_t half = stream.size() / 2;
    ASSERT_TRUE(SendAll(clients[0], stream.data(), half));
    ASSERT_TRUE(WaitFor([&] { return Delivered(clients[0]); }));
    ASSERT_TRUE(WaitEvents(server.Socket(), POLLIN) & POLLIN);

    std::vector<uint8_t> got;
    auto take = [&] {
        const SlotReceive& r = server.Received(0);
        if (r.length > 0)
            got.insert(got.end(), r.data, r.data + r.length);
    };
    auto poll = [&] {
        server.Poll();
        take();
    };

    DescriptorsExhausted exhausted;
    ASSERT_TRUE(exhausted.Lowered());
    EXPECT_EQ(server.Poll(), 2) << "the pass that met the exhaustion gave up";
    EXPECT_GT(server.Received(0).length, 0) << "the receive step did not run";
    take();
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, kUnknown);

    for (int fd : waiting) {
        ASSERT_TRUE(WaitFor([&] { return PeerEnded(fd); }, std::chrono::seconds(5), poll));
        char c;
        EXPECT_EQ(::recv(fd, &c, 1, MSG_DONTWAIT), 0) << "not an orderly close: " << std::strerror(errno);
    }

    ::close(clients[1]);
    clients[1] = -1;
    ASSERT_TRUE(WaitFor([&] { return !server.IsSlotInUse(1); }, std::chrono::seconds(5), poll));
    ASSERT_TRUE(SendAll(clients[0], stream.data() + half, stream.size() - half));
    ASSERT_TRUE(WaitFor([&] { return got.size() >= stream.size(); }, std::chrono::seconds(10), poll));
    EXPECT_EQ(got, stream);

    // The descriptors the leaving client gave back serve the next one, limit still lowered.
    EXPECT_EQ(Join(), 1);
    EXPECT_EQ(reports.Count(), 1u);
}

// A server that met the exhaustion without a spare to shed the waiting client with must not
// leave its wait handle readable (a caller sleeping on it would spin); it tries again on the
// next Poll and takes the client once descriptors are back.
TEST_F(ServerTest, OutOfDescriptorsWithoutASpareDoesNotKeepTheWaitHandleReadable) {
    qrServer bare{reports.Sink()};
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    clients.push_back(client);
    const int holes[2] = {::open("/dev/null", O_RDONLY | O_CLOEXEC), ::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(holes[1], 0);
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.Lowered());
        for (int fd : holes)
            ::close(fd); // room for the listening socket and its epoll set, none for the spare
        ASSERT_TRUE(bare.Open());
        ASSERT_TRUE(bare.Listen(0));
        const sockaddr_in to = Loopback(bare.LocalPort());
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        ASSERT_TRUE(WaitEvents(bare.Socket(), POLLIN) & POLLIN);
        bare.Poll();
        EXPECT_FALSE(bare.IsSlotInUse(0));
        EXPECT_TRUE(bare.RetriesListener());
        EXPECT_FALSE(WaitEvents(bare.WaitHandle(), POLLIN, 0) & POLLIN) << "the waiting client keeps waking the caller";
        bare.Poll(); // the retry meets the exhaustion again and pauses again
        EXPECT_TRUE(bare.RetriesListener());
        EXPECT_FALSE(WaitEvents(bare.WaitHandle(), POLLIN, 0) & POLLIN);
    }
    EXPECT_TRUE(WaitFor([&] { return bare.IsSlotInUse(0); }, std::chrono::seconds(5), [&] { bare.Poll(); }));
    EXPECT_FALSE(bare.RetriesListener());
    EXPECT_EQ(reports.Count(), 1u) << "the exhaustion is told once";
    bare.CloseAll();
}

TEST_F(ServerTest, FullTableOnlyReceives) {
    ASSERT_TRUE(EnsureDescriptors(2 * qrServer::kSlotCount + 200));
    for (int i = 0; i < qrServer::kSlotCount; ++i) {
        int fd = Connect(port);
        ASSERT_GE(fd, 0) << i;
        clients.push_back(fd);
        ASSERT_TRUE(PollUntil([&] { return server.IsSlotInUse(i); })) << i;
    }
    int late = Connect(port);
    clients.push_back(late);
    ASSERT_TRUE(WaitEvents(server.Socket(), POLLIN) & POLLIN);
    ASSERT_TRUE(SendText(clients[999], "z"));
    ASSERT_TRUE(PollUntil([&] { return server.Received(999).length == 1; }));
    EXPECT_EQ(server.Poll(), qrServer::kSlotCount);
    // The client left waiting in the backlog does not keep a waiting caller awake.
    EXPECT_FALSE(WaitEvents(server.WaitHandle(), POLLIN, 0) & POLLIN);
    EXPECT_EQ(server.ActiveSlots(indices.data()), qrServer::kSlotCount);
    EXPECT_EQ(indices[999], 999);
    EXPECT_TRUE(server.TakeBacklogNotice()); // once for the episode
    EXPECT_EQ(server.Poll(), qrServer::kSlotCount);
    EXPECT_FALSE(server.TakeBacklogNotice());

    server.CloseSlot(500);
    EXPECT_FALSE(server.IsSlotInUse(500));
    EXPECT_TRUE(WaitEvents(server.WaitHandle(), POLLIN) & POLLIN); // now it may come in
    ASSERT_TRUE(PollUntil([&] { return server.IsSlotInUse(500); }));
    EXPECT_EQ(server.ActiveSlots(indices.data()), qrServer::kSlotCount);
    server.Poll(); // full again, with no one waiting: the episode is over
    EXPECT_FALSE(server.TakeBacklogNotice());
    clients.push_back(Connect(port));
    ASSERT_TRUE(PollUntil([&] { return server.TakeBacklogNotice(); })); // a new one
    EXPECT_EQ(reports.Count(), 0u);
}

// What a caller waits on between Polls: quiet while nothing is to be done, readable for a
// waiting client, a slot's bytes or its end, and for room to write only while bytes are queued.
TEST_F(ServerTest, TheWaitHandleWakesOnlyForWorkOfTheNextPoll) {
    auto quiet = [&] { return !(WaitEvents(server.WaitHandle(), POLLIN, 0) & POLLIN); };
    auto wakes = [&] { return (WaitEvents(server.WaitHandle(), POLLIN) & POLLIN) != 0; };
    ASSERT_GE(server.WaitHandle(), 0);
    EXPECT_TRUE(quiet());
    const uint64_t changes = server.SlotChanges();

    const int fd = Connect(port, "127.0.0.1", 4096);
    clients.push_back(fd);
    EXPECT_TRUE(wakes());
    server.Poll();
    ASSERT_TRUE(server.IsSlotInUse(0));
    EXPECT_EQ(server.SlotChanges(), changes + 1);
    EXPECT_TRUE(quiet());

    ASSERT_TRUE(SendText(fd, std::string(3000, 'a')));
    EXPECT_TRUE(wakes());
    server.Poll();
    EXPECT_TRUE(server.FilledARecord());
    // The rest came with the same read: it waits in the server, which says so, not in the socket.
    EXPECT_TRUE(server.HasStaged());
    EXPECT_TRUE(quiet());
    while (server.Received(0).length == 1024)
        server.Poll();
    EXPECT_EQ(server.Received(0).length, 3000 - 2048);
    EXPECT_FALSE(server.HasStaged());
    EXPECT_FALSE(server.FilledARecord());
    EXPECT_TRUE(quiet());

    // A block the small window cannot take: queued, and no wake-up until the peer reads.
    const std::vector<uint8_t> block(8 << 20, 0x5A);
    ASSERT_TRUE(server.Send(0, block.data(), block.size()));
    ASSERT_GT(server.PendingBytes(0), 0u);
    server.Poll();
    EXPECT_TRUE(quiet());
    // Polled only when the handle says so: the queue still empties.
    std::vector<uint8_t> got;
    uint8_t buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < block.size() && std::chrono::steady_clock::now() < deadline) {
        if (WaitEvents(server.WaitHandle(), POLLIN, 10) & POLLIN)
            server.Poll();
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, block);
    EXPECT_EQ(server.PendingBytes(0), 0u);
    EXPECT_TRUE(quiet()); // room to write alone is no work once the queue is empty

    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(wakes());
    server.Poll();
    EXPECT_FALSE(server.IsSlotInUse(0));
    EXPECT_EQ(server.SlotChanges(), changes + 2);
    EXPECT_TRUE(quiet());
    server.CloseAll();
    EXPECT_EQ(server.WaitHandle(), -1);
}

TEST_F(ServerTest, CloseAllFreesEverySlotAndKeepsTheAddresses) {
    Join("127.0.0.7");
    Join();
    server.CloseAll();
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(server.ActiveSlots(indices.data()), 0);
    EXPECT_STREQ(server.PeerAddress(0), "127.0.0.7");
    EXPECT_EQ(server.Socket(), -1);
    EXPECT_EQ(Read(clients[0], 1).size(), 0u); // the client sees the end
    // Listening again on a fresh socket works.
    ASSERT_TRUE(server.Open());
    ASSERT_TRUE(server.Listen(0));
    port = server.LocalPort();
    EXPECT_EQ(Join(), 0);
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(ServerIdle, PollBeforeListenReportsTheFailedAccept) {
    FaultRecorder reports;
    qrServer server(reports.Sink());
    EXPECT_EQ(server.Poll(), 0);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, kUnknown);
    EXPECT_EQ(server.PeerAddress(-1), std::string());
    EXPECT_FALSE(server.IsSlotInUse(1000));
    server.CloseSlot(-5); // out of range is left alone
}

TEST(ServerIdle, SlotAccessorsAssertOnABadIndex) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qrServer server;
    EXPECT_DEBUG_DEATH(server.PendingBytes(qrServer::kSlotCount), "assertion failed");
    EXPECT_DEBUG_DEATH(server.Received(-1), "assertion failed");
}

} // namespace
