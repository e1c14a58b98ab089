#include "net/udpServer.h"

#include "net/socketErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>
#include <utility>

namespace {
// Monotonic, so a change of the system clock ends no slot early: 12 s and 345678901 ns give 12345.
int64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
using Key = std::array<uint8_t, 18>;
} // namespace

struct udpServer::Impl {
    struct Slot {
        bool inUse = false;
        net::PeerAddress peer;
        std::string text;
        int64_t lastMs = 0;
        bool unreachableTold = false; // until the peer sends again
    };
    std::array<Slot, kSlotCount> slots;
    // No slot from here on is in use, and how many are: the scans of every pass stop there
    // instead of walking all the slots for the one or two peers there usually are.
    int bound = 0;
    int used = 0;
    std::map<Key, int> bySender;
    bool overLimit = false; // an episode of dropped new senders is on
    uint64_t episodeDropped = 0;
    std::vector<OverLimit> overLimitEvents;
    std::vector<UnreachablePeer> unreachable;
    int slotLimit = kSlotCount;
    int idleLimitMs = kDefaultIdleLimitMs;
    int giveWayMs = kDefaultGiveWayMs;
    int family = AF_INET;
    net::DatagramReceiver receiver;
    net::DatagramQueue queue;
};

udpServer::udpServer(net::SocketReport report)
    : qrSocket(std::move(report)), impl(std::make_unique<Impl>()) {}

udpServer::~udpServer() {
    CloseAll();
}

bool udpServer::Listen(int port, const std::string& address) {
    StartSockets();
    CloseAll();
    net::PeerAddress local;
    if (address.empty()) {
        auto& any6 = reinterpret_cast<sockaddr_in6&>(local.address);
        any6.sin6_family = AF_INET6;
        any6.sin6_port = htons(static_cast<uint16_t>(port));
        any6.sin6_addr = in6addr_any;
        local.size = sizeof any6;
        sock = net::OpenDatagramSocket(AF_INET6);
        if (sock >= 0) {
            // Off before bind, so that one socket serves IPv4 peers too, seen as mapped IPv6
            // addresses.
            int off = 0;
            ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        } else {
            // No IPv6 socket to be had: local becomes the IPv4 wildcard, and the open below tries
            // again with that family.
            net::ParseNumeric("0.0.0.0", port, local);
        }
    } else if (!net::ParseNumeric(address, port, local)) {
        net::SetLastSocketError(net::kHostNotFound);
        return ReportSocketError(net::SocketStep::Listen);
    }
    impl->family = local.address.ss_family;
    if (sock < 0)
        sock = net::OpenDatagramSocket(impl->family);
    if (sock < 0)
        return ReportSocketError(net::SocketStep::Open);
    // No SO_REUSEADDR: for UDP it lets a second program bind the same port and take part of
    // the datagrams, where TCP needs it only for connections in TIME_WAIT.
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&local.address), local.size) != 0) {
        net::SetLastSocketErrorFromErrno();
        ReportSocketError(net::SocketStep::Listen);
        ::close(sock);
        sock = -1;
        return false;
    }
    // ICMP errors for our sends (a peer whose port has closed) go to the error queue, which
    // names the peer; without this an unconnected socket never hears of them.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_IP, IP_RECVERR, &on, sizeof on); // also the IPv4 peers of a dual-stack socket
    if (impl->family == AF_INET6)
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    listening = true;
    return true;
}

// Turns ICMP errors into entries for TakeUnreachablePeers. Each message from the error queue names
// the destination of the failed send, which bySender maps to a slot. At most 64 are taken in a
// call, so a flood of errors cannot hold up Poll; the rest wait for the next one.
void udpServer::TakeErrorQueue() {
    Impl& m = *impl;
    for (int k = 0; k < 64; ++k) {
        net::PeerAddress to;
        // One byte is enough: the data is from our own failed datagram, of no use here.
        uint8_t byte = 0;
        iovec vector{&byte, 1};
        alignas(cmsghdr) uint8_t control[256];
        msghdr msg{};
        msg.msg_name = &to.address;
        msg.msg_namelen = sizeof to.address;
        msg.msg_iov = &vector;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(sock, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
        to.size = msg.msg_namelen;
        // On a dual-stack socket an IPv4 destination comes back in mapped form; the key must have
        // the form that Take stored.
        net::Unmap(to);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (!((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                  (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)))
                continue;
            sock_extended_err e{};
            std::memcpy(&e, CMSG_DATA(c), sizeof e);
            if (e.ee_origin != SO_EE_ORIGIN_ICMP && e.ee_origin != SO_EE_ORIGIN_ICMP6)
                continue;
            const auto it = m.bySender.find(to.Key());
            if (it == m.bySender.end())
                continue; // a peer already let go
            Impl::Slot& slot = m.slots[size_t(it->second)];
            // Told once until the peer sends again (SlotOf clears the flag); several unanswered
            // sends would otherwise repeat the message.
            if (slot.unreachableTold)
                continue;
            slot.unreachableTold = true;
            const int code = int(e.ee_errno) == ECONNREFUSED ? net::kPortUnreachable : net::TranslateErrno(int(e.ee_errno));
            m.unreachable.push_back({it->second, slot.text + ":" + std::to_string(slot.peer.Port()), code});
        }
    }
}

std::vector<udpServer::UnreachablePeer> udpServer::TakeUnreachablePeers() {
    // The caller gets the list and an empty one stays, so each entry is told once.
    return std::exchange(impl->unreachable, {});
}

bool udpServer::JoinGroup(const std::string& group, const std::string& interface) {
    net::PeerAddress g;
    if (sock < 0 || !net::ParseNumeric(group, 0, g)) {
        net::SetLastSocketError(net::kHostNotFound);
        return ReportSocketError(net::SocketStep::Listen);
    }
    int rc;
    if (g.address.ss_family == AF_INET) {
        // For IPv4 the interface is given by its own address, for IPv6 by its name; empty leaves
        // the choice to the kernel.
        ip_mreqn req{};
        req.imr_multiaddr = reinterpret_cast<const sockaddr_in&>(g.address).sin_addr;
        if (!interface.empty() && ::inet_pton(AF_INET, interface.c_str(), &req.imr_address) != 1) {
            net::SetLastSocketError(net::kHostNotFound);
            return ReportSocketError(net::SocketStep::Listen);
        }
        // A dual-stack socket takes IPv4 group options as well.
        rc = ::setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req);
    } else {
        ipv6_mreq req{};
        req.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6&>(g.address).sin6_addr;
        req.ipv6mr_interface = interface.empty() ? 0 : ::if_nametoindex(interface.c_str());
        rc = ::setsockopt(sock, IPPROTO_IPV6, IPV6_JOIN_GROUP, &req, sizeof req);
    }
    if (rc != 0) {
        net::SetLastSocketErrorFromErrno();
        return ReportSocketError(net::SocketStep::Listen);
    }
    return true;
}

void udpServer::SetBroadcast(bool on) {
    // Acts on the open socket only, so it has to follow each Listen.
    int value = on ? 1 : 0;
    if (sock >= 0)
        ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
}

void udpServer::SetSlotLimit(int slots) {
    // A lower limit stops new peers only; those already in higher slots keep them until they are
    // closed.
    impl->slotLimit = std::clamp(slots, 0, kSlotCount);
}

void udpServer::SetIdleLimit(int milliseconds) {
    // With 0 every peer is let go at the next Poll.
    impl->idleLimitMs = std::max(0, milliseconds);
}

void udpServer::SetGiveWayLimit(int milliseconds) {
    impl->giveWayMs = std::max(0, milliseconds);
}

void udpServer::SetSendQueueLimit(size_t bytes) {
    impl->queue.SetLimit(bytes);
}

void udpServer::Take(int slot, const net::PeerAddress& from, int64_t now) {
    Impl::Slot& s = impl->slots[size_t(slot)];
    s.inUse = true;
    s.peer = from;
    s.text = from.Text();
    s.lastMs = now;
    s.unreachableTold = false;
    impl->bySender[from.Key()] = slot;
    impl->bound = std::max(impl->bound, slot + 1);
    ++impl->used;
    ++slotChanges;
    EndOverLimit(); // a slot was there for a new sender
}

void udpServer::EndOverLimit() {
    Impl& m = *impl;
    if (!m.overLimit)
        return;
    m.overLimit = false;
    m.overLimitEvents.push_back({false, {}, std::exchange(m.episodeDropped, 0)});
}

// The sender's slot, a new one for a new sender; -1 when it is turned away.
int udpServer::SlotOf(const net::PeerAddress& from, int64_t now) {
    Impl& m = *impl;
    const Key key = from.Key();
    if (auto it = m.bySender.find(key); it != m.bySender.end()) {
        m.slots[size_t(it->second)].lastMs = now;
        m.slots[size_t(it->second)].unreachableTold = false; // it listens again
        return it->second;
    }
    int quietest = -1;
    for (int i = 0; i < m.slotLimit; ++i) {
        const Impl::Slot& s = m.slots[size_t(i)];
        if (!s.inUse) {
            Take(i, from, now);
            return i;
        }
        if (quietest < 0 || s.lastMs < m.slots[size_t(quietest)].lastMs)
            quietest = i;
    }
    if (quietest >= 0 && now - m.slots[size_t(quietest)].lastMs >= m.giveWayMs) {
        CloseSlot(quietest);
        Take(quietest, from, now);
        return quietest;
    }
    ++refusedDatagrams;
    ++m.episodeDropped;
    if (!m.overLimit) {
        m.overLimit = true;
        m.overLimitEvents.push_back({true, from.Text() + ":" + std::to_string(from.Port()), 0});
    }
    return -1;
}

int udpServer::Poll() {
    Impl& m = *impl;
    batch.Clear();
    moreWaiting = false;
    if (!listening)
        return 0;
    const int64_t now = NowMs();
    // Idle peers first: a datagram of this Poll from one of them starts it afresh.
    for (int i = 0; i < m.bound; ++i) {
        Impl::Slot& s = m.slots[size_t(i)];
        if (s.inUse && now - s.lastMs >= m.idleLimitMs)
            CloseSlot(i);
    }

    for (int k = 0; k < net::kDatagramsPerPoll;) {
        const int n = m.receiver.Receive(sock, net::kDatagramsPerPoll - k, kernelDrops);
        if (n == 0)
            break;
        if (n < 0) {
            // An ICMP error for an earlier send: the error queue names its peer (below). Any
            // other failure is reported; the socket itself goes on.
            const int code = net::LastSocketError();
            if (code != net::kConnRefused && code != net::TranslateErrno(EHOSTUNREACH) &&
                code != net::TranslateErrno(ENETUNREACH))
                ReportSocketError(net::SocketStep::Receive);
            ++k;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const int slot = SlotOf(m.receiver.From(i), now);
            if (slot < 0)
                continue;
            if (m.receiver.Truncated(i)) {
                net::SetLastSocketError(net::kMessageSize);
                ReportSocketError(net::SocketStep::Receive, slot);
            }
            batch.Add(slot, m.receiver.Data(i), m.receiver.Length(i));
        }
        k += n;
        moreWaiting = k == net::kDatagramsPerPoll;
    }

    kernelDrops = net::KernelDropCount(sock, kernelDrops);
    int failedSlot = -1;
    if (!m.queue.Flush(sock, failedSlot))
        ReportSocketError(net::SocketStep::Send, failedSlot);
    TakeErrorQueue();
    return m.used;
}

bool udpServer::Send(int index, const uint8_t* data, size_t count) {
    if (count > 0 && data == nullptr)
        return false;
    if (index < 0) {
        // A negative index sends to each slot in use. One failure does not stop the rest, but
        // makes the answer false; with no peers it is true.
        bool all = true;
        for (int i = 0; i < impl->bound; ++i)
            if (IsSlotInUse(i) && !Send(i, data, count))
                all = false;
        return all;
    }
    if (!IsSlotInUse(index))
        return false;
    if (count > net::kMaxDatagram) {
        net::SetLastSocketError(net::kDatagramTooLarge);
        return ReportSocketError(net::SocketStep::Send, index);
    }
    const net::PeerAddress& to = impl->slots[size_t(index)].peer;
    // Behind queued datagrams, so that the order holds.
    net::DatagramSend r =
        impl->queue.Empty() ? net::SendDatagram(sock, &to, data, count) : net::DatagramSend::Blocked;
    if (r == net::DatagramSend::Done)
        return true;
    // True for a queued datagram as well; it is left for a later Poll to send.
    if (r == net::DatagramSend::Blocked && impl->queue.Push(index, &to, data, count))
        return true;
    return ReportSocketError(net::SocketStep::Send, index);
}

bool udpServer::SendByte(int index, uint8_t value) {
    return Send(index, &value, 1);
}

void udpServer::CloseSlot(int index) {
    if (!IsSlotInUse(index))
        return;
    Impl::Slot& s = impl->slots[size_t(index)];
    impl->bySender.erase(s.peer.Key());
    impl->queue.DropSlot(index);
    std::string text = std::move(s.text); // the log's departure record still names it
    s = Impl::Slot{};
    s.text = std::move(text);
    ++slotChanges;
    --impl->used;
    while (impl->bound > 0 && !impl->slots[size_t(impl->bound - 1)].inUse)
        --impl->bound;
    EndOverLimit();
}

void udpServer::CloseAll() {
    for (int i = 0; i < kSlotCount; ++i)
        CloseSlot(i);
    impl->overLimit = false;
    impl->episodeDropped = 0;
    impl->overLimitEvents.clear();
    refusedDatagrams = 0;
    impl->queue.Clear();
    batch.Clear();
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
    kernelDrops = 0;
    listening = false;
}

int udpServer::ActiveSlots(int* indices) const {
    // Indices come out in ascending order. The array needs room for every slot in use, at most
    // kSlotCount; with null they are only counted.
    int count = 0;
    for (int i = 0; i < impl->bound; ++i) {
        if (impl->slots[size_t(i)].inUse) {
            if (indices != nullptr)
                indices[count] = i;
            ++count;
        }
    }
    return count;
}

const char* udpServer::PeerAddress(int index) const {
    // Works for a closed slot too, whose text CloseSlot keeps. The pointer leads into the slot, so
    // copy the text before the slot changes hands.
    return index >= 0 && index < kSlotCount ? impl->slots[size_t(index)].text.c_str() : "";
}

int udpServer::PeerPort(int index) const {
    return IsSlotInUse(index) ? impl->slots[size_t(index)].peer.Port() : 0;
}

const net::PeerAddress* udpServer::Peer(int index) const {
    return IsSlotInUse(index) ? &impl->slots[size_t(index)].peer : nullptr;
}

bool udpServer::IsSlotInUse(int index) const {
    // The range check here guards the other methods, which pass on indices as the caller gave
    // them.
    return index >= 0 && index < kSlotCount && impl->slots[size_t(index)].inUse;
}

int udpServer::LocalPort() const {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (sock < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    net::PeerAddress a;
    a.address = local;
    a.size = size;
    return a.Port();
}

size_t udpServer::PendingBytes() const {
    return impl->queue.Bytes();
}

int udpServer::IdleDueInMs() const {
    // The peer silent for longest sets the time. With a limit of 30000, its last datagram at
    // 100000 and now at 118000, 12000 remain; an overdue one gives 0, and -1 means that no peer is
    // held.
    int64_t first = -1;
    for (int i = 0; i < impl->bound; ++i)
        if (const Impl::Slot& s = impl->slots[size_t(i)]; s.inUse && (first < 0 || s.lastMs < first))
            first = s.lastMs;
    if (first < 0)
        return -1;
    return int(std::clamp<int64_t>(first + impl->idleLimitMs - NowMs(), 0, INT32_MAX));
}

std::vector<udpServer::OverLimit> udpServer::TakeOverLimit() {
    return std::exchange(impl->overLimitEvents, {});
}
