#include "net/udpClient.h"

#include "net/socketErrors.h"

#include <cerrno>
#include <unistd.h>
#include <utility>
#include <vector>

struct udpClient::Impl {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(net::kDatagramBuffer);
    net::DatagramQueue queue;
};

udpClient::udpClient(net::SocketReport report)
    : qrSocket(std::move(report)), impl(std::make_unique<Impl>()) {}

udpClient::~udpClient() {
    Close();
}

// ICMP port unreachable reaches a connected UDP socket as ECONNREFUSED on its next call.
bool udpClient::Fail(net::SocketStep step) {
    if (net::LastSocketError() == net::kConnRefused)
        net::SetLastSocketError(net::kPortUnreachable);
    return ReportSocketError(step);
}

bool udpClient::Connect(const char* host, int port) {
    StartSockets();
    Close();
    net::PeerAddress remote;
    const std::string name = host != nullptr ? host : "";
    if (!net::ParseNumeric(name, port, remote)) {
        // A name is looked up here, in the caller's thread (numeric addresses need no lookup).
        std::vector<net::SocketAddress> addresses;
        int code = CurrentResolver()(name, addresses);
        if (code == net::kNoError && addresses.empty())
            code = net::kHostNotFound;
        if (code != net::kNoError) {
            net::SetLastSocketError(code);
            return ReportSocketError(net::SocketStep::Connect);
        }
        addresses.front().SetPort(port);
        remote = net::PeerAddress{};
        remote.address = addresses.front().storage;
        remote.size = addresses.front().length;
    }
    sock = net::OpenDatagramSocket(remote.address.ss_family);
    if (sock < 0)
        return ReportSocketError(net::SocketStep::Open);
    if (broadcast) {
        int one = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    }
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&remote.address), remote.size) != 0) {
        net::SetLastSocketErrorFromErrno();
        ReportSocketError(net::SocketStep::Connect);
        ::close(sock);
        sock = -1;
        return false;
    }
    connected = true;
    return true;
}

bool udpClient::Send(const uint8_t* data, size_t count) {
    if (!connected || (count > 0 && data == nullptr))
        return false;
    if (count > net::kMaxDatagram) {
        net::SetLastSocketError(net::kDatagramTooLarge);
        return ReportSocketError(net::SocketStep::Send);
    }
    net::DatagramSend r =
        impl->queue.Empty() ? net::SendDatagram(sock, nullptr, data, count) : net::DatagramSend::Blocked;
    if (r == net::DatagramSend::Done)
        return true;
    if (r == net::DatagramSend::Blocked && impl->queue.Push(0, nullptr, data, count))
        return true;
    return Fail(net::SocketStep::Send);
}

bool udpClient::SendByte(uint8_t value) {
    return Send(&value, 1);
}

int udpClient::Receive() {
    batch.Clear();
    moreWaiting = false;
    if (!connected)
        return -1;
    for (int k = 0; k < net::kDatagramsPerPoll; ++k) {
        size_t length = 0;
        net::PeerAddress from;
        bool truncated = false;
        const net::ReceiveResult r =
            net::ReceiveOne(sock, impl->buffer.data(), length, from, truncated, kernelDrops);
        if (r == net::ReceiveResult::Empty)
            break;
        if (r == net::ReceiveResult::Failed) {
            const bool refused = net::LastSocketError() == net::kConnRefused;
            Fail(net::SocketStep::Receive);
            if (refused)
                continue;
            Close();
            return -1;
        }
        if (k == net::kDatagramsPerPoll - 1)
            moreWaiting = true;
        if (truncated) {
            net::SetLastSocketError(net::kMessageSize);
            ReportSocketError(net::SocketStep::Receive);
        }
        batch.items.push_back({0, batch.store.size(), length});
        batch.store.insert(batch.store.end(), impl->buffer.begin(),
                           impl->buffer.begin() + std::ptrdiff_t(length));
    }
    kernelDrops = net::KernelDropCount(sock, kernelDrops);
    int failedSlot = 0;
    if (!impl->queue.Flush(sock, failedSlot))
        Fail(net::SocketStep::Send);
    return int(batch.items.size());
}

void udpClient::Close() {
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
    impl->queue.Clear();
    batch.Clear();
    connected = false;
    kernelDrops = 0;
}

size_t udpClient::PendingBytes() const {
    return impl->queue.Bytes();
}

int udpClient::LocalPort() const {
    net::PeerAddress a;
    a.size = sizeof a.address;
    if (sock < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&a.address), &a.size) != 0)
        return 0;
    return a.Port();
}
