#pragma once
// Plain loopback sockets that play the other side of a connection in the socket tests,
// with every wait bounded.
#include "net/qrSocket.h"
#include "net/socketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <linux/sockios.h>

namespace nettest {

inline sockaddr_in Loopback(int port, const char* address = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A blocking client socket; from is the local address (any of 127/8 works on Linux),
// receiveBuffer > 0 pins a small receive buffer so that a sender runs into a full window.
inline int Connect(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local = Loopback(0, from);
    sockaddr_in remote = Loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int PortOf(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1 with a kernel-chosen port.
inline int Listener(int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for events on fd; answers the events seen, 0 at the deadline.
inline short WaitEvents(int fd, short events, int timeoutMs = 5000) {
    pollfd p{fd, events, 0};
    int rc;
    do
        rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0 ? p.revents : 0;
}

inline int Accept(int listener) {
    if ((WaitEvents(listener, POLLIN) & POLLIN) == 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline bool SendAll(int fd, const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        ssize_t n = ::send(fd, p, count, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

inline bool SendText(int fd, const std::string& text) {
    return SendAll(fd, text.data(), text.size());
}

// Reads exactly count bytes, in pieces of at most chunk, or fewer if the deadline passes
// or the peer closes.
inline std::vector<uint8_t> Read(int fd, size_t count, size_t chunk = 64 * 1024,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::vector<uint8_t> got;
    got.reserve(count);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> buffer(chunk);
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            (WaitEvents(fd, POLLIN, static_cast<int>(left.count())) & (POLLIN | POLLHUP)) == 0)
            break;
        ssize_t n = ::recv(fd, buffer.data(), std::min(chunk, count - got.size()), MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n > 0)
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    return got;
}

inline std::string ReadText(int fd, size_t count) {
    std::vector<uint8_t> got = Read(fd, count);
    return std::string(got.begin(), got.end());
}

// Close with a reset instead of a FIN.
inline void Reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// True once everything fd sent is acknowledged, i.e. sits in the peer's receive queue.
inline bool Delivered(int fd) {
    int unacked = 0;
    return ::ioctl(fd, SIOCOUTQ, &unacked) == 0 && unacked == 0;
}

// A port on 127.0.0.1 that refuses connections: bound, never listening. Keep the fd.
inline int RefusingPort(int& holder) {
    holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = Loopback(0);
    ::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return PortOf(holder);
}

// Makes room for n more descriptors; many-socket tests call it before they start.
inline bool EnsureDescriptors(rlim_t n) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= n)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < n)
        return false;
    limit.rlim_cur = n;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Lowers the soft descriptor limit to the lowest free descriptor, so that every new one
// fails with EMFILE until one below it is closed; puts the old limit back at scope end.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
            return;
        int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            return;
        ::close(probe);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(probe);
        lowered = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~DescriptorsExhausted() {
        if (lowered)
            setrlimit(RLIMIT_NOFILE, &saved);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
    bool Lowered() const { return lowered; }

private:
    rlimit saved{};
    bool lowered = false;
};

// True once the peer of fd has ended the connection, by a close or a reset.
inline bool PeerEnded(int fd) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Byte i of a test block; period 251 so that a lost or doubled chunk shows.
inline std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = static_cast<uint8_t>((i % 251) ^ seed);
    return v;
}

// Replaces the resolver for one test and puts the default back.
class ResolverScope {
public:
    explicit ResolverScope(net::HostResolver r) { qrSocket::SetResolver(std::move(r)); }
    ~ResolverScope() { qrSocket::SetResolver({}); }
};

// Takes the errors an endpoint reports, with the caption and text the user would read.
struct ReportedFault {
    net::SocketFault fault;
    std::string caption;
    std::string text;
};

class FaultRecorder {
public:
    net::SocketReport Sink() {
        return [this](const net::SocketFault& f) {
            const char* text = net::ErrorMessage(f.code);
            faults.push_back({f, net::kSocketCaption, text != nullptr ? text : "(none)"});
        };
    }
    const std::vector<ReportedFault>& All() const { return faults; }
    size_t Count() const { return faults.size(); }
    const ReportedFault& Last() const { return faults.back(); }
    void Clear() { faults.clear(); }

private:
    std::vector<ReportedFault> faults;
};

// Closes a raw fd at scope end.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    operator int() const { return fd; }
    int Release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// A bound datagram socket connected to its own address takes no one else's datagrams: they are
// answered port unreachable, as by a closed port, while the port stays taken (a closed one may
// be anyone's by the time a datagram comes).
inline bool TurnAwayDatagrams(int fd) {
    sockaddr_storage self{};
    socklen_t size = sizeof self;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) == 0 &&
           ::connect(fd, reinterpret_cast<sockaddr*>(&self), size) == 0;
}

} // namespace nettest
