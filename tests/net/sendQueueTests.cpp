// Outgoing queues: what the kernel cannot take at once is sent later, in order; a failing
// or overflowing connection is closed alone.
#include "net/qrClient.h"
#include "net/qrServer.h"
#include "net/sendQueue.h"
#include "netTestSupport.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QR_TEST_ASAN 1
#endif
#endif

using namespace nettest;

namespace {

constexpr char kCaption[] = "qrSocketエラー";
constexpr char kQueueFull[] = "送信バッファが一杯です";
constexpr int kSmallWindow = 64 * 1024;
constexpr size_t kBig = 20u << 20;
constexpr size_t kTail = 1u << 20;
// More than the queue may hold even after the kernel took a full send buffer (at most
// tcp_wmem's 4 MiB) and the peer's small window.
constexpr size_t kTooMuch = qrSocket::kSendQueueLimit + (8u << 20);
constexpr size_t kMiB = 1u << 20;

// Queue storage may grow up to gateLimit bytes per allocation while a GateScope is alive.
size_t gateLimit = 0;
bool UpToGateLimit(size_t bytes) {
    return bytes <= gateLimit;
}
class GateScope {
public:
    explicit GateScope(size_t limit) {
        gateLimit = limit;
        net::SetQueueAllocationGate(UpToGateLimit);
    }
    ~GateScope() { net::SetQueueAllocationGate(nullptr); }
};

// A read-only block of zero pages as large as asked; it costs address space, not memory.
class ZeroBlock {
public:
    explicit ZeroBlock(size_t size) : size(size) {
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data = p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
    }
    ~ZeroBlock() {
        if (data != nullptr)
            ::munmap(const_cast<uint8_t*>(data), size);
    }
    size_t size;
    const uint8_t* data;
};

TEST(SendQueue, KeepsOrderAcrossPartialConsumesAndAppends) {
    net::SendQueue q;
    std::vector<uint8_t> all = Pattern(10000, 3), out;
    size_t in = 0;
    // Uneven appends and consumes make the queue compact at many different points.
    for (size_t step = 1; in < all.size() || !q.Empty(); ++step) {
        size_t add = std::min(all.size() - in, step * 37 % 700);
        q.Append(all.data() + in, add);
        in += add;
        size_t take = std::min(q.Size(), step * 53 % 500 + (in == all.size() ? 1 : 0));
        out.insert(out.end(), q.Front(), q.Front() + take);
        q.Consume(take);
    }
    EXPECT_EQ(out, all);
    q.Append(all.data(), 5);
    q.Clear();
    EXPECT_TRUE(q.Empty());
}

TEST(SendQueue, RefusedGrowthLeavesTheQueueAsItWas) {
    net::SendQueue q;
    std::vector<uint8_t> first = Pattern(1000, 1), big = Pattern(2 * kMiB, 2);
    ASSERT_TRUE(q.Append(first.data(), first.size()));
    {
        GateScope refuseAll(0);
        EXPECT_FALSE(q.Append(big.data(), big.size()));
        ASSERT_EQ(q.Size(), first.size());
        EXPECT_TRUE(std::equal(first.begin(), first.end(), q.Front()));
        // Room already there is used without asking.
        EXPECT_TRUE(q.Append(first.data(), 10));
        EXPECT_EQ(q.Size(), first.size() + 10);
    }
    q.Clear();
    {
        // Growth with slack is refused, the exact size is not: the block still fits.
        GateScope exactOnly(big.size());
        EXPECT_TRUE(q.Append(big.data(), big.size()));
        EXPECT_EQ(q.Size(), big.size());
    }
}

// Reads count bytes in small pieces on its own thread, starting only when told, so that
// the sender meets a full window first.
class SlowReader {
public:
    SlowReader(int fd, size_t count) : fd(fd), count(count) {}
    ~SlowReader() {
        if (thread.joinable())
            thread.join();
    }
    void Start() {
        thread = std::thread([this] {
            got = Read(fd, count, 4096, std::chrono::seconds(60));
            done = true;
        });
    }
    bool Done() const { return done; }
    const std::vector<uint8_t>& Got() const { return got; }

private:
    int fd;
    size_t count;
    std::thread thread;
    std::atomic<bool> done{false};
    std::vector<uint8_t> got;
};

std::vector<uint8_t> Joined(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> v = a;
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

class ServerQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Open());
        ASSERT_TRUE(server.Listen(0));
        port = server.LocalPort();
    }
    void TearDown() override { server.CloseAll(); }

    // A raw client that the server takes into slot; answers its socket (closed by the fixture).
    int Join(int slot, int receiveBuffer = 0) {
        clients.emplace_back(std::make_unique<Fd>(Connect(port, "127.0.0.1", receiveBuffer)));
        EXPECT_GE(*clients.back(), 0);
        EXPECT_TRUE(WaitFor([&] { return server.IsSlotInUse(slot); }, std::chrono::seconds(5),
                            [&] { server.Poll(); }));
        return *clients.back();
    }
    bool Send(int index, const std::vector<uint8_t>& v) { return server.Send(index, v.data(), v.size()); }
    // Sends small blocks until the kernel is full and some bytes wait in the slot's queue.
    void FillKernel(int index) {
        const std::vector<uint8_t> chunk = Pattern(16 * 1024, 9);
        for (int i = 0; i < 8192 && server.PendingBytes(index) == 0; ++i)
            ASSERT_TRUE(Send(index, chunk));
        ASSERT_GT(server.PendingBytes(index), 0u);
    }
    size_t PendingTotal() const {
        size_t total = 0;
        for (int i = 0; i < qrServer::kSlotCount; ++i)
            total += server.PendingBytes(i);
        return total;
    }
    void SendToAResetClient(int index);

    FaultRecorder reports;
    qrServer server{reports.Sink()};
    int port = 0;
    std::vector<std::unique_ptr<Fd>> clients;
};

TEST_F(ServerQueueTest, LargeBlockToASlowReaderArrivesWholeAndInOrder) {
    int fd = Join(0, kSmallWindow);
    std::vector<uint8_t> big = Pattern(kBig, 0x11), tail = Pattern(kTail, 0x77);
    ASSERT_TRUE(Send(0, big)); // a full send buffer is not a failure
    EXPECT_GT(server.PendingBytes(0), 0u);
    ASSERT_TRUE(Send(0, tail)); // must queue behind the rest of big
    SlowReader reader(fd, kBig + kTail);
    reader.Start();
    ASSERT_TRUE(WaitFor([&] { return reader.Done(); }, std::chrono::seconds(90), [&] { server.Poll(); }));
    EXPECT_TRUE(reader.Got() == Joined(big, tail)) << "got " << reader.Got().size() << " bytes, not in order";
    EXPECT_EQ(server.PendingBytes(0), 0u);
    EXPECT_TRUE(server.IsSlotInUse(0));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ServerQueueTest, QueueOverflowClosesThatSlotOnly) {
    Join(0, kSmallWindow); // never reads
    int other = Join(1);
    std::vector<uint8_t> mib = Pattern(1u << 20, 1);
    for (int i = 0; i < 64 && server.PendingBytes(0) == 0; ++i)
        ASSERT_TRUE(Send(0, mib));
    ASSERT_GT(server.PendingBytes(0), 0u);
    std::vector<uint8_t> tooMuch(kTooMuch);
    EXPECT_FALSE(Send(0, tooMuch));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, kQueueFull);
    EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Send);
    EXPECT_EQ(reports.Last().fault.slot, 0);
    EXPECT_FALSE(server.IsSlotInUse(0));
    EXPECT_EQ(server.PendingBytes(0), 0u);
    EXPECT_TRUE(server.IsListening());
    ASSERT_TRUE(server.SendByte(1, 'o'));
    EXPECT_EQ(ReadText(other, 1), "o");
}

TEST_F(ServerQueueTest, CloseSlotDropsTheQueue) {
    Join(0, kSmallWindow);
    std::vector<uint8_t> big = Pattern(kBig, 2);
    ASSERT_TRUE(Send(0, big));
    ASSERT_GT(server.PendingBytes(0), 0u);
    server.CloseSlot(0);
    EXPECT_EQ(server.PendingBytes(0), 0u);
    Join(0); // the next client in slot 0 starts with an empty queue
    EXPECT_EQ(server.PendingBytes(0), 0u);
    EXPECT_EQ(server.Poll(), 1);
    EXPECT_EQ(reports.Count(), 0u);
}

// Clients in slots 0, 1, 2; slot 1 resets, then a block goes to index (all, or slot 1).
void ServerQueueTest::SendToAResetClient(int index) {
    int a = Join(0);
    int b = Join(1);
    int c = Join(2);
    Reset(b);
    clients[1]->Release();
    ASSERT_TRUE(WaitEvents(server.SlotHandle(1), POLLIN) & (POLLERR | POLLHUP));

    const std::string text = "hello";
    EXPECT_FALSE(server.Send(index, reinterpret_cast<const uint8_t*>(text.data()), 5));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, "識別不能のエラーが発生しました");
    EXPECT_FALSE(server.IsSlotInUse(1));
    EXPECT_TRUE(server.IsSlotInUse(0));
    EXPECT_TRUE(server.IsSlotInUse(2));
    EXPECT_TRUE(server.IsListening());
    if (index < 0) {
        EXPECT_EQ(ReadText(a, 5), "hello");
        EXPECT_EQ(ReadText(c, 5), "hello"); // slots after the failing one still get the block
    }
    EXPECT_TRUE(server.Send(-1, reinterpret_cast<const uint8_t*>("again"), 5));
    EXPECT_EQ(ReadText(a, 5), "again");
    EXPECT_EQ(ReadText(c, 5), "again");
    // The listening socket still takes clients, into the freed slot.
    Join(1);
    EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(ServerQueueTest, FailingSendToAllClosesOnlyTheFailingClient) {
    SendToAResetClient(-1);
}

TEST_F(ServerQueueTest, FailingSendToOneClosesOnlyThatClient) {
    SendToAResetClient(1);
}

TEST_F(ServerQueueTest, EndpointBoundClosesTheSlotWhoseSendWouldPassIt) {
    constexpr size_t kBound = 8 * kMiB;
    server.SetSendQueueLimits(qrSocket::kSendQueueLimit, kBound);
    for (int i = 0; i < 3; ++i) {
        Join(i, kSmallWindow); // none of them reads
        FillKernel(i);
    }
    ASSERT_TRUE(Send(0, Pattern(kMiB, 1)));
    ASSERT_TRUE(Send(1, Pattern(kMiB, 2)));
    const size_t before0 = server.PendingBytes(0), before1 = server.PendingBytes(1);
    const size_t room = kBound - PendingTotal();

    // Well within its own bound, but past the one over all slots even if the kernel takes
    // a full send buffer of it.
    EXPECT_FALSE(Send(2, Pattern(room + 8 * kMiB, 3)));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, kQueueFull);
    EXPECT_FALSE(server.IsSlotInUse(2));
    EXPECT_EQ(server.PendingBytes(0), before0);
    EXPECT_EQ(server.PendingBytes(1), before1);

    // The closed slot's bytes no longer count.
    EXPECT_TRUE(Send(0, Pattern(room / 2, 4)));
    EXPECT_LE(PendingTotal(), kBound);
    EXPECT_TRUE(server.IsListening());
    EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(ServerQueueTest, ManyPeersThatNeverReadStayWithinTheEndpointBound) {
    constexpr int kPeers = 12;
    constexpr size_t kBound = 4 * kMiB;
    server.SetSendQueueLimits(qrSocket::kSendQueueLimit, kBound);
    for (int i = 0; i < kPeers; ++i)
        Join(i, kSmallWindow);
    const std::vector<uint8_t> block = Pattern(256 * 1024, 5);
    int closed = 0;
    for (int round = 0; round < 400 && closed < kPeers / 2; ++round) {
        server.Send(-1, block.data(), block.size());
        ASSERT_LE(PendingTotal(), kBound) << "round " << round;
        closed = kPeers - server.ActiveSlots(nullptr);
    }
    ASSERT_GE(closed, kPeers / 2);
    ASSERT_EQ(reports.Count(), static_cast<size_t>(closed)) << "one report per closed peer";
    for (const ReportedFault& report : reports.All()) {
        EXPECT_EQ(report.text, kQueueFull);
        EXPECT_FALSE(server.IsSlotInUse(report.fault.slot)) << "the slot reported is the one closed";
    }
    EXPECT_TRUE(server.IsListening());
}

TEST_F(ServerQueueTest, FailedAllocationIsTheOverflowReport) {
    Join(0, kSmallWindow);
    int other = Join(1);
    FillKernel(0);
    {
        GateScope refuseLarge(kMiB);
        EXPECT_FALSE(Send(0, Pattern(2 * kMiB, 6)));
    }
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, kQueueFull);
    EXPECT_FALSE(server.IsSlotInUse(0));
    EXPECT_EQ(server.PendingBytes(0), 0u);
    ASSERT_TRUE(server.SendByte(1, 'o'));
    EXPECT_EQ(ReadText(other, 1), "o");
}

// A count cut to 32 bits would turn into a negative (refused without a word) or into
// 5 bytes (sent at once). Whole, it passes the queue's bound.
TEST_F(ServerQueueTest, CountsPastTwoGibAreTakenWhole) {
    const size_t sizes[] = {(size_t{1} << 31) + 5, (size_t{1} << 32) + 5};
    int slot = 0;
    for (size_t size : sizes) {
        ZeroBlock block(size);
        ASSERT_NE(block.data, nullptr);
        Join(slot);
        reports.Clear();
        EXPECT_FALSE(server.Send(slot, block.data, block.size)) << size;
        ASSERT_EQ(reports.Count(), 1u) << size;
        EXPECT_EQ(reports.Last().text, kQueueFull);
        EXPECT_FALSE(server.IsSlotInUse(slot));
    }
}

// A client that sends its request and shuts its sending side still reads the answer,
// including the part that was still queued when its end arrived.
TEST_F(ServerQueueTest, HalfClosedPeerGetsItsWholeAnswer) {
    int fd = Join(0, kSmallWindow);
    ASSERT_TRUE(SendText(fd, "req"));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    ASSERT_TRUE(WaitFor([&] { return server.Received(0).length == 3; }, std::chrono::seconds(5),
                        [&] { server.Poll(); }));

    std::vector<uint8_t> answer;
    const std::vector<uint8_t> chunk = Pattern(16 * 1024, 7);
    for (int i = 0; i < 8192 && server.PendingBytes(0) == 0; ++i) {
        ASSERT_TRUE(Send(0, chunk));
        answer.insert(answer.end(), chunk.begin(), chunk.end());
    }
    const size_t queued = server.PendingBytes(0);
    ASSERT_GT(queued, 0u);
    // The peer takes what the kernel holds, so the kernel has room again for the queued tail.
    std::vector<uint8_t> got = Read(fd, answer.size() - queued);
    ASSERT_EQ(got.size(), answer.size() - queued);
    ASSERT_TRUE(WaitFor([&] { return Delivered(server.SlotHandle(0)); }));

    ASSERT_TRUE(
        WaitFor([&] { return !server.IsSlotInUse(0); }, std::chrono::seconds(5), [&] { server.Poll(); }));
    EXPECT_EQ(reports.Count(), 0u);
    std::vector<uint8_t> tail = Read(fd, queued + 1); // one more: the end must follow
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_TRUE(got == answer) << "got " << got.size() << " of " << answer.size() << " bytes";
}

// The case: a 9 MiB answer, most of it still queued when the request's end arrives.
// The slot stays (closing) until the queue is out, then frees.
TEST_F(ServerQueueTest, HalfClosedPeerReadsALargeAnswerToItsEnd) {
    int fd = Join(0);
    ASSERT_TRUE(SendText(fd, "req"));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    ASSERT_TRUE(WaitFor([&] { return server.Received(0).length == 3; }, std::chrono::seconds(5),
                        [&] { server.Poll(); }));
    const std::vector<uint8_t> answer = Pattern(9 * kMiB, 3);
    ASSERT_TRUE(Send(0, answer));
    ASSERT_GT(server.PendingBytes(0), 0u);
    std::vector<uint8_t> got;
    bool sawClosing = false, ended = false;
    uint8_t buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        server.Poll();
        sawClosing = sawClosing || server.IsSlotClosing(0);
        if (!(WaitEvents(fd, POLLIN, 10) & POLLIN))
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        ended = n == 0;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(got.size(), answer.size());
    EXPECT_TRUE(got == answer);
    EXPECT_TRUE(sawClosing);
    EXPECT_FALSE(server.IsSlotInUse(0));
    EXPECT_EQ(reports.Count(), 0u);
}

// A closing slot whose peer reads nothing more goes at the time limit, its tail reported
// lost; until then it keeps its slot, and the wait handle stays quiet (the caller sleeps
// until the limit).
TEST_F(ServerQueueTest, HalfClosedPeerThatDoesNotReadLosesTheTailWithAReport) {
    server.SetClosingLimit(300);
    int fd = Join(0, kSmallWindow);
    Join(1);
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    FillKernel(0);
    ASSERT_TRUE(Send(0, Pattern(kMiB, 8)));
    ASSERT_TRUE(
        WaitFor([&] { return server.IsSlotClosing(0); }, std::chrono::seconds(5), [&] { server.Poll(); }));
    EXPECT_EQ(reports.Count(), 0u);
    const int due = server.ClosingDueInMs();
    EXPECT_GE(due, 0);
    EXPECT_LE(due, 300);
    EXPECT_FALSE(WaitEvents(server.WaitHandle(), POLLIN, 0) & POLLIN);
    ASSERT_TRUE(
        WaitFor([&] { return !server.IsSlotInUse(0); }, std::chrono::seconds(5), [&] { server.Poll(); }));
    EXPECT_EQ(server.ClosingDueInMs(), -1);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, kQueueFull);
    EXPECT_TRUE(server.IsSlotInUse(1));
    EXPECT_TRUE(server.IsListening());
}

class ClientQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener.fd = Listener(kSmallWindow); // accepted sockets inherit the small window
        ASSERT_GE(listener, 0);
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(client.Connect("127.0.0.1", PortOf(listener)));
        peer.fd = Accept(listener);
        ASSERT_GE(peer, 0);
    }
    bool Send(const std::vector<uint8_t>& v) { return client.Send(v.data(), v.size()); }

    FaultRecorder reports;
    Fd listener;
    Fd peer;
    qrClient client{reports.Sink()};
};

TEST_F(ClientQueueTest, LargeBlockToASlowServerArrivesWholeAndInOrder) {
    std::vector<uint8_t> big = Pattern(kBig, 0x22), tail = Pattern(kTail, 0x55);
    ASSERT_TRUE(Send(big));
    EXPECT_GT(client.PendingBytes(), 0u);
    ASSERT_TRUE(Send(tail));
    SlowReader reader(peer, kBig + kTail);
    reader.Start();
    ASSERT_TRUE(WaitFor([&] { return reader.Done(); }, std::chrono::seconds(90),
                        [&] { EXPECT_EQ(client.Receive(), 0); }));
    EXPECT_TRUE(reader.Got() == Joined(big, tail)) << "got " << reader.Got().size() << " bytes, not in order";
    EXPECT_EQ(client.PendingBytes(), 0u);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ClientQueueTest, FailedAllocationIsTheOverflowReport) {
    const std::vector<uint8_t> chunk = Pattern(16 * 1024, 3);
    for (int i = 0; i < 8192 && client.PendingBytes() == 0; ++i)
        ASSERT_TRUE(Send(chunk));
    ASSERT_GT(client.PendingBytes(), 0u);
    {
        GateScope refuseLarge(kMiB);
        EXPECT_FALSE(Send(Pattern(2 * kMiB, 4)));
    }
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, kQueueFull);
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(ClientQueueTest, CountPastFourGibIsTakenWhole) {
    ZeroBlock block((size_t{1} << 32) + 5);
    ASSERT_NE(block.data, nullptr);
    EXPECT_FALSE(client.Send(block.data, block.size));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, kQueueFull);
    EXPECT_FALSE(client.IsConnected());
}

// The server shuts its sending side and reads nothing more: the client's queued bytes
// cannot go anywhere, and the user hears of them.
TEST_F(ClientQueueTest, ServerEndingWithBytesStillQueuedIsReported) {
    const std::vector<uint8_t> chunk = Pattern(16 * 1024, 5);
    for (int i = 0; i < 8192 && client.PendingBytes() == 0; ++i)
        ASSERT_TRUE(Send(chunk));
    ASSERT_TRUE(Send(Pattern(kMiB, 6)));
    ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
    int last = 0;
    ASSERT_TRUE(WaitFor([&] { return (last = client.Receive()) != 0; }));
    EXPECT_EQ(last, -1);
    EXPECT_FALSE(client.IsConnected());
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().text, kQueueFull);
}

TEST_F(ClientQueueTest, QueueOverflowIsReportedAndCloses) {
    std::vector<uint8_t> mib = Pattern(1u << 20, 1);
    for (int i = 0; i < 64 && client.PendingBytes() == 0; ++i)
        ASSERT_TRUE(Send(mib));
    ASSERT_GT(client.PendingBytes(), 0u);
    std::vector<uint8_t> tooMuch(kTooMuch);
    EXPECT_FALSE(Send(tooMuch));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, kQueueFull);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.PendingBytes(), 0u);
}

// In a child with a tight address space, queue growth fails for real: the send must end
// in the overflow report, not in an abort. Answers the child's exit code.
int RunOutOfAddressSpace() {
    FaultRecorder reports;
    qrServer server(reports.Sink());
    if (!server.Open() || !server.Listen(0))
        return 10;
    Fd peer(Connect(server.LocalPort(), "127.0.0.1", kSmallWindow)); // never reads
    if (peer < 0 ||
        !WaitFor([&] { return server.IsSlotInUse(0); }, std::chrono::seconds(5), [&] { server.Poll(); }))
        return 11;
    server.SetSendQueueLimits(SIZE_MAX, SIZE_MAX); // only the address space bounds the queue
    std::vector<uint8_t> block(8 * kMiB, 0x5A);
    size_t mapped = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0;
        if (std::fscanf(statm, "%lu", &pages) == 1)
            mapped = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::fclose(statm);
    }
    if (mapped == 0)
        return 12;
    rlimit space{};
    getrlimit(RLIMIT_AS, &space);
    space.rlim_cur = mapped + 96 * kMiB;
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return 13;
    for (int i = 0; i < 64; ++i) { // 512 MiB offered
        if (!server.Send(0, block.data(), block.size())) {
            if (reports.Count() != 1 || reports.Last().text != kQueueFull)
                return 14;
            return server.IsSlotInUse(0) ? 15 : 0;
        }
    }
    return 16; // the limit never bit
}

TEST(SendQueueMemory, RunningOutOfAddressSpaceIsTheOverflowReport) {
#ifdef QR_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory and ends the process on a failed "
                    "allocation instead of throwing; FailedAllocationIsTheOverflowReport covers this path "
                    "through an injected failure";
#endif
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(RunOutOfAddressSpace());
    int status = 0;
    bool ended =
        WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see RunOutOfAddressSpace for the code";
}

} // namespace
