#pragma once
// A connection's outgoing bytes that the kernel could not take yet, and the non-blocking
// writes that move them out. Shared by the server's slots and the client.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {

class SendQueue {
public:
    size_t Size() const { return bytes.size() - head; }
    bool Empty() const { return Size() == 0; }
    const uint8_t* Front() const { return bytes.data() + head; }
    void Append(const uint8_t* data, size_t count);
    void Consume(size_t count);
    void Clear();

private:
    std::vector<uint8_t> bytes;
    size_t head = 0; // bytes before head are already sent
};

enum class WriteResult { Done, Blocked, Failed };

// Writes as much of data as the socket takes without blocking; *written tells how much.
// Failed leaves the translated error in the last socket error.
WriteResult WriteSome(int fd, const uint8_t* data, size_t count, size_t* written);

// Writes the queue's front out until it is empty or the socket would block.
WriteResult Flush(int fd, SendQueue& queue);

} // namespace net
