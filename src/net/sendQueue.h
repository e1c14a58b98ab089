#pragma once
// The one outgoing path of both endpoints: what the kernel takes is written at once, the
// rest waits in a queue per connection, within a bound per connection and one over all
// queues of the endpoint, so that peers that never read cannot take the process down.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {

class TlsSession;

// Bytes one connection may hold in its outgoing queue.
constexpr size_t kConnectionQueueLimit = size_t{64} << 20;
// Bytes all queues of one endpoint may hold together: four connections at their limit.
constexpr size_t kEndpointQueueLimit = size_t{256} << 20;

// Every growth of queue storage asks the gate first (null: always allowed); a refusal
// takes the path of a failed allocation, so tests can walk it.
using AllocationGate = bool (*)(size_t bytes);
void SetQueueAllocationGate(AllocationGate gate);

class SendQueue {
public:
    size_t Size() const { return bytes.size() - head; }
    bool Empty() const { return Size() == 0; }
    const uint8_t* Front() const { return bytes.data() + head; }
    // False when the storage could not grow; the queue is then as it was.
    bool Append(const uint8_t* data, size_t count);
    void Consume(size_t count);
    void Clear();

private:
    bool Grow(size_t needed);

    std::vector<uint8_t> bytes;
    size_t head = 0; // bytes before head are already sent
};

enum class WriteResult { Done, Blocked, Failed };

// Writes as much of data as the socket takes without blocking; *written tells how much.
// Failed leaves the translated error in the last socket error.
WriteResult WriteSome(int fd, const uint8_t* data, size_t count, size_t* written);

// The outgoing queues of one endpoint, one per connection, and their bounds. Every
// operation that answers false has set the last socket error: the write's own, or
// kSendQueueFull when bytes would pass a bound or could not be stored.
class SendQueues {
public:
    explicit SendQueues(int connections);

    // Queues already holding more than a lowered bound keep their bytes; only growth is refused.
    void SetLimits(size_t perConnection, size_t total);
    // The connection's bytes go through TLS from now on (null: straight to the socket again).
    void SetTls(int connection, TlsSession* session);
    // Writes data behind what is queued: straight to the socket when the queue is empty,
    // the rest into the queue.
    bool Send(int connection, int fd, const uint8_t* data, size_t count);
    // Moves queued bytes to the socket as far as it takes them now.
    bool Flush(int connection, int fd);
    // Before a close: hands the socket what it takes now; what is left is lost (false,
    // kSendQueueFull). The queue is dropped either way.
    bool FlushBeforeClose(int connection, int fd);
    void Drop(int connection);
    size_t Pending(int connection) const;
    size_t Total() const { return total; }

private:
    WriteResult WriteOut(int connection, int fd, const uint8_t* data, size_t count, size_t* written);

    std::vector<SendQueue> queues;
    std::vector<TlsSession*> tls;
    size_t total = 0;
    size_t perConnectionLimit = kConnectionQueueLimit;
    size_t totalLimit = kEndpointQueueLimit;
};

} // namespace net
