#include "engine/captureTap.h"
#include "engine/engineUi.h"
#include "engine/session.h"
#include "log/logModel.h"
#include "net/datagram.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

namespace {

// Gives false for any family other than IPv4 and IPv6. The result is reset first so nothing of an
// earlier endpoint remains, and the port is turned to host order: the bytes 0x1F 0x90 become 8080.
bool EndpointOf(const sockaddr_storage& a, CaptureEndpoint& e) {
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        e = CaptureEndpoint{};
        std::memcpy(e.address.bytes.data(), &v4.sin_addr, 4);
        e.port = ntohs(v4.sin_port);
        return true;
    }
    if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        e = CaptureEndpoint{};
        if (!ParseCaptureAddress(text, e.address)) // also maps ::ffff:a.b.c.d back to IPv4
            return false;
        e.port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

// Where a tap call records: the recording, the socket now there, and what a new connection
// there is opened with.
struct Place {
    SessionCapture::Recording* r = nullptr;
    int fd = -1;
    int peerPort = 0;
    int channel = -1;
    bool weConnected = false;
    const net::PeerAddress* udpPeer = nullptr; // a UDP peer of a socket that talks to many
    int udpLocalPort = 0;
    bool udp = false;
    // An accepted client's address as the accept gave it: a socket reset before we looked no
    // longer tells its peer, though it still tells its own address.
    const char* acceptedPeer = nullptr;
};

// A UDP socket that talks to many peers (the server's; a client's sending to a broadcast or a
// group) is bound to any address: the address the kernel sends to a peer from is the one a
// socket connected to it gets.
bool UdpEnds(const net::PeerAddress& p, int localPort, sockaddr_storage& local, sockaddr_storage& peer) {
    peer = p.address;
    const int probe = ::socket(p.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const int one = 1; // the peer may be a broadcast address
    ::setsockopt(probe, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    socklen_t size = sizeof local;
    // Connecting a datagram socket sends no packet; it makes the kernel choose a route and with it
    // the local address that getsockname then reports.
    const bool ok = ::connect(probe, reinterpret_cast<const sockaddr*>(&p.address), p.size) == 0 &&
                    ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    ::close(probe);
    if (!ok)
        return false;
    // The probe was given a port of its own, so the port of the real socket is put in its place.
    const uint16_t port = htons(uint16_t(localPort));
    if (local.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(local).sin_port = port;
    else
        reinterpret_cast<sockaddr_in6&>(local).sin6_port = port;
    return true;
}

Place MainPlace(Session& s, int channel) {
    Place p;
    if (channel < 0 || channel >= kChannelBufferCount)
        return p;
    auto& list = s.capture.channels;
    if (list.size() <= size_t(channel))
        list.resize(size_t(channel) + 1);
    p.r = &list[size_t(channel)];
    p.channel = channel;
    if (s.Connection().udp) {
        p.udp = true;
        if (s.Connection().serverMode) {
            p.udpPeer = s.mainUdpServer.Peer(channel);
            p.fd = p.udpPeer != nullptr ? s.mainUdpServer.WaitHandle() : -1;
            p.peerPort = s.mainUdpServer.PeerPort(channel);
            p.udpLocalPort = s.mainUdpServer.LocalPort();
        } else {
            p.fd = s.mainUdpClient.IsConnected() ? s.mainUdpClient.Socket() : -1;
            p.udpPeer = s.mainUdpClient.Target(); // a broadcast or group: unconnected
            p.udpLocalPort = s.mainUdpClient.LocalPort();
            p.weConnected = true;
        }
    } else if (s.Connection().serverMode) {
        p.fd = channel < qrServer::kSlotCount ? s.mainServer.SlotHandle(channel) : -1;
        p.peerPort = p.fd >= 0 ? s.mainServer.PeerPort(channel) : 0;
        p.acceptedPeer = p.fd >= 0 ? s.mainServer.PeerAddress(channel) : nullptr;
    } else {
        p.fd = s.mainClient.IsConnected() ? s.mainClient.Socket() : -1;
        p.weConnected = true;
    }
    return p;
}

Place RelayPlace(Session& s, int slot) {
    Place p;
    if (slot < 0 || slot > SessionCapture::kRelayClient)
        return p;
    auto& list = s.capture.relay;
    if (list.size() <= size_t(slot))
        list.resize(size_t(slot) + 1);
    p.r = &list[size_t(slot)];
    if (slot == SessionCapture::kRelayClient) {
        p.fd = s.relayClient.IsConnected() ? s.relayClient.Socket() : -1;
        p.weConnected = true;
    } else {
        p.fd = s.relayServer.SlotHandle(slot);
        p.peerPort = p.fd >= 0 ? s.relayServer.PeerPort(slot) : 0;
        p.acceptedPeer = p.fd >= 0 ? s.relayServer.PeerAddress(slot) : nullptr;
    }
    return p;
}

void End(Session& s, SessionCapture::Recording& r, CaptureKind how) {
    if (r.id >= 0)
        s.capture.store.End(uint32_t(r.id), how, CaptureNowUs());
    // Resetting sets the id to -1, so ending the same place again writes nothing to the store. The
    // first end reported for a connection is the one recorded, such as a reset followed by a
    // close.
    r = SessionCapture::Recording{};
}

void End(Session& s, SessionCapture::Recording& r, bool byUs) {
    End(s, r, byUs ? CaptureKind::FinByUs : CaptureKind::FinByPeer);
}

// Descriptor numbers are reused by the system, so a new client can arrive on the same number; its
// port tells it apart. A UDP server's peers share one descriptor, and there too the port makes the
// difference. Client places have port 0 on both sides.
bool Holds(const SessionCapture::Recording& r, const Place& p) {
    return r.id >= 0 && r.socket == p.fd && r.peerPort == p.peerPort;
}

// The connection now at the place, opened in the capture when it is new there.
int64_t Current(Session& s, const Place& p, int64_t now) {
    if (!p.r || p.fd < 0)
        return -1;
    SessionCapture::Recording& r = *p.r;
    if (Holds(r, p))
        return r.id;
    End(s, r, false); // another client took the place within one pass
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    CaptureConnection c;
    c.channel = p.channel;
    c.weConnected = p.weConnected;
    c.transport = p.udp ? CaptureTransport::Udp : CaptureTransport::Tcp;
    bool ends = false, peerKnown = false;
    if (p.udpPeer != nullptr) {
        ends = UdpEnds(*p.udpPeer, p.udpLocalPort, local, peer);
    } else if (getsockname(p.fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
        ends = true;
        if (getpeername(p.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            const std::string_view text = p.acceptedPeer != nullptr ? p.acceptedPeer : "";
            peerKnown = ParseCaptureAddress(text.substr(0, text.find('%')), c.peer.address); // no scope
            c.peer.port = uint16_t(p.peerPort);
            ends = peerKnown;
        }
    }
    if (!ends || !EndpointOf(local, c.local) || (!peerKnown && !EndpointOf(peer, c.peer)) ||
        c.local.address.v6 != c.peer.address.v6)
        return -1;
    r.id = s.capture.store.Open(c, now);
    r.socket = p.fd;
    r.peerPort = p.peerPort;
    return r.id;
}

void Add(Session& s, const Place& p, CaptureKind direction, const uint8_t* data, size_t count,
         int64_t timeUs = 0) {
    if (count == 0 && !p.udp) // an empty datagram is a datagram; no bytes of a stream are nothing
        return;
    // Bytes of one read come over several receptions with the read's time; a record is not
    // stamped before the one above it unless the clock was set back (more than a second).
    int64_t now = timeUs != 0 ? timeUs : CaptureNowUs();
    int64_t& last = s.capture.lastUs;
    now = now < last && last - now < 1000000 ? last : now;
    last = now;
    const int64_t id = Current(s, p, now);
    if (id >= 0)
        s.capture.store.Add(uint32_t(id), direction, {data, count}, now);
}

} // namespace

void CaptureConnected(Session& s, int channel) {
    Current(s, MainPlace(s, channel), CaptureNowUs());
}

void CaptureReception(Session& s, int channel, const uint8_t* data, int32_t length, int64_t timeUs) {
    if (length >= 0)
        Add(s, MainPlace(s, channel), CaptureKind::Received, data, size_t(length), timeUs);
}

void CaptureSend(Session& s, int channel, const uint8_t* data, size_t count) {
    Add(s, MainPlace(s, channel), CaptureKind::Sent, data, count);
}

void CaptureClosed(Session& s, int channel, bool byUs) {
    if (const Place p = MainPlace(s, channel); p.r)
        End(s, *p.r, byUs);
}

void CaptureClosedAll(Session& s) {
    for (SessionCapture::Recording& r : s.capture.channels)
        End(s, r, true);
}

void CaptureFault(Session& s, const net::SocketFault& fault, bool relay) {
    // A peer's reset comes as ECONNRESET, or EPIPE on a later send; both are this code.
    if (fault.code != net::kConnReset ||
        (fault.step != net::SocketStep::Receive && fault.step != net::SocketStep::Send))
        return;
    Place p;
    if (relay)
        p = RelayPlace(s, fault.slot >= 0 ? fault.slot : SessionCapture::kRelayClient);
    else if (!s.Connection().serverMode)
        p = MainPlace(s, std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1));
    else if (fault.slot >= 0)
        p = MainPlace(s, fault.slot);
    // A reset socket no longer knows its peer (no port to compare), but while it is open its
    // descriptor is no one else's.
    if (p.r && p.r->id >= 0 && p.r->socket == p.fd && (p.peerPort == 0 || p.r->peerPort == p.peerPort))
        End(s, *p.r, CaptureKind::ResetByPeer);
}

void CaptureRelayConnected(Session& s, int slot) {
    Current(s, RelayPlace(s, slot), CaptureNowUs());
}

void CaptureRelayReception(Session& s, int slot, const uint8_t* data, int32_t length) {
    if (length > 0)
        Add(s, RelayPlace(s, slot), CaptureKind::Received, data, size_t(length));
}

void CaptureRelaySend(Session& s, int slot, const uint8_t* data, size_t count) {
    Add(s, RelayPlace(s, slot), CaptureKind::Sent, data, count);
}

void CaptureRelayClosed(Session& s, int slot, bool byUs) {
    if (const Place p = RelayPlace(s, slot); p.r)
        End(s, *p.r, byUs);
}

void CaptureRelaySlots(Session& s) {
    const uint64_t changes = s.relayServer.SlotChanges();
    // An unchanged counter means no client came or went, so the slots need not be walked on each
    // pass.
    if (changes == s.capture.relaySlotChanges)
        return;
    s.capture.relaySlotChanges = changes;
    for (int slot = 0; slot < int(s.capture.relay.size()) && slot < qrServer::kSlotCount; ++slot) {
        // This reference survives the RelayPlace call below because slot is already within the
        // list, so nothing is resized.
        SessionCapture::Recording& r = s.capture.relay[size_t(slot)];
        if (r.id >= 0 && !Holds(r, RelayPlace(s, slot)))
            End(s, r, false); // its client left (an error of it ended it already)
    }
    int active[qrServer::kSlotCount];
    const int n = s.relayServer.ActiveSlots(active);
    const int64_t now = CaptureNowUs();
    // Runs after the ending loop: a slot whose client was replaced has its old recording closed
    // there and the new one opened here. For slots already recorded, Current only returns the id.
    for (int k = 0; k < n; ++k)
        Current(s, RelayPlace(s, active[k]), now);
}

void CaptureRelayClosedAll(Session& s) {
    for (SessionCapture::Recording& r : s.capture.relay)
        End(s, r, true);
}

void SetCaptureLimit(Session& s, int mib) {
    SessionCapture& c = s.capture;
    c.limitMiB = std::clamp(mib, kCaptureLimitMinMiB, kCaptureLimitMaxMiB);
    // Only bytes count: a record limit would bite long before the MiB the user chose.
    c.store.SetLimits({uint64_t(c.limitMiB) << 20, UINT64_MAX});
    // Read after SetLimits, so records dropped by the new limit itself belong to the baseline and
    // cause no notice.
    c.droppedBefore = c.store.DroppedRecords();
    c.dropsTold = false;
}

void TellCaptureDrops(Session& s, EngineUi& ui) {
    SessionCapture& c = s.capture;
    if (c.dropsTold || c.store.DroppedRecords() == c.droppedBefore)
        return;
    if (LogModel& log = ui.Log(); log.IsRecording()) {
        log.AddNotice(QCoreApplication::translate(
                          "Engine", "キャプチャが上限(%1MiB)に達したため、古い記録から削除しています")
                          .arg(c.limitMiB));
        c.dropsTold = true;
    }
}
