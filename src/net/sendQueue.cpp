#include "net/sendQueue.h"

#include "platform/qrAssert.h"
#include "net/socketErrors.h"
#include "net/tlsSession.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <new>
#include <stdexcept>
#include <sys/socket.h>

namespace net {
namespace {
// A drained queue keeps this much capacity; a large transfer's memory is given back.
constexpr size_t kKeptCapacity = 256 * 1024;
// Growth doubles small queues but adds at most this much room to a large one, so that a
// queue near its bound does not hold twice the bytes it counts.
constexpr size_t kMaxSlack = size_t{8} << 20;
// No single send is offered more than a signed 32-bit count can say.
constexpr size_t kMaxPiece = INT32_MAX;

std::atomic<AllocationGate> allocationGate{nullptr};

bool Fits(size_t have, size_t more, size_t limit) {
    return more <= limit && have <= limit - more;
}
} // namespace

void SetQueueAllocationGate(AllocationGate gate) {
    allocationGate = gate;
}

// Room for needed bytes, with slack while there is memory for it. Only here does a queue
// allocate, so only here can an allocation fail.
bool SendQueue::Grow(size_t needed) {
    const size_t slack = std::min({needed, kMaxSlack, SIZE_MAX - needed});
    for (size_t want : {needed + slack, needed}) {
        AllocationGate gate = allocationGate;
        if (gate != nullptr && !gate(want))
            continue;
        try {
            bytes.reserve(want);
            return true;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    return false;
}

bool SendQueue::Append(const uint8_t* data, size_t count) {
    if (count == 0)
        return true;
    // Compact only when the sent part is at least half, so appending stays amortised
    // linear even when single bytes trickle onto a large queue.
    if (head > 0 && head >= bytes.size() / 2) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    const size_t needed = bytes.size() + count;
    // A failed reserve has no effect, so a refusal leaves the queue as it was; once the
    // room is there, the insert cannot allocate.
    if (needed > bytes.capacity() && !Grow(needed))
        return false;
    bytes.insert(bytes.end(), data, data + count);
    return true;
}

void SendQueue::Consume(size_t count) {
    QR_CHECK(count <= Size(), count = Size());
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
        const size_t piece = std::min(count - *written, kMaxPiece);
        // MSG_NOSIGNAL: a peer that reset must cost us an error code, not the process.
        ssize_t n = ::send(fd, data + *written, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            *written += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return WriteResult::Blocked;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return WriteResult::Blocked;
        SetLastSocketErrorFromErrno();
        return WriteResult::Failed;
    }
    return WriteResult::Done;
}

SendQueues::SendQueues(int connections)
    : queues(static_cast<size_t>(connections)), tls(static_cast<size_t>(connections), nullptr) {
    QR_ASSERT(connections > 0);
}

void SendQueues::SetLimits(size_t perConnection, size_t totalBytes) {
    perConnectionLimit = perConnection;
    totalLimit = totalBytes;
}

void SendQueues::SetTls(int connection, TlsSession* session) {
    QR_CHECK(connection >= 0 && static_cast<size_t>(connection) < tls.size(), return);
    tls[static_cast<size_t>(connection)] = session;
}

WriteResult SendQueues::WriteOut(int connection, int fd, const uint8_t* data, size_t count, size_t* written) {
    TlsSession* session = tls[static_cast<size_t>(connection)];
    return session != nullptr ? session->Write(data, count, written) : WriteSome(fd, data, count, written);
}

bool SendQueues::Send(int connection, int fd, const uint8_t* data, size_t count) {
    QR_CHECK(connection >= 0 && static_cast<size_t>(connection) < queues.size(), return false);
    SendQueue& queue = queues[static_cast<size_t>(connection)];
    // Earlier bytes first: new data may go straight to the socket only behind an empty queue.
    if (!Flush(connection, fd))
        return false;
    size_t written = 0;
    if (queue.Empty() && WriteOut(connection, fd, data, count, &written) == WriteResult::Failed)
        return false;
    const size_t rest = count - written;
    if (rest == 0)
        return true;
    if (!Fits(queue.Size(), rest, perConnectionLimit) || !Fits(total, rest, totalLimit) ||
        !queue.Append(data + written, rest)) {
        SetLastSocketError(kSendQueueFull);
        return false;
    }
    total += rest;
    return true;
}

bool SendQueues::Flush(int connection, int fd) {
    QR_CHECK(connection >= 0 && static_cast<size_t>(connection) < queues.size(), return false);
    SendQueue& queue = queues[static_cast<size_t>(connection)];
    if (queue.Empty())
        return true;
    size_t written = 0;
    WriteResult result = WriteOut(connection, fd, queue.Front(), queue.Size(), &written);
    queue.Consume(written);
    total -= written;
    return result != WriteResult::Failed;
}

bool SendQueues::FlushBeforeClose(int connection, int fd) {
    bool flushed = Flush(connection, fd);
    if (flushed && Pending(connection) > 0) {
        SetLastSocketError(kSendQueueFull);
        flushed = false;
    }
    Drop(connection);
    return flushed;
}

void SendQueues::Drop(int connection) {
    QR_CHECK(connection >= 0 && static_cast<size_t>(connection) < queues.size(), return);
    SendQueue& queue = queues[static_cast<size_t>(connection)];
    total -= queue.Size();
    queue.Clear();
}

size_t SendQueues::Pending(int connection) const {
    QR_CHECK(connection >= 0 && static_cast<size_t>(connection) < queues.size(), return 0);
    return queues[static_cast<size_t>(connection)].Size();
}

} // namespace net
