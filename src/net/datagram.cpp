/*
 * Opens sockets, sends and receives datagrams on Linux and handles the peer addresses that go with
 * them. The receiver takes a batch with one system call, turns IPv4-mapped senders into plain IPv4
 * and passes on the kernel's drop count. Direct sends and the queue share one send routine, which
 * tells a socket that is full for now from a real error. The queue holds datagrams in order within
 * a byte limit until a flush gets them out. Failures to open, send, receive or queue are left in
 * the last socket error.
 */
#include "net/datagram.h"

#include "net/socketErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <unistd.h>

namespace net {

std::array<uint8_t, 18> PeerAddress::Key() const {
    std::array<uint8_t, 18> key{};
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        key[10] = key[11] = 0xff;
        std::memcpy(&key[12], &a.sin_addr, 4);
        port = a.sin_port;
    } else if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(key.data(), &a.sin6_addr, 16);
        port = a.sin6_port;
    }
    std::memcpy(&key[16], &port, 2);
    return key;
}

std::string PeerAddress::Text() const {
    // Zeroed, so an address of neither family comes out as an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

int PeerAddress::Port() const {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

bool ParseNumeric(const std::string& text, int port, PeerAddress& out) {
    // Cleared first, so a failed parse leaves no family or port from an earlier use.
    out = PeerAddress{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(out.address);
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        out.size = sizeof(sockaddr_in);
        return true;
    }
    // "[::1]" as users copy it from URLs.
    std::string bare = text;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out.address);
    if (::inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        out.size = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

void Unmap(PeerAddress& peer) {
    if (peer.address.ss_family != AF_INET6)
        return;
    const auto v6 = reinterpret_cast<const sockaddr_in6&>(peer.address);
    if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
        return;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = v6.sin6_port;
    std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], 4);
    peer.address = sockaddr_storage{};
    std::memcpy(&peer.address, &v4, sizeof v4);
    peer.size = sizeof v4;
}

DatagramReceiver::DatagramReceiver()
    : buffers(std::make_unique_for_overwrite<uint8_t[]>(size_t(kBatch) * kDatagramBuffer)) {
    // Datagram i gets its own slice, starting at i * kDatagramBuffer. Setting this once is enough,
    // as recvmmsg does not change the iovecs.
    for (size_t i = 0; i < size_t(kBatch); ++i)
        vectors[i] = iovec{buffers.get() + i * kDatagramBuffer, kDatagramBuffer};
}

// Answers how many datagrams arrived, 0 when none is waiting or max is not positive, and -1 on an
// error.
int DatagramReceiver::Receive(int fd, int max, uint32_t& kernelDrops) {
    const unsigned count = unsigned(std::clamp(max, 0, kBatch));
    if (count == 0)
        return 0;
    for (size_t i = 0; i < count; ++i) {
        from[i] = PeerAddress{};
        msghdr& msg = messages[i].msg_hdr;
        // Rebuilt on every call: the kernel overwrites the name and control lengths with what it
        // used, and a shortened length would cut the next result.
        msg = msghdr{};
        msg.msg_name = &from[i].address;
        msg.msg_namelen = sizeof from[i].address;
        msg.msg_iov = &vectors[i];
        msg.msg_iovlen = 1;
        msg.msg_control = controls[i].data();
        msg.msg_controllen = controls[i].size();
    }
    int n;
    do
        n = ::recvmmsg(fd, messages.data(), count, MSG_DONTWAIT, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        SetLastSocketErrorFromErrno();
        return -1;
    }
    for (size_t i = 0; i < size_t(n); ++i) {
        msghdr& msg = messages[i].msg_hdr;
        from[i].size = msg.msg_namelen;
        Unmap(from[i]);
        // The count is the socket's running total, not an increment, so the last one in the batch
        // stands. Without such a message kernelDrops keeps its value.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL)
                std::memcpy(&kernelDrops, CMSG_DATA(c), sizeof kernelDrops);
    }
    return n;
}

uint32_t KernelDropCount(int fd, uint32_t known) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    // A kernel that fills in fewer entries returns a smaller size; the drops entry must lie within
    // it to count.
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
        size <= SK_MEMINFO_DROPS * sizeof(uint32_t))
        return known;
    return std::max(known, info[SK_MEMINFO_DROPS]);
}

int OpenDatagramSocket(int family) {
    int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastSocketErrorFromErrno();
        return -1;
    }
    // Makes the kernel attach the drop count that Receive reads. Neither option is required: the
    // socket is returned even if setting one fails.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
    int size = kReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

DatagramSend SendDatagram(int fd, const PeerAddress* to, const uint8_t* data, size_t count) {
    ssize_t n;
    do
        n = to != nullptr ? ::sendto(fd, data, count, MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&to->address), to->size)
                          : ::send(fd, data, count, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n >= 0)
        return DatagramSend::Done;
    // A full device queue (ENOBUFS) passes like a full socket buffer, so the datagram can be tried
    // again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
        return DatagramSend::Blocked;
    SetLastSocketErrorFromErrno();
    return DatagramSend::Failed;
}

bool DatagramQueue::Push(int slot, const PeerAddress* to, const uint8_t* data, size_t count) {
    // Filling the limit exactly is allowed: with 900 of 1000 bytes queued, 100 more fit and 101
    // are refused, leaving the queue unchanged.
    if (bytes + count > limit) {
        SetLastSocketError(kSendQueueFull);
        return false;
    }
    items.push_back({slot, to != nullptr ? *to : PeerAddress{}, std::vector<uint8_t>(data, data + count)});
    bytes += count;
    return true;
}

// True means the queue is empty or the socket is full, with the unsent datagram still in front.
// False means one datagram failed; it is already removed, so the next call continues behind it.
bool DatagramQueue::Flush(int fd, int& failedSlot) {
    while (!items.empty()) {
        Item& item = items.front();
        const DatagramSend r =
            SendDatagram(fd, item.to.size != 0 ? &item.to : nullptr, item.bytes.data(), item.bytes.size());
        if (r == DatagramSend::Blocked)
            return true;
        // Read before pop_front, which destroys the item. It is also set for datagrams that went
        // out, so it names a failure only when the answer is false.
        failedSlot = item.slot;
        bytes -= item.bytes.size();
        items.pop_front();
        if (r == DatagramSend::Failed)
            return false;
    }
    return true;
}

void DatagramQueue::DropSlot(int slot) {
    for (auto it = items.begin(); it != items.end();) {
        if (it->slot == slot) {
            // bytes must stay the sum of the queued sizes, or Push would refuse data that fits.
            bytes -= it->bytes.size();
            it = items.erase(it);
        } else {
            ++it;
        }
    }
}

void DatagramQueue::Clear() {
    items.clear();
    bytes = 0;
}

} // namespace net
