#pragma once
// A plain POSIX TCP peer on 127.0.0.1 for tests: connects or listens, sends, and
// collects what arrives without blocking.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// A numeric loopback address ("127.0.0.1" or "::1") with a port; answers its length.
inline socklen_t TestAddress(const char* address, int port, sockaddr_storage& out) {
    out = {};
    if (std::string(address).find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, address, &a->sin6_addr);
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a->sin_addr);
    return sizeof *a;
}

class TestPeer {
public:
    TestPeer() = default;
    explicit TestPeer(int fd) : fd(fd) {}
    TestPeer(TestPeer&& o) noexcept : fd(o.fd), received(std::move(o.received)) { o.fd = -1; }
    TestPeer& operator=(TestPeer&& o) noexcept {
        std::swap(fd, o.fd);
        std::swap(received, o.received);
        return *this;
    }
    ~TestPeer() { Close(); }

    bool Connect(int port, const char* address = "127.0.0.1") {
        sockaddr_storage a{};
        const socklen_t length = TestAddress(address, port, a);
        fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
    }
    bool Send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const std::string& s) { return Send(std::vector<uint8_t>(s.begin(), s.end())); }
    // Reads what is there now; answers false when the peer has closed.
    bool Drain() {
        uint8_t buf[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0)
                return true;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            received.insert(received.end(), buf, buf + n);
        }
    }
    // Blocking reads of up to chunk bytes until the peer closes or stop is set, adding the
    // byte counts to got: the loop of a reader thread that only counts.
    void CountUntil(const std::atomic<bool>& stop, std::atomic<size_t>& got, size_t chunk) {
        std::vector<uint8_t> buf(chunk);
        while (!stop) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
    }
    void Close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Closes with SO_LINGER 0: the other side's next receive sees ECONNRESET, not an orderly end.
    void Reset() {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }
    int fd = -1;
    std::vector<uint8_t> received;
};

// A listening socket on 127.0.0.1 (or another numeric loopback address) with a
// kernel-chosen port.
class TestListener {
public:
    explicit TestListener(const char* address = "127.0.0.1", int backlog = 16) {
        sockaddr_storage a{};
        socklen_t len = TestAddress(address, 0, a);
        fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fd, backlog);
        len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    ~TestListener() { ::close(fd); }
    // Accepts one pending connection, or answers an empty peer.
    TestPeer Accept(int timeoutMs = 2000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return TestPeer();
        return TestPeer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    int fd = -1;
    int port = 0;
};

// A listener that never accepts, with its one-place queue taken: a further connect gets no
// answer, as from a device that drops SYNs.
struct FullBacklog {
    TestListener listener{"127.0.0.1", 0};
    std::vector<TestPeer> queued;

    bool Fill() {
        for (int i = 0; i < 16; ++i) {
            sockaddr_storage a{};
            const socklen_t length = TestAddress("127.0.0.1", listener.port, a);
            TestPeer probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ::connect(probe.fd, reinterpret_cast<sockaddr*>(&a), length);
            pollfd p{probe.fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0)
                return true; // unanswered: the queue is full
            queued.push_back(std::move(probe));
        }
        return false;
    }
};

// A socket bound to a kernel-chosen port on every address of both families (IPv4 alone where
// the machine has no IPv6), never listening: while it is open, the kernel hands that port to
// no one else (no bind to port 0, no connect's local port), and a connect to it is refused.
class BoundPort {
public:
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    ~BoundPort() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    int port = 0;

protected:
    explicit BoundPort(bool reuse) {
        const int one = 1, zero = 0;
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
            if (reuse)
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&any6), sizeof any6) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0) {
            sockaddr_in any4{};
            any4.sin_family = AF_INET;
            any4.sin_addr.s_addr = htonl(INADDR_ANY);
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (reuse)
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::bind(fd, reinterpret_cast<sockaddr*>(&any4), sizeof any4);
        }
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
};

// A port for a server that is told its number and binds it with SO_REUSEADDR (ours,
// redis-server, mosquitto, openssl s_server, python's servers): held with SO_REUSEADDR, so that
// such a server can listen on it beside the hold, while nothing else takes it in between (a
// port bound and released again may be anyone's by the time the server binds it). Keep it
// until the server is done with the port.
class HeldPort : public BoundPort {
public:
    HeldPort() : BoundPort(true) {}
};

// A port that refuses connects for as long as it lives: held without SO_REUSEADDR, so nothing
// can listen on it meanwhile.
class ClosedPort : public BoundPort {
public:
    ClosedPort() : BoundPort(false) {}
};
