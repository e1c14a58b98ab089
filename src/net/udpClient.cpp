#include "net/udpClient.h"

#include "net/hostLookup.h"
#include "net/qrClient.h"
#include "net/socketErrors.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct udpClient::Impl {
    net::DatagramReceiver receiver;
    net::DatagramQueue queue;
    std::shared_ptr<net::HostLookup> lookup; // while a name is looked up
    net::PeerAddress target;                 // where sends go while the socket talks to many
    bool toMany = false;
    int port = 0;
    std::string host; // the name looked up, for a time-out's report
    int64_t deadlineMs = 0;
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

bool udpClient::BeginConnect(const char* host, int port) {
    StartSockets();
    Close();
    net::PeerAddress remote;
    const std::string name = host != nullptr ? host : "";
    if (net::ParseNumeric(name, port, remote))
        return ConnectTo(remote);
    // A name is looked up on a thread of its own, so that the caller's loop goes on.
    impl->lookup = net::StartHostLookup(name);
    if (!impl->lookup)
        return ReportSocketError(net::SocketStep::Connect);
    impl->port = port;
    impl->host = name;
    impl->deadlineMs = net::MonotonicNowMs() + qrClient::ConnectTimeout();
    return ContinueConnect() >= 0;
}

int udpClient::ContinueConnect() {
    if (!impl->lookup)
        return connected ? 1 : -1;
    int code = net::kNoError;
    std::vector<net::SocketAddress> addresses;
    if (!impl->lookup->Take(code, addresses)) {
        if (net::MonotonicNowMs() < impl->deadlineMs)
            return 0;
        impl->lookup.reset();
        ReportConnectTimeOut(impl->host, impl->port);
        return -1;
    }
    impl->lookup.reset();
    if (code == net::kNoError && addresses.empty())
        code = net::kHostNotFound;
    if (code != net::kNoError) {
        net::SetLastSocketError(code);
        ReportSocketError(net::SocketStep::Connect);
        return -1;
    }
    addresses.front().SetPort(impl->port);
    net::PeerAddress remote;
    remote.address = addresses.front().storage;
    remote.size = addresses.front().length;
    return ConnectTo(remote) ? 1 : -1;
}

bool udpClient::IsConnecting() const {
    return impl->lookup != nullptr;
}

int udpClient::ConnectWaitHandle() const {
    return impl->lookup ? impl->lookup->readyFd : -1;
}

int udpClient::ConnectDueInMs() const {
    if (!impl->lookup)
        return -1;
    // With the deadline set 5000 ms ahead and 1200 passed, poll gets 3800; once it is past, 0, so
    // that ContinueConnect can report the time-out.
    const int64_t left = impl->deadlineMs - net::MonotonicNowMs();
    return left > 0 ? int(std::min<int64_t>(left, INT32_MAX)) : 0;
}

bool udpClient::Connect(const char* host, int port) {
    if (!BeginConnect(host, port))
        return false;
    while (IsConnecting()) {
        // poll's result does not matter: after an answer, a time-out or a signal, ContinueConnect
        // checks the lookup and the clock itself.
        pollfd p{ConnectWaitHandle(), POLLIN, 0};
        ::poll(&p, 1, ConnectDueInMs());
        if (ContinueConnect() < 0)
            return false;
    }
    return connected;
}

namespace {

bool IsMulticast(const net::PeerAddress& a) {
    if (a.address.ss_family == AF_INET)
        return IN_MULTICAST(ntohl(reinterpret_cast<const sockaddr_in&>(a.address).sin_addr.s_addr));
    return a.address.ss_family == AF_INET6 &&
           IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6&>(a.address).sin6_addr);
}

} // namespace

bool udpClient::ConnectTo(const net::PeerAddress& remote) {
    sock = net::OpenDatagramSocket(remote.address.ss_family);
    if (sock < 0)
        return ReportSocketError(net::SocketStep::Open);
    // Without SO_BROADCAST the kernel refuses a broadcast address (EACCES): so it tells us which
    // addresses are broadcasts. Devices answer a broadcast or a group from their own addresses,
    // which a socket connected to it would drop, so such a socket stays unconnected.
    const int connectResult = ::connect(sock, reinterpret_cast<const sockaddr*>(&remote.address), remote.size);
    // Kept aside because the setsockopt below may change errno.
    const int connectError = connectResult != 0 ? errno : 0;
    const bool broadcastTarget = connectError == EACCES && broadcast;
    // Only after the connect: set earlier, the kernel would accept a broadcast address and the
    // EACCES test above would not recognize it.
    if (broadcast) {
        int one = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    }
    if (broadcastTarget || (connectResult == 0 && IsMulticast(remote))) {
        if (connectResult == 0) {
            // Connecting to AF_UNSPEC dissolves the connection, so that answers from the group
            // members' own addresses get through.
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            ::connect(sock, &unspecified, sizeof unspecified);
        }
        impl->target = remote;
        impl->toMany = true;
        connected = true;
        return true;
    }
    if (connectResult != 0) {
        errno = connectError;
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
    // A connected socket has its peer in the kernel and gets no address here; otherwise each send
    // names the target.
    const net::PeerAddress* to = impl->toMany ? &impl->target : nullptr;
    // New data goes behind what is queued, or it would overtake it. True thus means sent or
    // queued, not received.
    net::DatagramSend r =
        impl->queue.Empty() ? net::SendDatagram(sock, to, data, count) : net::DatagramSend::Blocked;
    if (r == net::DatagramSend::Done)
        return true;
    if (r == net::DatagramSend::Blocked && impl->queue.Push(0, to, data, count))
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
    net::DatagramReceiver& receiver = impl->receiver;
    for (int k = 0; k < net::kDatagramsPerPoll;) {
        const int n = receiver.Receive(sock, net::kDatagramsPerPoll - k, kernelDrops);
        if (n == 0)
            break;
        if (n < 0) {
            // Read before Fail, which replaces the code with kPortUnreachable.
            const bool refused = net::LastSocketError() == net::kConnRefused;
            Fail(net::SocketStep::Receive);
            if (refused) {
                // A refusal uses up one place of the limit, so a run of them cannot keep the loop
                // going.
                ++k;
                continue;
            }
            // Close also clears the batch: datagrams taken earlier in this call are lost with the
            // socket.
            Close();
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            // A cut datagram is reported, and the bytes that did arrive are still delivered.
            if (receiver.Truncated(i)) {
                net::SetLastSocketError(net::kMessageSize);
                ReportSocketError(net::SocketStep::Receive);
            }
            batch.Add(0, receiver.Data(i), receiver.Length(i));
        }
        k += n;
        // Using up the limit is the sign that more may wait. With a limit of 64, batches of 40 and
        // 24 set it; 40 and then none do not.
        moreWaiting = k == net::kDatagramsPerPoll;
    }
    kernelDrops = net::KernelDropCount(sock, kernelDrops);
    int failedSlot = 0;
    if (!impl->queue.Flush(sock, failedSlot))
        Fail(net::SocketStep::Send);
    return int(batch.items.size());
}

// The broadcast setting stays, for the next connect.
void udpClient::Close() {
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
    impl->queue.Clear();
    impl->lookup.reset(); // a lookup under way finishes into nothing
    impl->toMany = false;
    batch.Clear();
    connected = false;
    kernelDrops = 0;
}

size_t udpClient::PendingBytes() const {
    return impl->queue.Bytes();
}

const net::PeerAddress* udpClient::Target() const {
    return connected && impl->toMany ? &impl->target : nullptr;
}

int udpClient::LocalPort() const {
    net::PeerAddress a;
    a.size = sizeof a.address;
    if (sock < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&a.address), &a.size) != 0)
        return 0;
    return a.Port();
}
