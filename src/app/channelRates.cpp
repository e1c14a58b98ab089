#include "app/channelRates.h"

#include "engine/session.h"
#include "net/qrServer.h"

#include <QCoreApplication>
#include <algorithm>

std::vector<ChannelOverviewRow> ConnectedChannelRows(std::span<const ChannelPeer> peers, bool serverMode, int lines,
                                                     int clientIndex) {
    std::vector<ChannelOverviewRow> rows;
    const auto add = [&](int channel, const ChannelPeer& p) {
        ChannelOverviewRow r;
        r.channel = channel;
        r.address = p.address;
        r.port = p.port;
        r.connectedSince = p.connectedSince;
        r.bytesReceived = p.bytesReceived;
        r.bytesSent = p.bytesSent;
        r.tls = p.tls;
        rows.push_back(r);
    };
    if (serverMode) {
        // Bounded by all three, so neither a large line count nor a short peer table lets the
        // index run past the end.
        const int n = std::min({lines, qrServer::kSlotCount, int(peers.size())});
        for (int i = 0; i < n; ++i)
            if (peers[size_t(i)].connected)
                add(i, peers[size_t(i)]);
    } else if (clientIndex >= 0 && size_t(clientIndex) < peers.size() && peers[size_t(clientIndex)].connected) {
        add(-1, peers[size_t(clientIndex)]);
    }
    return rows;
}

void ChannelRates::Sample(const std::vector<ChannelOverviewRow>& rows, int64_t ms) {
    std::map<int, Track> next;
    for (const ChannelOverviewRow& row : rows) {
        auto old = tracks.find(row.channel);
        Track t;
        // The byte count is unsigned: a count below the stored one would wrap to a huge rate, so
        // it starts a new track instead.
        if (old != tracks.end() && old->second.since == row.connectedSince && row.bytesReceived >= old->second.lastBytes) {
            t = std::move(old->second);
            const int64_t elapsed = ms - t.lastMs;
            if (elapsed > 0) {
                // 3072 bytes more after 1500 ms give 3072 * 1000 / 1500 = 2048 bytes per second.
                t.rates.push_back(double(row.bytesReceived - t.lastBytes) * 1000.0 / double(elapsed));
                while (t.rates.size() > size_t(kSeconds))
                    t.rates.pop_front();
            }
        } else {
            t.since = row.connectedSince;
        }
        t.lastBytes = row.bytesReceived;
        t.lastMs = ms;
        next.emplace(row.channel, std::move(t));
    }
    tracks = std::move(next);
}

double ChannelRates::RateNow(int channel) const {
    const auto t = tracks.find(channel);
    return t == tracks.end() || t->second.rates.empty() ? 0.0 : t->second.rates.back();
}

std::vector<double> ChannelRates::History(int channel) const {
    const auto t = tracks.find(channel);
    if (t == tracks.end())
        return {};
    return std::vector<double>(t->second.rates.begin(), t->second.rates.end());
}

QString RateText(double rate) {
    // The unit is chosen before rounding: 1023.7 shows as 1024 B/s, 1536 as 1.5 KB/s.
    if (rate < 1024.0)
        return QStringLiteral("%1 B/s").arg(qint64(rate + 0.5));
    if (rate < 1024.0 * 1024.0)
        return QStringLiteral("%1 KB/s").arg(rate / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(rate / (1024.0 * 1024.0), 0, 'f', 1);
}

QString PeerHintText(const QString& address, int port) {
    if (address.isEmpty())
        return QString();
    if (port <= 0)
        return QCoreApplication::translate("MainWindow", "接続元: %1").arg(address);
    return QCoreApplication::translate("MainWindow", "接続元: %1  ポート %2").arg(address).arg(port);
}
