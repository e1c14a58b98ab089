// The UDP endpoints against real peers (socat, ncat, python) and plain loopback sockets.
#include "net/socketErrors.h"
#include "net/udpClient.h"
#include "net/udpServer.h"
#include "netTestSupport.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Checks that udpServer and udpClient keep datagram boundaries, order and slot numbers, and that
// socket errors reach the fault sink with the expected codes. The helpers at the top open plain
// sockets and spawn shell commands to play the other side, while the tests drive the endpoints by
// calling Poll or Receive, mostly inside WaitFor loops. A server learns of a peer from that peer's
// first datagram, so a test has the peer send and waits for its slot before it sends back. Slots
// are given out in order of arrival, which is why many tests let one peer in before the next one
// sends.
extern char** environ;

using namespace nettest;

namespace {

// Limit for the WaitFor loops, and the same ten seconds that Peer gives its program through
// `timeout`.
constexpr auto kDeadline = std::chrono::seconds(10);

// A UDP socket bound on loopback with a kernel-chosen port.
int UdpSocket(int family = AF_INET) {
    // SOCK_CLOEXEC keeps the socket out of the programs that Peer spawns. An inherited copy would
    // hold the port open after the test closed its own.
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    if (family == AF_INET) {
        sockaddr_in local = Loopback(0);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    } else {
        // Binding to ::1 fails on a host without IPv6 loopback. The resulting -1 is what the IPv6
        // tests use to leave their cases out.
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    if (rc != 0) {
        ::close(fd);
        // A failed bind looks the same to the caller as a failed socket call: -1, with nothing
        // left open.
        return -1;
    }
    return fd;
}

// The local port in host byte order. The socket must have a port already, either from bind or from
// a first send, which makes the kernel pick one.
int UdpPort(int fd) {
    // sockaddr_storage is large enough for either family. The family the kernel fills in then
    // decides which structure the port is read from.
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

// True when the kernel took the whole datagram. That says nothing about delivery: a datagram
// dropped at the receiver's full queue still counts as sent here.
bool SendTo(int fd, int port, const std::vector<uint8_t>& data, const char* address = "127.0.0.1") {
    sockaddr_in to = Loopback(port, address);
    return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(data.size());
}

// The IPv6 counterpart of SendTo, with ::1 as its fixed destination.
bool SendTo6(int fd, int port, const std::vector<uint8_t>& data) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(uint16_t(port));
    to.sin6_addr = in6addr_loopback;
    return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(data.size());
}

// One datagram waiting on fd, empty at the deadline.
std::vector<uint8_t> ReceiveDatagram(int fd, int timeoutMs = 5000) {
    // The buffer has to hold the largest expected datagram, because recv cuts off what does not
    // fit and the rest is lost.
    std::vector<uint8_t> buffer(net::kDatagramBuffer);
    if ((WaitEvents(fd, POLLIN, timeoutMs) & POLLIN) == 0)
        return {};
    // The wait has already seen the socket readable, and MSG_DONTWAIT makes sure that recv cannot
    // block even so. A timeout of 0 turns the function into a check of what is queued right now.
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // An error and a datagram of zero bytes both come back as an empty vector, just like the
    // deadline, so tests that expect data send at least one byte.
    buffer.resize(n > 0 ? size_t(n) : 0);
    return buffer;
}

// A peer program under `timeout`, so that it ends by itself whatever happens.
class Peer {
public:
    // The shell replaces itself with `timeout` through exec, so pid is that of `timeout` and a
    // signal sent to it is passed on to the command. The command is shell text: quotes in it must
    // be balanced, and a pipeline needs its own `sh -c`, since `timeout` runs a single program.
    explicit Peer(const std::string& command) {
        const std::string line = "exec timeout 10 " + command;
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = -1;
    }
    ~Peer() {
        // Finished() comes first because it reaps a program that has ended. After that the number
        // may belong to another process, which must not get the signal.
        if (pid > 0 && !Finished())
            ::kill(pid, SIGTERM);
        // Blocks until the program that was signalled is gone, so no zombie outlives the object.
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    // Waits for the program's end; its exit status, -1 at the deadline.
    int Wait() {
        // Stays -1 if the deadline passes, because Finished writes to it only once the program has
        // ended.
        int status = -1;
        WaitFor([&] { return Finished(&status); }, kDeadline);
        return status;
    }
    bool Started() const { return pid > 0; }

private:
    // Polls for the end without blocking and remembers the result. A child can be reaped only
    // once, so calls after that are answered from done and exitStatus.
    bool Finished(int* status = nullptr) {
        if (done)
            return true;
        int s = 0;
        if (::waitpid(pid, &s, WNOHANG) == pid) {
            done = true;
            // A program ended by a signal has no exit status and is reported as -1, the same value
            // as a missed deadline.
            exitStatus = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        }
        if (done && status != nullptr)
            *status = exitStatus;
        return done;
    }
    pid_t pid = -1;
    bool done = false;
    int exitStatus = -1;
};

// One datagram as a test keeps it. The bytes are copied because the server's batch holds only what
// the latest Poll took.
struct Received {
    int slot;
    std::vector<uint8_t> bytes;
};

class UdpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the kernel choose a free port, which is read back below. A failed ASSERT in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
        port = server.LocalPort();
        ASSERT_GT(port, 0);
    }
    // Polls until count datagrams came (or the deadline), collecting them in order.
    void Collect(size_t count) {
        // count is the total since the start of the test, not the number of new datagrams: after
        // Collect(1), Collect(2) waits for one more. Missing the deadline fails nothing here, so
        // the tests check got afterwards. One Poll may also bring in more than count.
        WaitFor([&] { return got.size() >= count; }, kDeadline,
                [&] {
                    server.Poll();
                    const net::DatagramBatch& b = server.Datagrams();
                    for (const net::Datagram& d : b.items)
                        got.push_back({d.slot, std::vector<uint8_t>(b.Data(d), b.Data(d) + d.length)});
                });
    }

    // Declared before server, which is built with its sink. Members are destroyed in reverse
    // order, so the recorder outlives the server that reports to it.
    FaultRecorder reports;
    udpServer server{reports.Sink()};
    int port = 0;
    std::vector<Received> got;
};

// The script sends all four datagrams from one socket, hence from one source port, so they must
// all land on slot 0. Its byte formula has to match Pattern for the same length and seed, or the
// comparison at the end fails.
TEST_F(UdpServerTest, DatagramsOfAnySizeArriveWholeAndInOrder) {
    // 1 B, exactly one receive record of the TCP path, one past it, and 60 KiB.
    Peer python(
        "python3 -c \"import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "for n in (1,1024,1025,61440): s.sendto(bytes((i%251)^n%256 for i in range(n)),('127.0.0.1'," +
        std::to_string(port) + "))\"");
    ASSERT_TRUE(python.Started());
    Collect(4);
    EXPECT_EQ(python.Wait(), 0);
    ASSERT_EQ(got.size(), 4u);
    const size_t sizes[] = {1, 1024, 1025, 61440};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(sizes[k]);
        EXPECT_EQ(got[k].slot, 0);
        // The seed is the length modulo 256, as in the script: 1 for 1 byte, 0 for 1024, 1 for
        // 1025 and 0 for 61440 (240 * 256).
        EXPECT_EQ(got[k].bytes, Pattern(sizes[k], uint8_t(sizes[k] % 256)));
    }
    EXPECT_EQ(server.PeerAddress(0), std::string("127.0.0.1"));
    EXPECT_EQ(reports.Count(), 0u);
}

// Each peer is started, waited for and collected before the next one starts. This fixes the order
// of arrival, so that slot k belongs to texts[k].
TEST_F(UdpServerTest, ThreeRealPeersTakeThreeChannels) {
    const std::string p = std::to_string(port);
    {
        // The inner `sh -c` is needed because the command is a pipeline and `timeout` would take
        // only its first program.
        Peer socat("sh -c 'printf socat | socat -u - UDP-SENDTO:127.0.0.1:" + p + "'");
        ASSERT_EQ(socat.Wait(), 0);
        Collect(1);
    }
    {
        Peer ncat("sh -c 'printf ncat | ncat -u --send-only 127.0.0.1 " + p + "'");
        ASSERT_EQ(ncat.Wait(), 0);
        Collect(2);
    }
    {
        Peer python(
            "python3 -c \"import socket\nsocket.socket(socket.AF_INET,socket.SOCK_DGRAM).sendto(b'python',"
            "('127.0.0.1'," +
            p + "))\"");
        ASSERT_EQ(python.Wait(), 0);
        Collect(3);
    }
    ASSERT_EQ(got.size(), 3u);
    const char* texts[] = {"socat", "ncat", "python"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(texts[k]);
        EXPECT_EQ(got[size_t(k)].slot, k);
        EXPECT_EQ(std::string(got[size_t(k)].bytes.begin(), got[size_t(k)].bytes.end()), texts[k]);
        EXPECT_TRUE(server.IsSlotInUse(k));
        EXPECT_EQ(server.PeerAddress(k), std::string("127.0.0.1"));
        EXPECT_GT(server.PeerPort(k), 0);
    }
    EXPECT_NE(server.PeerPort(0), server.PeerPort(1));
    EXPECT_NE(server.PeerPort(1), server.PeerPort(2));
    // With nullptr ActiveSlots only returns the count. Given an array, it also fills in the slot
    // numbers.
    EXPECT_EQ(server.ActiveSlots(nullptr), 3);
}

TEST_F(UdpServerTest, SendsGoToTheChosenPeersOnlyEachAsOneDatagram) {
    Fd peers[3] = {Fd(UdpSocket()), Fd(UdpSocket()), Fd(UdpSocket())};
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(SendTo(peers[k], port, {uint8_t('a' + k)}));
        Collect(size_t(k) + 1); // one at a time: the slots follow the order of arrival
    }
    // Far larger than the three bytes sent later, so a copy that reached the wrong peer could not
    // be mistaken for them.
    const std::vector<uint8_t> block = Pattern(40000, 7);
    ASSERT_TRUE(server.Send(1, block.data(), block.size()));
    EXPECT_EQ(ReceiveDatagram(peers[1]), block);
    // Slot -1 addresses every slot in use.
    ASSERT_TRUE(server.Send(-1, block.data(), 3));
    // Datagrams queue in order, so if peer 0 or 2 had been sent the 40000-byte block too, it would
    // be read here first and the comparison would fail.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ReceiveDatagram(peers[k]), std::vector<uint8_t>(block.begin(), block.begin() + 3)) << k;
    // Nothing else came: peer 0 and 2 got only the block for all.
    EXPECT_TRUE(ReceiveDatagram(peers[0], 0).empty());
    EXPECT_TRUE(ReceiveDatagram(peers[2], 0).empty());
    EXPECT_FALSE(server.Send(3, block.data(), 1)); // a free slot
}

TEST_F(UdpServerTest, AQuietPeerIsReleasedAndComesBackAsNew) {
    // A short limit, so that the release comes well within kDeadline.
    server.SetIdleLimit(20);
    Fd peer(UdpSocket());
    ASSERT_TRUE(SendTo(peer, port, {1}));
    Collect(1);
    ASSERT_TRUE(server.IsSlotInUse(0));
    EXPECT_GE(server.IdleDueInMs(), 0);
    // Taken before the release, so that the release itself has to raise the counter.
    const uint64_t changes = server.SlotChanges();
    // The peer stays silent while the server is polled, until the idle limit frees its slot.
    ASSERT_TRUE(WaitFor([&] { return !server.IsSlotInUse(0); }, kDeadline, [&] { server.Poll(); }));
    EXPECT_GT(server.SlotChanges(), changes);
    // -1 means that no peer is left to wait for. While one was on a slot, the value was zero or
    // more.
    EXPECT_EQ(server.IdleDueInMs(), -1);
    ASSERT_TRUE(SendTo(peer, port, {2}));
    // The second datagram overall. The same socket has to be let in again after its release.
    Collect(2);
    EXPECT_TRUE(server.IsSlotInUse(0));
}

// Past the limit a new sender's datagrams are dropped in one episode, told once as it begins
// (naming the first) and once as it ends when a slot frees (with the count); a peer quiet for the
// give-way time makes room for a new one.
TEST_F(UdpServerTest, PeersBeyondTheLimitAreDroppedInOneEpisodeUntilASlotFrees) {
    server.SetSlotLimit(2);
    Fd peers[4] = {Fd(UdpSocket()), Fd(UdpSocket()), Fd(UdpSocket()), Fd(UdpSocket())};
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(SendTo(peers[k], port, {uint8_t(k)}));
        Collect(size_t(k) + 1);
    }
    ASSERT_TRUE(SendTo(peers[2], port, {9}));
    ASSERT_TRUE(SendTo(peers[3], port, {9}));
    ASSERT_TRUE(SendTo(peers[2], port, {9}));
    ASSERT_TRUE(SendTo(peers[0], port, {0})); // behind them: when it is in, they were seen
    Collect(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].slot, 0);
    std::vector<udpServer::OverLimit> told = server.TakeOverLimit();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].begins);
    EXPECT_EQ(told[0].firstSender, "127.0.0.1:" + std::to_string(UdpPort(peers[2])));
    EXPECT_EQ(server.RefusedDatagrams(), 3u);
    EXPECT_TRUE(server.TakeOverLimit().empty());
    server.CloseSlot(1);
    told = server.TakeOverLimit();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].begins);
    EXPECT_EQ(told[0].dropped, 3u);
    ASSERT_TRUE(SendTo(peers[2], port, {9}));
    Collect(4);
    EXPECT_EQ(got.back().slot, 1);
    EXPECT_EQ(server.PeerPort(1), UdpPort(peers[2]));

    // Both taken again; with no give-way time the one quiet the longest (peers[0]) makes room.
    server.SetGiveWayLimit(0);
    ASSERT_TRUE(SendTo(peers[2], port, {9}));
    ASSERT_TRUE(SendTo(peers[3], port, {7}));
    Collect(6);
    EXPECT_EQ(got.back().slot, 0);
    EXPECT_EQ(server.PeerPort(0), UdpPort(peers[3]));
    EXPECT_EQ(server.PeerPort(1), UdpPort(peers[2]));
    EXPECT_TRUE(server.TakeOverLimit().empty());
}

TEST_F(UdpServerTest, TheKernelsDropsAreCountedNotHidden) {
    Fd peer(UdpSocket());
    // 4000 datagrams of 1024 bytes are 4,096,000 bytes of payload. They are all sent before the
    // first Poll, so nothing drains the queue while it fills.
    const int sent = 4000;
    const std::vector<uint8_t> block = Pattern(1024, 1);
    for (int k = 0; k < sent; ++k)
        ASSERT_TRUE(SendTo(peer, port, block));
    server.Poll();
    size_t received = server.Datagrams().items.size();
    // One Poll takes a limited number of datagrams, so the backlog is drained until nothing more
    // waits. Stopping earlier would leave datagrams that are neither received nor dropped, and the
    // sum below would not come out.
    while (server.MoreWaiting()) {
        server.Poll();
        received += server.Datagrams().items.size();
    }
    EXPECT_GT(server.KernelDrops(), 0u); // 4 MiB is past any default receive buffer
    // Each datagram sent must show up exactly once, as received or as dropped. If 250 were
    // received, the drop counter would have to read 3750.
    EXPECT_EQ(received + server.KernelDrops(), size_t(sent));
}

// Datagrams are taken many to a call: a burst of two peers' datagrams of mixed sizes, more
// than one Poll takes, comes out a Poll at a time, in order, each whole and on its sender's slot.
TEST_F(UdpServerTest, ABurstComesOutAPollAtATimeInOrderAndWhole) {
    Fd peers[2] = {Fd(UdpSocket()), Fd(UdpSocket())};
    // One large datagram only: the burst must fit the default receive buffer as well.
    auto size = [](size_t k) {
        // Sizes repeat every four datagrams except for k = 5: 1, 1024, 1500, 7, 1, 61440, 1500, 7
        // and so on.
        return k == 5 ? size_t(61440) : std::array<size_t, 4>{1, 1024, 1500, 7}[k % 4];
    };
    // Ten more than one Poll takes, so at least two are needed.
    const size_t count = size_t(net::kDatagramsPerPoll) + 10;
    for (size_t k = 0; k < count; ++k)
        ASSERT_TRUE(SendTo(peers[k % 2], port, Pattern(size(k), uint8_t(k))));
    // Polls that bring nothing leave no entry, so front() is the size of the first batch that held
    // data.
    std::vector<size_t> perPoll;
    ASSERT_TRUE(
        WaitFor([&] { return got.size() >= count; }, kDeadline,
                [&] {
                    server.Poll();
                    const net::DatagramBatch& b = server.Datagrams();
                    if (!b.items.empty())
                        perPoll.push_back(b.items.size());
                    for (const net::Datagram& d : b.items)
                        got.push_back({d.slot, std::vector<uint8_t>(b.Data(d), b.Data(d) + d.length)});
                }));
    ASSERT_EQ(got.size(), count);
    // The whole burst was queued before the first Poll, so that one must come back full.
    EXPECT_EQ(perPoll.front(), size_t(net::kDatagramsPerPoll));
    for (size_t k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        // Peer 0 sent first and the two took turns, so even k belongs to slot 0 and odd k to slot
        // 1.
        EXPECT_EQ(got[k].slot, int(k % 2));
        EXPECT_EQ(got[k].bytes, Pattern(size(k), uint8_t(k)));
    }
    EXPECT_FALSE(server.MoreWaiting());
    EXPECT_EQ(server.KernelDrops(), 0u);
    EXPECT_EQ(reports.Count(), 0u);
}

// Slots freed in any order: the peers left on higher slots are still found, served, sent to
// and released, and a new peer takes the lowest free slot.
TEST_F(UdpServerTest, PeersLeftOnHighSlotsAreStillServedWhenLowerOnesFree) {
    Fd peers[4] = {Fd(UdpSocket()), Fd(UdpSocket()), Fd(UdpSocket()), Fd(UdpSocket())};
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(SendTo(peers[k], port, {uint8_t(k)}));
        Collect(size_t(k) + 1);
    }
    // ActiveSlots writes the slot numbers in ascending order and returns how many there are. The
    // array has room for kSlotCount, the case of every slot being in use.
    auto active = [&] {
        int indices[udpServer::kSlotCount];
        return std::vector<int>(indices, indices + server.ActiveSlots(indices));
    };
    server.CloseSlot(3);
    server.CloseSlot(0);
    EXPECT_EQ(active(), (std::vector<int>{1, 2}));
    // Poll returns the number of peers on slots, not of datagrams: nothing has arrived here and it
    // still gives 2.
    EXPECT_EQ(server.Poll(), 2);
    // The temporary vector lives until the end of the full expression, which covers the whole Send
    // call.
    ASSERT_TRUE(server.Send(-1, std::vector<uint8_t>{'x'}.data(), 1));
    EXPECT_EQ(ReceiveDatagram(peers[1]), std::vector<uint8_t>{'x'});
    EXPECT_EQ(ReceiveDatagram(peers[2]), std::vector<uint8_t>{'x'});
    EXPECT_TRUE(ReceiveDatagram(peers[0], 0).empty());
    EXPECT_TRUE(ReceiveDatagram(peers[3], 0).empty());
    server.CloseSlot(1);
    EXPECT_EQ(active(), (std::vector<int>{2}));
    // Slots 0, 1 and 3 are free at this point, and the returning peer 3 must get 0, not its former
    // slot.
    ASSERT_TRUE(SendTo(peers[3], port, {3}));
    Collect(5);
    EXPECT_EQ(got.back().slot, 0);
    EXPECT_EQ(active(), (std::vector<int>{0, 2}));
    // The idle limit reaches the peer on the higher slot as well.
    server.SetIdleLimit(20);
    EXPECT_GE(server.IdleDueInMs(), 0);
    // The condition itself calls Poll, so no separate step is passed. It holds once the last idle
    // peer is released.
    ASSERT_TRUE(WaitFor([&] { return server.Poll() == 0; }, kDeadline));
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(server.IdleDueInMs(), -1);
    ASSERT_TRUE(SendTo(peers[2], port, {2}));
    Collect(6);
    // Peer 2 was on slot 2 before. A released peer is treated as new and gets the lowest free
    // slot.
    EXPECT_EQ(got.back().slot, 0);
    EXPECT_EQ(active(), (std::vector<int>{0}));
}

// A send either goes out as one datagram or not at all.
// A peer whose port closed answers the next send with ICMP port unreachable: the server names
// that peer, once until it sends again, with no report (it must not stop for one gone peer).
TEST(UdpUnreachableTest, APeerWhosePortClosedIsNamedOnceUntilItSendsAgain) {
    Fd probe(UdpSocket(AF_INET6));
    struct Case {
        const char* listen;
        int peerFamily;
    };
    std::vector<Case> cases{{"127.0.0.1", AF_INET}, {"", AF_INET}};
    if (probe >= 0)
        cases.push_back({"", AF_INET6});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("listen \"") + c.listen + "\", peer " + (c.peerFamily == AF_INET ? "IPv4" : "IPv6"));
        FaultRecorder reports;
        udpServer server{reports.Sink()};
        ASSERT_TRUE(server.Listen(0, c.listen));
        const int port = server.LocalPort();
        Fd peer(UdpSocket(c.peerFamily));
        const int peerPort = UdpPort(peer);
        ASSERT_TRUE(c.peerFamily == AF_INET ? SendTo(peer, port, {1}) : SendTo6(peer, port, {1}));
        ASSERT_TRUE(WaitFor([&] { return server.IsSlotInUse(0); }, kDeadline, [&] { server.Poll(); }));
        ASSERT_TRUE(TurnAwayDatagrams(peer)); // as if its port closed
        std::vector<udpServer::UnreachablePeer> told;
        ASSERT_TRUE(server.SendByte(0, 2));
        ASSERT_TRUE(WaitFor(
            [&] {
                for (auto& u : server.TakeUnreachablePeers())
                    told.push_back(u);
                return !told.empty();
            },
            kDeadline, [&] { server.Poll(); }));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].slot, 0);
        EXPECT_EQ(told[0].code, net::kPortUnreachable);
        EXPECT_EQ(told[0].address, std::string(c.peerFamily == AF_INET ? "127.0.0.1:" : "::1:") +
                                       std::to_string(peerPort));
        // Told once: more sends to it, more ICMP, no more names.
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(server.SendByte(0, 3));
            for (int p = 0; p < 20; ++p) {
                server.Poll();
                for (auto& u : server.TakeUnreachablePeers())
                    told.push_back(u);
            }
        }
        EXPECT_EQ(told.size(), 1u);
        EXPECT_TRUE(server.IsSlotInUse(0)); // the channel stays: the device may come back
        EXPECT_EQ(reports.Count(), 0u);
    }
}

TEST(UdpSendSizeTest, ABlockPastOneDatagramIsRefusedWholeByBothEndpoints) {
    Fd peer(UdpSocket());
    FaultRecorder reports;
    udpServer server{reports.Sink()};
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    udpClient client{reports.Sink()};
    ASSERT_TRUE(client.Connect("127.0.0.1", server.LocalPort()));
    // The server can answer only a peer it has heard from, so this byte gets the client its slot
    // 0.
    ASSERT_TRUE(client.SendByte(1));
    ASSERT_TRUE(WaitFor([&] { return server.IsSlotInUse(0); }, kDeadline, [&] { server.Poll(); }));

    struct Case {
        size_t size;
        bool sent;
    };
    // The largest size that fits, one byte more, and 1 MiB. The limit in the message, 65507, is
    // the 65535 bytes of an IPv4 packet less 20 for the IP header and 8 for the UDP header.
    for (Case c :
         {Case{net::kMaxDatagram, true}, Case{net::kMaxDatagram + 1, false}, Case{size_t(1) << 20, false}}) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> block = Pattern(c.size, 3);
        // Both endpoints report to the same recorder, so it is emptied to count this case alone.
        reports.Clear();
        EXPECT_EQ(server.Send(0, block.data(), block.size()), c.sent);
        EXPECT_EQ(client.Send(block.data(), block.size()), c.sent);
        if (c.sent) {
            EXPECT_EQ(reports.Count(), 0u);
            std::vector<uint8_t> echoed;
            ASSERT_TRUE(WaitFor([&] { return client.Receive() > 0; }, kDeadline));
            const net::DatagramBatch& b = client.Datagrams();
            EXPECT_EQ(b.items[0].length, c.size);
            // Poll is already nonzero because the client holds a slot, so the batch has to be
            // checked for data as well.
            ASSERT_TRUE(
                WaitFor([&] { return server.Poll() && !server.Datagrams().items.empty(); }, kDeadline));
            EXPECT_EQ(server.Datagrams().items[0].length, c.size);
        } else {
            // One report from the server's Send and one from the client's.
            ASSERT_EQ(reports.Count(), 2u);
            for (const ReportedFault& f : reports.All()) {
                EXPECT_EQ(f.fault.code, net::kDatagramTooLarge);
                EXPECT_EQ(f.fault.step, net::SocketStep::Send);
                EXPECT_EQ(f.text, "送信データが1データグラムに収まりません（最大65507バイト）");
            }
        }
    }
    // Nothing cut reached either side.
    server.Poll();
    EXPECT_TRUE(server.Datagrams().items.empty());
    EXPECT_EQ(client.Receive(), 0);
}

// (A socat PIPE echo would join datagrams in its pipe; python answers each one alone.)
TEST(UdpClientTest, TalksToAPythonEchoWithDatagramsKeptWhole) {
    // The probe socket only finds a free port. It is closed at the end of the block so that the
    // Python program can bind the same number.
    int port = 0;
    {
        Fd probe(UdpSocket());
        port = UdpPort(probe);
    }
    Peer python("python3 -c \"import socket\n"
                "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                "s.bind(('127.0.0.1'," +
                std::to_string(port) +
                "))\n"
                "while True:\n d,a=s.recvfrom(65536)\n s.sendto(d,a)\"");
    ASSERT_TRUE(python.Started());
    FaultRecorder reports;
    udpClient client{reports.Sink()};
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    const std::vector<uint8_t> probe = {'h', 'i'};
    std::vector<std::vector<uint8_t>> echoed; // without the probe's echoes
    // Receives once and keeps what is not an echo of the probe. It returns the count with probe
    // echoes included, because the first wait needs to see exactly those.
    auto take = [&] {
        const int n = client.Receive();
        const net::DatagramBatch& b = client.Datagrams();
        for (const net::Datagram& d : b.items) {
            std::vector<uint8_t> bytes(b.Data(d), b.Data(d) + d.length);
            // Several probes may have been sent before the first answer, so their echoes can still
            // arrive among the blocks. The blocks are 1, 1024 and 61440 bytes long, so none can
            // equal the two-byte probe.
            if (bytes != probe)
                echoed.push_back(std::move(bytes));
        }
        return n;
    };
    // Until the echo is bound, probes go nowhere: probe until it answers.
    ASSERT_TRUE(
        WaitFor([&] { return take() > 0; }, kDeadline, [&] { client.Send(probe.data(), probe.size()); }));
    reports.Clear(); // the early probes' port unreachable
    const size_t sizes[] = {1, 1024, 61440};
    for (size_t n : sizes) {
        const std::vector<uint8_t> block = Pattern(n, uint8_t(n));
        ASSERT_TRUE(client.Send(block.data(), block.size()));
    }
    ASSERT_TRUE(WaitFor([&] { return echoed.size() >= 3; }, kDeadline, [&] { take(); }));
    ASSERT_EQ(echoed.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(echoed[k], Pattern(sizes[k], uint8_t(sizes[k]))) << sizes[k];
    EXPECT_EQ(reports.Count(), 0u);
}

// The client takes a burst many to a call as the server does: a Poll's worth, then the rest.
TEST(UdpClientTest, ABurstComesOutAReceiveAtATimeInOrderAndWhole) {
    Fd peer(UdpSocket());
    FaultRecorder reports;
    udpClient client{reports.Sink()};
    ASSERT_TRUE(client.Connect("127.0.0.1", UdpPort(peer)));
    // Six more than one Receive takes, so a second call is needed.
    const size_t count = size_t(net::kDatagramsPerPoll) + 6;
    // Lengths grow by 20 from 1: k = 0, 1, 2 give 1, 21, 41, then k = 3 gives 61440 and k = 4
    // gives 81. A different length and seed for each lets a swap or a cut show.
    for (size_t k = 0; k < count; ++k)
        ASSERT_TRUE(SendTo(peer, client.LocalPort(), Pattern(k == 3 ? 61440 : 1 + k * 20, uint8_t(k))));
    std::vector<std::vector<uint8_t>> got;
    std::vector<int> perReceive;
    bool firstMore = false;
    ASSERT_TRUE(WaitFor([&] { return got.size() >= count; }, kDeadline,
                        [&] {
                            const int n = client.Receive();
                            // Asked right after the first Receive that brought data and before the
                            // next one, while the remaining six must still be queued.
                            if (n > 0 && perReceive.empty())
                                firstMore = client.MoreWaiting();
                            if (n > 0)
                                perReceive.push_back(n);
                            const net::DatagramBatch& b = client.Datagrams();
                            for (const net::Datagram& d : b.items)
                                got.emplace_back(b.Data(d), b.Data(d) + d.length);
                        }));
    ASSERT_EQ(got.size(), count);
    EXPECT_EQ(perReceive.front(), net::kDatagramsPerPoll);
    EXPECT_TRUE(firstMore);
    for (size_t k = 0; k < count; ++k)
        EXPECT_EQ(got[k], Pattern(k == 3 ? 61440 : 1 + k * 20, uint8_t(k))) << k;
    EXPECT_FALSE(client.MoreWaiting());
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(UdpClientTest, AClosedPortIsReportedAndTheSocketStays) {
    Fd closed(UdpSocket()); // the kernel answers port unreachable
    ASSERT_TRUE(TurnAwayDatagrams(closed));
    const int port = UdpPort(closed);
    FaultRecorder reports;
    udpClient client{reports.Sink()};
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    ASSERT_TRUE(WaitFor([&] { return reports.Count() > 0; }, kDeadline,
                        [&] {
                            client.SendByte(0x41);
                            client.Receive();
                        }));
    EXPECT_EQ(reports.Last().fault.code, net::kPortUnreachable);
    EXPECT_EQ(reports.Last().caption, "qrSocketエラー");
    EXPECT_EQ(reports.Last().text, "相手のポートが受信していません（ICMPポート到達不能）");
    EXPECT_TRUE(client.IsConnected());
}

// A name is looked up on a thread of its own, as the TCP client does; the first address is
// the peer. A lookup given up (Close) finishes into nothing.
TEST(UdpClientTest, ANameIsLookedUpInTheBackgroundAndItsFirstAddressTaken) {
    Fd peer(UdpSocket());
    const int port = UdpPort(peer);
    // Holds the lookups back until the test releases them, so the state in between can be checked
    // without a race. The shared future lets more than one lookup wait on the same promise.
    auto release = std::make_shared<std::promise<void>>();
    ResolverScope scope([gate = release->get_future().share()](const std::string& host,
                                                                std::vector<net::SocketAddress>& found) {
        // The wait is bounded, so a test that fails before the release does not leave a lookup
        // thread stuck.
        gate.wait_for(std::chrono::seconds(10));
        net::SocketAddress first, second;
        net::ParseNumericAddress("127.0.0.1", 0, first);
        net::ParseNumericAddress("::1", 0, second);
        found = {first, second};
        return host == "device.test" ? int(net::kNoError) : int(net::kHostNotFound);
    });
    FaultRecorder reports;
    udpClient given{reports.Sink()};
    ASSERT_TRUE(given.BeginConnect("device.test", port));
    EXPECT_TRUE(given.IsConnecting());
    // Closed while its lookup is still held back. When the answer comes later it must not connect
    // this client, which is checked near the end.
    given.Close();
    EXPECT_FALSE(given.IsConnecting());

    udpClient client{reports.Sink()};
    ASSERT_TRUE(client.BeginConnect("device.test", port)); // answers while the lookup waits
    EXPECT_TRUE(client.IsConnecting());
    EXPECT_FALSE(client.IsConnected());
    // There is no socket until the address is known. Until then a caller waits on
    // ConnectWaitHandle instead.
    EXPECT_EQ(client.Socket(), -1);
    ASSERT_GE(client.ConnectWaitHandle(), 0);
    EXPECT_GE(client.ConnectDueInMs(), 0);
    // 0 means still waiting. After the release the same call returns 1 and the client is
    // connected.
    EXPECT_EQ(client.ContinueConnect(), 0);
    release->set_value();
    pollfd p{client.ConnectWaitHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1); // the answer wakes the waiter
    EXPECT_EQ(client.ContinueConnect(), 1);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_FALSE(client.IsConnecting());
    EXPECT_EQ(client.ConnectWaitHandle(), -1);
    EXPECT_EQ(client.ConnectDueInMs(), -1);
    ASSERT_TRUE(client.Send(reinterpret_cast<const uint8_t*>("hi"), 2));
    EXPECT_EQ(ReceiveDatagram(peer), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_FALSE(given.IsConnected());
    EXPECT_EQ(reports.Count(), 0u);

    // The blocking form waits for the answer; an unknown name is reported.
    EXPECT_FALSE(client.Connect("other.test", port));
    // The promise is already fulfilled, so this lookup is not held back, and its error is the only
    // report of the test.
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().fault.code, net::kHostNotFound);
    EXPECT_FALSE(client.IsConnected());
}

TEST(UdpIpv6Test, DualStackServerTakesIpv4AndIpv6PeersAndAnswersBoth) {
    Fd six(UdpSocket(AF_INET6));
    if (six < 0)
        GTEST_SKIP() << "no IPv6 loopback";
    FaultRecorder reports;
    udpServer server{reports.Sink()};
    ASSERT_TRUE(server.Listen(0));
    const int port = server.LocalPort();
    Fd four(UdpSocket());
    ASSERT_TRUE(SendTo(four, port, {4}));
    // Waiting for slot 0 before the IPv6 peer sends fixes which of the two gets which slot.
    ASSERT_TRUE(WaitFor([&] { return server.IsSlotInUse(0); }, kDeadline, [&] { server.Poll(); }));
    ASSERT_TRUE(SendTo6(six, port, {6}));
    ASSERT_TRUE(WaitFor([&] { return server.IsSlotInUse(1); }, kDeadline, [&] { server.Poll(); }));
    EXPECT_EQ(server.PeerAddress(0), std::string("127.0.0.1"));
    EXPECT_EQ(server.PeerAddress(1), std::string("::1"));
    EXPECT_EQ(server.PeerPort(1), UdpPort(six));
    const uint8_t answer[] = {'o', 'k'};
    ASSERT_TRUE(server.Send(-1, answer, 2));
    EXPECT_EQ(ReceiveDatagram(four).size(), 2u);
    EXPECT_EQ(ReceiveDatagram(six).size(), 2u);

    udpClient client{reports.Sink()};
    ASSERT_TRUE(client.Connect("::1", port));
    ASSERT_TRUE(client.SendByte(7));
    ASSERT_TRUE(WaitFor([&] { return server.IsSlotInUse(2); }, kDeadline, [&] { server.Poll(); }));
    EXPECT_EQ(server.PeerAddress(2), std::string("::1"));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(UdpMulticastTest, AJoinedGroupOnLoopbackIsReceived) {
    FaultRecorder reports;
    udpServer server{reports.Sink()};
    ASSERT_TRUE(server.Listen(0, "0.0.0.0"));
    ASSERT_TRUE(server.JoinGroup("239.255.42.99", "127.0.0.1"));
    // Left unbound: the kernel gives it a port at the first send, so UdpPort(sender) is read only
    // after that.
    Fd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    in_addr loop{};
    inet_pton(AF_INET, "127.0.0.1", &loop);
    // Sends multicast out through loopback, the interface on which the server joined. Otherwise
    // the routing table would choose one.
    ASSERT_EQ(::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &loop, sizeof loop), 0);
    const unsigned char on = 1;
    // Lets multicast sent by this host be delivered to its own members as well, which is needed
    // because both ends are here.
    ASSERT_EQ(::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on), 0);
    ASSERT_TRUE(SendTo(sender, server.LocalPort(), {'m', 'c'}, "239.255.42.99"));
    ASSERT_TRUE(WaitFor([&] { return server.IsSlotInUse(0); }, kDeadline, [&] { server.Poll(); }));
    EXPECT_EQ(server.PeerPort(0), UdpPort(sender));
    EXPECT_EQ(reports.Count(), 0u);
    // Not a group address: reported, not joined.
    EXPECT_FALSE(server.JoinGroup("not-an-address"));
    // A bad group address is filed under the Listen step; there is no separate step for joining in
    // this expectation.
    EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Listen);
}

TEST(UdpBroadcastTest, ABroadcastPeerNeedsThePermission) {
    FaultRecorder reports;
    udpServer server{reports.Sink()};
    ASSERT_TRUE(server.Listen(0, "0.0.0.0"));
    const int port = server.LocalPort();
    udpClient refused{reports.Sink()};
    EXPECT_FALSE(refused.Connect("127.255.255.255", port));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().fault.code, net::kAccess);
    udpClient allowed{reports.Sink()};
    // Set before Connect, since that is where the permission is needed.
    allowed.SetBroadcast(true);
    ASSERT_TRUE(allowed.Connect("127.255.255.255", port));
    ASSERT_TRUE(allowed.SendByte(0xB));
    ASSERT_TRUE(WaitFor([&] { return server.IsSlotInUse(0); }, kDeadline, [&] { server.Poll(); }));
    EXPECT_EQ(server.PeerPort(0), allowed.LocalPort());
    // The device answers from its own address, not the broadcast one: the answer still comes in.
    ASSERT_NE(allowed.Target(), nullptr);
    // A socket connected to the broadcast address would drop this answer, because it comes from
    // another address. For such a peer the client therefore keeps a Target to send to, while for a
    // unicast peer Target is null.
    ASSERT_TRUE(server.SendByte(0, 0xA));
    ASSERT_TRUE(WaitFor([&] { return allowed.Receive() > 0; }, kDeadline));
    EXPECT_EQ(allowed.Datagrams().store, std::vector<uint8_t>{0xA});
    // A unicast peer with the permission on: connected as before.
    udpClient unicast{reports.Sink()};
    unicast.SetBroadcast(true);
    ASSERT_TRUE(unicast.Connect("127.0.0.1", port));
    EXPECT_EQ(unicast.Target(), nullptr);
}

TEST(UdpListenTest, BadAddressesAndTakenPortsAreReported) {
    FaultRecorder reports;
    udpServer first{reports.Sink()};
    ASSERT_TRUE(first.Listen(0, "127.0.0.1"));
    struct Case {
        std::string address;
        int port;
        int code;
    };
    // The first case is not a valid address. The second is a port that the server above still
    // holds, so `first` has to stay alive through the loop.
    for (const Case& c :
         {Case{"999.1.1.1", 0, net::kHostNotFound}, Case{"127.0.0.1", first.LocalPort(), net::kAddrInUse}}) {
        SCOPED_TRACE(c.address);
        udpServer server{reports.Sink()};
        reports.Clear();
        EXPECT_FALSE(server.Listen(c.port, c.address));
        EXPECT_FALSE(server.IsListening());
        ASSERT_EQ(reports.Count(), 1u);
        EXPECT_EQ(reports.Last().fault.code, c.code);
    }
}

} // namespace
