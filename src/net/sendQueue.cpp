#include "net/sendQueue.h"

#include "net/socketErrors.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace net {
namespace {
// A drained queue keeps this much capacity; a large transfer's memory is given back.
constexpr size_t kKeptCapacity = 256 * 1024;
} // namespace

void SendQueue::Append(const uint8_t* data, size_t count) {
    if (count == 0)
        return;
    // Compact only when the sent part is at least half, so appending stays amortised
    // linear even when single bytes trickle onto a large queue.
    if (head > 0 && head >= bytes.size() / 2) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    bytes.insert(bytes.end(), data, data + count);
}

void SendQueue::Consume(size_t count) {
    head += count;
    if (head >= bytes.size()) {
        if (bytes.capacity() > kKeptCapacity)
            std::vector<uint8_t>().swap(bytes);
        else
            bytes.clear();
        head = 0;
    }
}

void SendQueue::Clear() {
    std::vector<uint8_t>().swap(bytes);
    head = 0;
}

WriteResult WriteSome(int fd, const uint8_t* data, size_t count, size_t* written) {
    *written = 0;
    while (*written < count) {
        // MSG_NOSIGNAL: a peer that reset must cost us an error code, not the process.
        ssize_t n = ::send(fd, data + *written, count - *written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            *written += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return WriteResult::Blocked;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK))
            return WriteResult::Blocked;
        SetLastSocketErrorFromErrno();
        return WriteResult::Failed;
    }
    return WriteResult::Done;
}

WriteResult Flush(int fd, SendQueue& queue) {
    if (queue.Empty())
        return WriteResult::Done;
    size_t written = 0;
    WriteResult result = WriteSome(fd, queue.Front(), queue.Size(), &written);
    queue.Consume(written);
    return result;
}

} // namespace net
