// The plain C loops the wire guard (bench/wire/guard.sh) measures Quarlen against: a sender and
// a one-thread epoll reader, both with nothing but system calls.
//   wire_bench send PORT MIB [CONNECTIONS=1] [WAIT_MS=1000]: connects, waits, sends MIB MiB on
//     each connection (a thread each, 64 KiB a call), half-closes and waits until the receiver
//     closes (it does once it read the last byte); prints MB/s over all connections.
//   wire_bench read PORT CHUNK [CONNECTIONS=1]: listens on 127.0.0.1:PORT, takes CONNECTIONS
//     clients and reads each to its end with CHUNK bytes a recv, closing it there; one thread,
//     level-triggered epoll, as a receiver of the field would be written.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int Send(int port, size_t mib, int connections, int waitMs) {
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = Loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            std::perror("connect");
            return 1;
        }
        fds.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // one accept a pass keeps the order
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    const size_t total = mib << 20;
    std::vector<uint8_t> block(64 * 1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 131 + (i >> 9));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    bool failed = false;
    for (int fd : fds)
        threads.emplace_back([&, fd] {
            for (size_t sent = 0; sent < total;) {
                const ssize_t n = ::send(fd, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
                if (n <= 0) {
                    failed = true;
                    return;
                }
                sent += size_t(n);
            }
            ::shutdown(fd, SHUT_WR);
            uint8_t sink[4096];
            while (::recv(fd, sink, sizeof sink, 0) > 0) {
            }
        });
    for (std::thread& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : fds)
        ::close(fd);
    if (failed) {
        std::printf("FAILED\n");
        return 1;
    }
    std::printf("%.1f MB/s (%.3f s for %d x %zu MiB)\n", double(total) * connections / seconds / 1e6, seconds,
                connections, mib);
    return 0;
}

int Read(int port, size_t chunk, int connections) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = Loopback(port);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, SOMAXCONN) != 0) {
        std::perror("listen");
        return 1;
    }
    const int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    std::vector<uint8_t> buffer(chunk);
    std::vector<epoll_event> events(1024);
    int accepted = 0, done = 0;
    while (done < connections) {
        const int n = ::epoll_wait(ep, events.data(), int(events.size()), -1);
        for (int e = 0; e < n; ++e) {
            const int fd = events[size_t(e)].data.fd;
            if (fd == listener) {
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                if (c < 0)
                    continue;
                ev.data.fd = c;
                ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                if (++accepted == connections)
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, listener, nullptr);
                continue;
            }
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                ::close(fd);
                ++done;
            }
        }
    }
    ::close(listener);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    auto arg = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "send" && argc > 3)
        return Send(int(arg(2, 0)), size_t(arg(3, 50)), int(arg(4, 1)), int(arg(5, 1000)));
    if (what == "read" && argc > 3)
        return Read(int(arg(2, 0)), size_t(arg(3, 65536)), int(arg(4, 1)));
    std::fprintf(stderr, "wire_bench send PORT MIB [CONNECTIONS] [WAIT_MS] | read PORT CHUNK [CONNECTIONS]\n");
    return 2;
}
