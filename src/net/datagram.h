#pragma once
// What the two UDP endpoints share: peer addresses in one form for IPv4 and IPv6, the
// receive step that keeps each datagram whole, and the outgoing datagrams that wait for room.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace net {

// The largest payload one UDP datagram carries over IPv4 (65535 less the IP and UDP headers).
constexpr size_t kMaxDatagram = 65507;
// One receive holds any datagram: a longer one (an IPv6 jumbogram) is cut and reported.
constexpr size_t kDatagramBuffer = 64 * 1024;
// Datagrams one Poll takes at most, so that a flood does not hold the pass.
constexpr int kDatagramsPerPoll = 64;
// The default (208 KiB) holds ~90 datagrams of 1 KiB: a pass that stalls for a few milliseconds
// (a buffer growing, a repaint) at 20 000 datagrams/s would lose some.
constexpr int kReceiveBuffer = 4 << 20;

// A peer's address and port; IPv4 peers of a dual-stack socket are kept as plain IPv4.
struct PeerAddress {
    sockaddr_storage address{};
    socklen_t size = 0;

    // 16 address bytes (IPv4 as mapped) and the port: equal for one peer however it came.
    std::array<uint8_t, 18> Key() const;
    std::string Text() const; // "192.0.2.1", "2001:db8::1"
    int Port() const;
};

// A numeric IPv4 or IPv6 address with port; false when text is not one.
bool ParseNumeric(const std::string& text, int port, PeerAddress& out);
// An IPv4-mapped IPv6 address becomes plain IPv4.
void Unmap(PeerAddress& peer);

// Datagrams received in one Poll, in arrival order, each whole.
struct Datagram {
    int slot = 0;      // the server's channel slot; 0 for the client
    size_t offset = 0; // into the store
    size_t length = 0;
};

struct DatagramBatch {
    std::vector<Datagram> items;
    std::vector<uint8_t> store;
    const uint8_t* Data(const Datagram& d) const { return store.data() + d.offset; }
    void Add(int slot, const uint8_t* data, size_t length) {
        items.push_back({slot, store.size(), length});
        store.insert(store.end(), data, data + length);
    }
    void Clear() {
        items.clear();
        store.clear();
    }
};

// Datagrams taken from a socket a batch at a time (one recvmmsg), each whole in a buffer of
// its own of kDatagramBuffer bytes. The buffers are reserved, not touched, until a datagram
// fills them: a flood of 1 KiB datagrams keeps a page of each in memory.
class DatagramReceiver {
public:
    // Datagrams one recvmmsg takes at most: past this the calls saved are few.
    static constexpr int kBatch = 16;

    DatagramReceiver();
    // Up to max (at most kBatch) datagrams waiting on fd: their number, 0 when none waits, -1
    // when the call failed (the translated error is the last socket error). kernelDrops takes
    // the kernel's count of datagrams it dropped for want of room (SO_RXQ_OVFL) as it came.
    int Receive(int fd, int max, uint32_t& kernelDrops);
    const uint8_t* Data(int i) const { return buffers.get() + size_t(i) * kDatagramBuffer; }
    size_t Length(int i) const { return messages[size_t(i)].msg_len; }
    // Cut because it was longer than kDatagramBuffer.
    bool Truncated(int i) const { return (messages[size_t(i)].msg_hdr.msg_flags & MSG_TRUNC) != 0; }
    // The sender, IPv4 unmapped.
    const PeerAddress& From(int i) const { return from[size_t(i)]; }

private:
    using Control = std::array<uint8_t, CMSG_SPACE(sizeof(uint32_t))>;
    std::unique_ptr<uint8_t[]> buffers;
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> vectors{};
    std::array<PeerAddress, kBatch> from{};
    alignas(cmsghdr) std::array<Control, kBatch> controls{};
};

// The socket's drop count as the kernel keeps it now (SO_MEMINFO); the counter that comes with
// a datagram is the count when that datagram was queued, which lags behind a flood.
uint32_t KernelDropCount(int fd, uint32_t known);

// Opens a non-blocking UDP socket of family with the drop counter switched on and a receive
// buffer of kReceiveBuffer bytes (as far as net.core.rmem_max allows); -1 (last socket error
// set) when it cannot.
int OpenDatagramSocket(int family);

// Outgoing datagrams the kernel could not take at once, each kept whole, within a byte bound.
class DatagramQueue {
public:
    struct Item {
        int slot;
        PeerAddress to; // size 0: the connected peer
        std::vector<uint8_t> bytes;
    };
    size_t Bytes() const { return bytes; }
    bool Empty() const { return items.empty(); }
    void SetLimit(size_t limit) { this->limit = limit; }
    // False (kSendQueueFull) past the bound.
    bool Push(int slot, const PeerAddress* to, const uint8_t* data, size_t count);
    // Sends from the front while the socket takes them; false on a failure other than a full
    // buffer (the failed datagram is dropped, its slot in failedSlot, the error set).
    bool Flush(int fd, int& failedSlot);
    void DropSlot(int slot);
    void Clear();

private:
    std::deque<Item> items;
    size_t bytes = 0;
    size_t limit = size_t{256} << 20;
};

// sendto (to null: send on a connected socket) of one datagram. Done, Blocked (full buffer:
// queue it) or Failed (last socket error set).
enum class DatagramSend { Done, Blocked, Failed };
DatagramSend SendDatagram(int fd, const PeerAddress* to, const uint8_t* data, size_t count);

} // namespace net
