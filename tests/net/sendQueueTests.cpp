// Outgoing queues: what the kernel cannot take at once is sent later, in order; a failing
// or overflowing connection is closed alone.
#include "net/qrClient.h"
#include "net/qrServer.h"
#include "net/sendQueue.h"
#include "netTestSupport.h"
#include "support/boxRecorder.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
    bool Send(int index, const std::vector<uint8_t>& v) {
        return server.Send(index, v.data(), static_cast<int>(v.size()));
    }
    void SendToAResetClient(int index);

    BoxRecorder boxes;
    qrServer server{2, nullptr};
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
    EXPECT_EQ(boxes.Count(), 0u);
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
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, kCaption);
    EXPECT_EQ(boxes.Last().text, kQueueFull);
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Error);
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
    EXPECT_EQ(boxes.Count(), 0u);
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
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "識別不能のエラーが発生しました");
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
    EXPECT_EQ(boxes.Count(), 1u);
}

TEST_F(ServerQueueTest, FailingSendToAllClosesOnlyTheFailingClient) {
    SendToAResetClient(-1);
}

TEST_F(ServerQueueTest, FailingSendToOneClosesOnlyThatClient) {
    SendToAResetClient(1);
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
    bool Send(const std::vector<uint8_t>& v) { return client.Send(v.data(), static_cast<int>(v.size())); }

    BoxRecorder boxes;
    Fd listener;
    Fd peer;
    qrClient client{2, nullptr};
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
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ClientQueueTest, QueueOverflowIsReportedAndCloses) {
    std::vector<uint8_t> mib = Pattern(1u << 20, 1);
    for (int i = 0; i < 64 && client.PendingBytes() == 0; ++i)
        ASSERT_TRUE(Send(mib));
    ASSERT_GT(client.PendingBytes(), 0u);
    std::vector<uint8_t> tooMuch(kTooMuch);
    EXPECT_FALSE(Send(tooMuch));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, kCaption);
    EXPECT_EQ(boxes.Last().text, kQueueFull);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.PendingBytes(), 0u);
}

} // namespace
