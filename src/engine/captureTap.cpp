#include "engine/captureTap.h"
#include "engine/session.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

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

int SocketOf(const Session& s, int channel) {
    if (s.Connection().serverMode)
        return channel < qrServer::kSlotCount ? s.mainServer.SlotHandle(channel) : -1;
    return s.mainClient.IsConnected() ? s.mainClient.Socket() : -1;
}

SessionCapture::Recording* RecordingOf(Session& s, int channel) {
    if (channel < 0 || channel >= kChannelBufferCount)
        return nullptr;
    auto& list = s.capture.channels;
    if (list.size() <= size_t(channel))
        list.resize(size_t(channel) + 1);
    return &list[size_t(channel)];
}

void End(Session& s, SessionCapture::Recording& r, bool byUs) {
    if (r.id >= 0)
        s.capture.store.End(uint32_t(r.id), byUs ? CaptureKind::FinByUs : CaptureKind::FinByPeer,
                            CaptureNowUs());
    r = SessionCapture::Recording{};
}

// The connection now on the channel, opened in the capture when it is new there.
int64_t Current(Session& s, int channel, int64_t now) {
    SessionCapture::Recording* r = RecordingOf(s, channel);
    const int fd = SocketOf(s, channel);
    if (!r || fd < 0)
        return -1;
    const bool server = s.Connection().serverMode;
    const int peerPort = server ? s.mainServer.PeerPort(channel) : 0;
    if (r->id >= 0 && r->socket == fd && r->peerPort == peerPort)
        return r->id;
    End(s, *r, false); // another client took the channel within one pass
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    CaptureConnection c;
    c.channel = channel;
    c.weConnected = !server;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        !EndpointOf(local, c.local) || !EndpointOf(peer, c.peer) || c.local.address.v6 != c.peer.address.v6)
        return -1;
    r->id = s.capture.store.Open(c, now);
    r->socket = fd;
    r->peerPort = peerPort;
    return r->id;
}

} // namespace

void CaptureConnected(Session& s, int channel) {
    Current(s, channel, CaptureNowUs());
}

void CaptureReception(Session& s, int channel, const uint8_t* data, int32_t length) {
    if (length <= 0)
        return;
    const int64_t now = CaptureNowUs();
    const int64_t id = Current(s, channel, now);
    if (id >= 0)
        s.capture.store.Add(uint32_t(id), CaptureKind::Received, {data, size_t(length)}, now);
}

void CaptureSend(Session& s, int channel, const uint8_t* data, size_t count) {
    if (count == 0)
        return;
    const int64_t now = CaptureNowUs();
    const int64_t id = Current(s, channel, now);
    if (id >= 0)
        s.capture.store.Add(uint32_t(id), CaptureKind::Sent, {data, count}, now);
}

void CaptureClosed(Session& s, int channel, bool byUs) {
    if (SessionCapture::Recording* r = RecordingOf(s, channel))
        End(s, *r, byUs);
}

void CaptureClosedAll(Session& s) {
    for (SessionCapture::Recording& r : s.capture.channels)
        End(s, r, true);
}
