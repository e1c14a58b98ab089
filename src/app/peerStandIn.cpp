/*
 * Keeps, for each connected peer, the time it came, the buffer size at that moment and the bytes
 * sent since, and turns these into overview rows on request. LineChanged and ConnectionShown start
 * the entries for server channels and for client mode, Sent adds to them, and Rows checks them
 * against the live mainServer and mainClient before it reports. Nothing is counted on receipt:
 * received bytes are the present size of channelBuffers less the stored one.
 */
#include "app/peerStandIn.h"

#include "engine/connection.h"
#include "engine/moduleObjects.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

void PeerStandIn::LineChanged(int channel, const QString& text) {
    if (channel < 0 || channel >= qrServer::kSlotCount)
        return;
    // A line goes bare between two clients; while it names one, a changed text (the closing
    // mark, a rebuilt list) is the same client.
    if (text.size() <= BareChannelText(channel).size())
        channels.erase(channel);
    else if (!channels.contains(channel))
        channels[channel] = Entry{QDateTime::currentDateTime(), channelBuffers[size_t(channel)].size()};
}

// clientOpen still holds the previous state when the entry is started, so repeated reports of an
// open connection keep the first time and base; a new count needs a change from closed to open.
void PeerStandIn::ConnectionShown(bool open, int clientIndex) {
    const bool nowOpen = open && mainClient.IsConnected();
    if (nowOpen && !clientOpen && clientIndex >= 0 && clientIndex < kChannelBufferCount)
        client = Entry{QDateTime::currentDateTime(), channelBuffers[size_t(clientIndex)].size()};
    clientOpen = nowOpen;
}

void PeerStandIn::Sent(int channel, size_t bytes) {
    if (channel < 0) {
        if (clientOpen)
            client.sent += bytes;
        return;
    }
    const auto entry = channels.find(channel);
    if (entry != channels.end() && mainServer.IsSlotInUse(channel))
        entry->second.sent += bytes;
}

int PeerStandIn::PeerPort(int channel) {
    const int fd = mainServer.SlotHandle(channel);
    if (fd < 0)
        return 0;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return 0;
    // Ports come in network byte order: 8080 is the bytes 1F 90.
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    return 0;
}

std::vector<ChannelOverviewRow> PeerStandIn::Rows(bool serverMode, const QString& host, const QString& port,
                                                   int clientIndex) const {
    std::vector<ChannelOverviewRow> rows;
    // A buffer smaller than its base was emptied or cut since the peer came, so its whole size
    // counts. With base 500, a size of 620 gives 120 and a size of 80 gives 80.
    const auto received = [](size_t now, size_t base) { return uint64_t(now >= base ? now - base : now); };
    if (serverMode) {
        for (const auto& [channel, entry] : channels) {
            // An entry can outlive its connection, as it stays until the line goes bare.
            if (!mainServer.IsSlotInUse(channel))
                continue;
            ChannelOverviewRow row;
            row.channel = channel;
            row.address = QString::fromLatin1(mainServer.PeerAddress(channel));
            row.port = PeerPort(channel);
            row.connectedSince = entry.since;
            row.bytesReceived = received(channelBuffers[size_t(channel)].size(), entry.base);
            row.bytesSent = entry.sent;
            rows.push_back(row);
        }
    } else if (clientOpen && mainClient.IsConnected()) {
        ChannelOverviewRow row;
        row.address = host.trimmed();
        row.port = PortFromText(port);
        row.connectedSince = client.since;
        if (clientIndex >= 0 && clientIndex < kChannelBufferCount)
            row.bytesReceived = received(channelBuffers[size_t(clientIndex)].size(), client.base);
        row.bytesSent = client.sent;
        rows.push_back(row);
    }
    return rows;
}
