#pragma once
// A datagram socket on 127.0.0.1 playing one UDP peer of the engine or the window.
#include "data/byteBuffer.h"
#include "net/datagram.h"

#include <arpa/inet.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

struct UdpPeer {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    UdpPeer() {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~UdpPeer() {
        if (fd >= 0)
            ::close(fd);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    int Port() const {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        return ntohs(a.sin_port);
    }
    // Takes no one else's datagrams from now on (connected to itself): they are answered port
    // unreachable, as by a closed port, while the port stays taken (a closed one may be anyone's
    // by the time a datagram comes).
    bool TurnAway() const {
        sockaddr_in self{};
        socklen_t size = sizeof self;
        return ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) == 0 &&
               ::connect(fd, reinterpret_cast<sockaddr*>(&self), size) == 0;
    }
    bool SendTo(int port, const void* data, size_t count) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd, data, count, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(count);
    }
    bool SendTo(int port, const ByteBuffer& data) const { return SendTo(port, data.data(), data.size()); }
    bool SendTo(int port, std::string_view text) const { return SendTo(port, text.data(), text.size()); }
    // The next datagram, empty when none comes within timeoutMs.
    ByteBuffer Next(int timeoutMs = 5000) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return {};
        ByteBuffer b(net::kDatagramBuffer);
        const ssize_t n = ::recv(fd, b.data(), b.size(), MSG_DONTWAIT);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
    std::string NextText(int timeoutMs = 5000) const {
        const ByteBuffer b = Next(timeoutMs);
        return {b.begin(), b.end()};
    }
};
